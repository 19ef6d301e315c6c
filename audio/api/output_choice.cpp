// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/output_choice.h"

#include <cstdlib>

#include "api/testing.h"
#include "bass.h"

namespace tolvera::audio {

// Tries outputs in order of preference; whichever was tried last stays in *output even when its
// open fails, so the return code decides whether it is usable.
int open_output(int device, PcmFormat format, EndedSignal on_ended,
                std::shared_ptr<Output>* output) {
  if (OutputFactory factory = testing::output_factory()) {
    auto sink = factory();
    if (!sink) return BASS_ERROR_DEVICE;
    *output = make_mixer_output(std::move(sink), SinkLifetime::WhileOpen, on_ended);
    return (*output)->open(device, format);
  }
  const char* sdl_driver = std::getenv("SDL_AUDIODRIVER");
  // An empty SDL_AUDIODRIVER counts as unset.
  bool sdl_chosen = sdl_driver != nullptr && sdl_driver[0] != 0;
  if (device == -1 && !sdl_chosen) {
    *output = make_pulse_output(on_ended);
    // Any error here falls through to SDL, which replaces this output.
    if ((*output)->open(device, format) == BASS_OK) return BASS_OK;
  }
  *output = make_mixer_output(make_sdl_output(), SinkLifetime::WhilePlaying, on_ended);
  return (*output)->open(device, format);
}

}  // namespace tolvera::audio
