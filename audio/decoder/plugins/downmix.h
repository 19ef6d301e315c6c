// SPDX-License-Identifier: GPL-3.0-or-later
// Downmixing to stereo for the codecs inside Ogg, whose channels of a
// stream of more than two come in Vorbis I's channel order (Opus's
// channel mapping family 1 uses the same order):
//
//   3: L C R                4: FL FR RL RR           5: FL C FR RL RR
//   6: FL C FR RL RR LFE    7: FL C FR SL SR RC LFE  8: FL C FR SL SR RL RR LFE
//
// Each side takes its front channel at full weight and the centre and its
// surround channels at -3 dB (a rear centre feeds both sides at -6 dB); the
// LFE channel is dropped, as a stereo downmix usually does. The weights of
// each side are scaled to sum to one, so that the downmix never exceeds full
// scale when its inputs do not.
#ifndef TOLVERA_AUDIO_DECODE_DOWNMIX_H
#define TOLVERA_AUDIO_DECODE_DOWNMIX_H

#include <cstddef>

namespace tolvera::audio {

constexpr int kMaxDownmixChannels = 8;

// Mixes frames of channels (3 to kMaxDownmixChannels) into interleaved
// stereo at out (2 * frames samples). planes[channel] points at a channel's
// first sample, and its next ones follow stride floats apart: 1 for planar
// input (libvorbis), channels for interleaved (libopus), with planes[c]
// then at the buffer plus c.
void downmix_to_stereo(const float* const* planes, size_t stride, int channels,
                       size_t frames, float* out);

}  // namespace tolvera::audio

#endif
