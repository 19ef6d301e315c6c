// SPDX-License-Identifier: GPL-3.0-or-later
// The choice of output at BASS_Init.
//
// In this order: the tests' sink when a test has set a factory (a mixer
// output whose sink runs from open to close); the sound server through
// PulseAudio for the default device (-1), unless SDL_AUDIODRIVER names one
// of SDL's drivers; SDL (a mixer output whose device runs only while
// something plays) when no server answers, for a numbered device, or when
// SDL_AUDIODRIVER is set. Runs on BASS_Init's thread with no lock held; it
// waits at most for a server that accepts but does not answer.
#ifndef TOLVERA_AUDIO_API_OUTPUT_CHOICE_H
#define TOLVERA_AUDIO_API_OUTPUT_CHOICE_H

#include <memory>

#include "output/output.h"

namespace tolvera::audio {

// BASS_OK with *output open at format, else BASS_ERROR_DEVICE or
// BASS_ERROR_PARAM (a numbered device that does not exist). May throw
// std::bad_alloc.
int open_output(int device, PcmFormat format, EndedSignal on_ended,
                std::shared_ptr<Output>* output);

}  // namespace tolvera::audio

#endif
