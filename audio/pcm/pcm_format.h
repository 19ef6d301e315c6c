// SPDX-License-Identifier: GPL-3.0-or-later
// The shape of decoded audio: interleaved 32-bit float samples at a rate
// and a channel count. Decoders give it for what they decode, outputs for
// what they play, and the converter turns the one into the other.
#ifndef TOLVERA_AUDIO_PCM_PCM_FORMAT_H
#define TOLVERA_AUDIO_PCM_PCM_FORMAT_H

namespace tolvera::audio {

struct PcmFormat {
  int rate = 0;      // frames a second
  int channels = 0;  // samples a frame
  bool operator==(const PcmFormat&) const = default;
};

}  // namespace tolvera::audio

#endif
