// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a stream: from the caller's address to the input that plays and
// the format of its audio.
//
// open() runs on the creating thread and blocks until the format is known.
// Each address is one input, on a buffer reset for it. Its body's first
// bytes tell a playlist (playlist/sniff.h) from anything else; a playlist
// is read whole and its entries are tried in order, following nested
// playlists, until one opens as audio; an HLS playlist goes to the HLS
// input (input/hls/hls_input.h), whose audio is then identified; anything else is offered to every
// decoder plugin's framer until one finds its format and its decoder names
// it. A relative entry is resolved against the address the playlist that
// lists it came from, after its redirects. Each address, from its start to the first identified frame
// or to the whole playlist, takes at most the network timeout, and the whole
// open at most three times it: past that it fails with BASS_ERROR_TIMEOUT,
// as it would with one address that never answered. Every input
// holds its callbacks until the opener knows it is the stream (see
// input/callback_hold.h), so the callback sees only the response that
// plays; one that is not, or one the hold gave up on at its bound, is
// cancelled and joined at once, which never waits for user code, and the
// next entry is tried. The stream's StationText (the request's) is told
// the name the playlists give the entry that plays: its own, else that of
// the entry of the playlist one level up that led to it; an HLS input may
// have named the station from its master playlist before, which stands
// when no playlist names it. A cancel of the CurrentInput (from any
// thread) makes open() return promptly with BASS_ERROR_ABORTED.
#ifndef TOLVERA_AUDIO_STREAM_OPENER_H
#define TOLVERA_AUDIO_STREAM_OPENER_H

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/input.h"
#include "playlist/entry.h"
#include "playlist/sniff.h"
#include "stream/current_input.h"
#include "input/download_buffer.h"
#include "stream/identified_format.h"

namespace tolvera::audio {

// A stream of unknown length holds this much while its format is not yet
// known.
inline constexpr size_t kOpeningBuffer = 16 * 1024;

class Opener {
 public:
  Opener(CurrentInput& current, std::shared_ptr<DownloadBuffer> buffer);

  // What the stream does with the format once it is identified, before the
  // input is released: BASS_OK, or the error the open ends with.
  using TakeFormat = std::function<int(IdentifiedFormat)>;

  // Returns BASS_OK once current's input is the one that plays, with its
  // callbacks released, and take_format has taken what identified it;
  // otherwise the error of the address that ended the open.
  int open(const DownloadRequest& first, const TakeFormat& take_format);

 private:
  // What one input of one address turned out to be.
  struct Attempt {
    int error = BASS_OK;  // with BodyKind::NotPlaylist, BASS_OK: audio
    BodyKind kind = BodyKind::NotPlaylist;
    std::vector<PlaylistEntry> entries;  // of a playlist
    std::string address;  // a playlist came from, after redirects
  };

  // One input, on a clean buffer, with its own deadline (or until, for
  // the HLS input that takes over an address's playlist).
  Attempt attempt(DownloadRequest request, const TakeFormat& take_format,
                  std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // Reads the body's first bytes into *start until they tell whether it is
  // a playlist; *error is set when they cannot be had.
  BodyKind sniff_body(std::chrono::steady_clock::time_point deadline, std::string* start,
                      int* error);
  // Reads the rest of a playlist body after start and takes its entries.
  int read_playlist(std::chrono::steady_clock::time_point deadline, int64_t known_length,
                    std::string body, Attempt* attempt);

  CurrentInput& current_;
  const std::shared_ptr<DownloadBuffer> buffer_;
  std::chrono::milliseconds timeout_{5000};
  std::chrono::steady_clock::time_point open_deadline_{};
};

// Identifies the format of a body that begins with start and goes on in
// buffer: offers it to every decoder plugin's framer until one finds a
// frame, then feeds its decoder until it names the format. Returns BASS_OK
// and fills *format, the input's error when it ended first,
// BASS_ERROR_FORMAT when the data is not audio, BASS_ERROR_TIMEOUT at the
// deadline, BASS_ERROR_ABORTED when the buffer was cancelled,
// BASS_ERROR_MEM.
int identify_format(DownloadBuffer& buffer, std::string_view start,
                    std::chrono::steady_clock::time_point deadline, IdentifiedFormat* format);

}  // namespace tolvera::audio

#endif
