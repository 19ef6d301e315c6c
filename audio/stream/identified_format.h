// SPDX-License-Identifier: GPL-3.0-or-later
// What opening a stream found out about its audio, handed from the opener
// to the decode thread: the plugin whose framer found the format, that
// framer with the bytes it holds, and a decoder that has named the format.
#ifndef TOLVERA_AUDIO_STREAM_IDENTIFIED_FORMAT_H
#define TOLVERA_AUDIO_STREAM_IDENTIFIED_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "decoder/decoder.h"
#include "pcm/pcm_format.h"

namespace tolvera::audio {

struct IdentifiedFormat {
  const DecoderPlugin* plugin = nullptr;
  std::unique_ptr<Framer> framer;
  std::unique_ptr<Decoder> decoder;
  PcmFormat source_format;
  int bitrate_kbps = 0;
  // Where the framer's first unit began in the body (its unit_start()):
  // an Ogg stream's first link starts there.
  uint64_t first_unit_start = 0;
  // Where each unit of audio (not a header unit) the decoder was fed while
  // it named the format began, counted as first_unit_start is, in order (at
  // most kMaxOpeningUnits, the first ones): their audio is the first the
  // decoder gives.
  static constexpr size_t kMaxOpeningUnits = 16;
  std::vector<uint64_t> opening_units;
};

}  // namespace tolvera::audio

#endif
