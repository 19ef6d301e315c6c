// Hooks for the library's own tests. They are not part of bass.h and the
// shared library does not export them: tests link the static bass_internal.
#ifndef TOLVERA_AUDIO_TESTING_H
#define TOLVERA_AUDIO_TESTING_H

#include <string>

#include "output.h"

namespace tolvera::audio::testing {

// Trust this CA bundle (PEM) instead of the system's store for streams
// created from now on; empty restores the system's store.
void set_ca_file(std::string path);

// Make BASS_Init open this sink instead of the SDL device; an empty
// factory restores SDL.
void set_output_factory(OutputFactory factory);

}  // namespace tolvera::audio::testing

#endif
