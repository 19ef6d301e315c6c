// SPDX-License-Identifier: GPL-3.0-or-later
// The table of decoder plugins. A new format is one file and one line here.
//
// Each framer demands several consecutive units of its own format, and the
// formats' sync patterns exclude each other (an ADTS header has the layer
// bits that MPEG audio reserves; an Ogg page starts "OggS" and carries a
// checksum), so the order decides nothing for real streams: it only says who
// is asked first. MPEG audio, still what most stations send, comes first.
#include "decoder/decoder.h"

namespace tolvera::audio {

std::span<const DecoderPlugin* const> decoder_plugins() {
  static const DecoderPlugin* const plugins[] = {&kMpegPlugin, &kAacPlugin,
                                                 &kOggPlugin};
  return plugins;
}

}  // namespace tolvera::audio
