// SPDX-License-Identifier: GPL-3.0-or-later
// The bitrate of an Ogg stream as its pages show it, for the Ogg framer:
// the Vorbis identification header's nominal bitrate where it states one;
// otherwise (Opus always, Vorbis sometimes) an estimate from the sizes and
// granule positions of the pages of the latest Vorbis or Opus stream to
// begin. Only pages in direct sequence count: a station that sends its
// headers and then today's audio leaves a gap in between.
//
// Not thread-safe: its framer's thread uses it.
#ifndef TOLVERA_AUDIO_DECODER_FRAMERS_OGG_BITRATE_H
#define TOLVERA_AUDIO_DECODER_FRAMERS_OGG_BITRATE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvera::audio {

class OggBitrate {
 public:
  // A beginning-of-stream page and its first packet (the codec's
  // identification header): a Vorbis or Opus stream starts the figure
  // anew; another codec's leaves it as it is.
  void note_beginning(int serial, long sequence, const std::vector<unsigned char>& packet);
  // Any other page, in the order read: its granule position (-1 when no
  // packet ends on it) and its size on the wire.
  void note_page(int serial, long sequence, int64_t granule, size_t bytes);
  // In kbit/s, 0 while unknown.
  int kbps() const;

 private:
  std::optional<int> serial_;
  long granule_rate_ = 0;  // granule positions per second
  int nominal_kbps_ = 0;
  long last_sequence_ = -1;
  int64_t last_granule_ = -1;
  uint64_t bytes_since_granule_ = 0;
  uint64_t counted_bytes_ = 0;
  uint64_t counted_granules_ = 0;
};

}  // namespace tolvera::audio

#endif
