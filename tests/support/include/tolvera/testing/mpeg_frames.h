// SPDX-License-Identifier: GPL-3.0-or-later
// Checks that bytes are an MPEG audio stream: consecutive frames, each
// header valid and each frame of the length its header gives; and cuts a
// stream into whole frames.
#ifndef TOLVERA_TESTING_MPEG_FRAMES_H
#define TOLVERA_TESTING_MPEG_FRAMES_H

#include <cstddef>
#include <string_view>
#include <vector>

namespace tolvera::testing {

struct FrameScan {
  size_t frames = 0;      // valid frames in a row
  size_t first = 0;       // offset of the first one
  size_t end = 0;         // offset just past the last one
  int rate = 0;           // of the first frame
  int channels = 0;
  int bitrate_kbps = 0;
};

// The length in bytes of the frame whose header starts at data, or 0 if
// these four bytes are not a valid MPEG audio frame header.
size_t mpeg_frame_length(const unsigned char* data, int* rate = nullptr,
                         int* channels = nullptr, int* bitrate_kbps = nullptr);

// Finds the first position where at least three frames follow each other
// and walks on from there until a frame is broken or the data ends (a
// frame cut off by the end does not count).
FrameScan scan_mpeg_frames(std::string_view data);

// The offset just past the first `count` frames from the first one
// scan_mpeg_frames finds: where to cut a file into whole frames. The end of
// the valid frames if there are fewer.
size_t offset_after_frames(std::string_view data, size_t count);

// The frames from the very start of data, one after another, up to the
// first that is not a valid frame or that the end cuts off: a fixture cut
// into its frames. Views into data.
std::vector<std::string_view> split_mpeg_frames(std::string_view data);

}  // namespace tolvera::testing

#endif
