// SPDX-License-Identifier: GPL-3.0-or-later
// SDL2, loaded when the SDL output is first used rather than linked: a
// program that plays through the sound server then never maps SDL's library
// tree (its video back ends, X extensions, ALSA, a resampler), which costs
// start-up time and memory for nothing.
//
// load() opens libSDL2-2.0.so.0 and finds the few functions the SDL output
// calls; it fails (null) when the library or any of them is missing, which
// the output reports as "no device". The library stays mapped once loaded,
// also after the last SdlLibrary goes: SDL and the libraries it brings in
// keep per-thread and at-exit state that must not outlive their code, and a
// second BASS_Init then costs no second load. Any thread may call load();
// the functions are SDL's own, with SDL's rules.
#ifndef TOLVERA_AUDIO_OUTPUT_PLUGINS_SDL_LIBRARY_H
#define TOLVERA_AUDIO_OUTPUT_PLUGINS_SDL_LIBRARY_H

#include <SDL.h>

#include <memory>

namespace tolvera::audio {

class SdlLibrary {
 public:
  static std::unique_ptr<SdlLibrary> load();
  ~SdlLibrary();
  SdlLibrary(const SdlLibrary&) = delete;
  SdlLibrary& operator=(const SdlLibrary&) = delete;

  decltype(&::SDL_SetHint) set_hint = nullptr;
  decltype(&::SDL_InitSubSystem) init_subsystem = nullptr;
  decltype(&::SDL_QuitSubSystem) quit_subsystem = nullptr;
  decltype(&::SDL_GetNumAudioDevices) get_num_audio_devices = nullptr;
  decltype(&::SDL_GetAudioDeviceName) get_audio_device_name = nullptr;
  decltype(&::SDL_OpenAudioDevice) open_audio_device = nullptr;
  decltype(&::SDL_PauseAudioDevice) pause_audio_device = nullptr;
  decltype(&::SDL_CloseAudioDevice) close_audio_device = nullptr;
  decltype(&::SDL_GetAudioDeviceStatus) get_audio_device_status = nullptr;

  // Frees what SDL keeps for the calling thread (its error text): SDL
  // frees it by itself only on threads it made, and the library calls SDL
  // from its callers' threads, which may end. Nothing where the SDL in use
  // lacks SDL_TLSCleanup (before 2.0.16).
  void forget_thread() const {
    if (tls_cleanup != nullptr) tls_cleanup();
  }

 private:
  explicit SdlLibrary(void* handle) : handle_(handle) {}
  bool find_functions();

  void* const handle_;
  decltype(&::SDL_TLSCleanup) tls_cleanup = nullptr;
};

}  // namespace tolvera::audio

#endif
