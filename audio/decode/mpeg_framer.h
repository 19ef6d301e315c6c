// MPEG audio frames (MPEG-1, -2 and -2.5, layers I to III): header parsing
// and a framer that cuts a byte stream into whole, verified frames.
//
// The framer is what stands between the network and the decoder. It counts
// a format as found only after several consecutive frames whose headers
// agree (version, layer, rate, mono or not), so that a chance sync word in
// other data (AAC, Ogg, a picture, noise) is never taken for MPEG audio. It
// skips ID3v2 tags, resyncs through junk once locked, and hands out only
// whole frames, so that no partial frame and no junk reaches the decoder.
// It keeps at most one frame plus the lookahead it needs to verify the
// frames after it; skipped bytes are dropped as they come.
//
// Not thread-safe: one thread at a time uses a framer.
#ifndef TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H
#define TOLVERA_AUDIO_DECODE_MPEG_FRAMER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "decode/decoder.h"

namespace tolvera::audio {

struct MpegHeader {
  int version = 0;  // 10 for MPEG-1, 20 for MPEG-2, 25 for MPEG-2.5
  int layer = 0;    // 1 to 3
  int bitrate_kbps = 0;
  int rate = 0;
  int channels = 0;
  size_t frame_bytes = 0;
  size_t samples = 0;  // per channel, per frame

  // Frames of one stream agree on these; the bitrate and stereo mode may
  // change from frame to frame.
  bool same_stream(const MpegHeader& other) const {
    return version == other.version && layer == other.layer &&
           rate == other.rate && channels == other.channels;
  }
};

// Parses the four header bytes at data. Free-format frames (no bitrate
// index) and reserved values give nullopt.
std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data);

// The size of an ID3v2 tag starting at data (header, body and footer), or
// 0 when data does not start with a well-formed ID3v2 header. Needs 10
// bytes.
size_t id3v2_tag_size(const unsigned char* data);

class MpegFramer final : public Framer {
 public:
  struct Limits {
    // Consecutive agreeing frames that identify the stream at first, and
    // that resync it after a loss.
    size_t frames_to_identify = 4;
    size_t frames_to_resync = 3;
    // Junk allowed before the first frame, and between two frames once
    // playing; past it, next() gives Broken. ID3v2 tags do not count.
    size_t max_junk = 1024 * 1024;
    // An ID3v2 tag's declared size, up to this bound, is searched through
    // without counting as junk. Its content is searched rather than
    // skipped blindly, so that a tag that claims more than it holds cannot
    // swallow the audio after it. Once playing, a tag is searched through
    // as fast as it comes, so a smaller bound holds there.
    size_t max_tag = 64 * 1024 * 1024;
    size_t max_tag_once_playing = 16 * 1024 * 1024;
  };

  MpegFramer();
  explicit MpegFramer(Limits limits);

  bool push(const unsigned char* data, size_t size) override;
  // Frames that end exactly at the end still count.
  void finish() override;
  // On Frame, unit() holds the frame and header() describes it.
  FrameResult next() override;
  const std::vector<unsigned char>& unit() const override { return frame_; }
  const MpegHeader& header() const { return header_; }
  int bitrate_kbps() const override { return header_.bitrate_kbps; }

  // True once the stream has been identified.
  bool locked() const { return locked_.has_value(); }
  // The stream's identity, once locked.
  const std::optional<MpegHeader>& stream() const { return locked_; }
  // Junk skipped since the last good frame (tags not counted), and in all.
  size_t junk_since_unit() const override { return junk_since_frame_; }
  uint64_t junk_total() const { return junk_total_; }
  bool searching() const override { return searching_; }
  // Bytes held that next() has not handed out yet.
  size_t pending() const { return pending_.size() - start_; }

 private:
  // How the frames from offset on check out against the wanted stream.
  enum class Chain { Good, Bad, NeedMore };
  Chain check_chain(size_t offset, size_t frames,
                    const std::optional<MpegHeader>& wanted) const;
  void drop(size_t count, bool junk);
  void compact();

  Limits limits_;
  std::vector<unsigned char> pending_;
  size_t start_ = 0;  // first byte of pending_ not yet used
  uint64_t tag_allowance_ = 0;  // bytes of a tag still excused as junk
  bool finished_ = false;
  bool searching_ = true;
  std::optional<MpegHeader> locked_;
  std::vector<unsigned char> frame_;
  MpegHeader header_;
  size_t junk_since_frame_ = 0;
  uint64_t junk_total_ = 0;
};

}  // namespace tolvera::audio

#endif
