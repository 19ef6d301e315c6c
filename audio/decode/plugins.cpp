// The table of decoder plugins. A new format is one file and one line here.
#include "decode/decoder.h"

namespace tolvera::audio {

std::span<const DecoderPlugin* const> decoder_plugins() {
  static const DecoderPlugin* const plugins[] = {&kMpegPlugin};
  return plugins;
}

}  // namespace tolvera::audio
