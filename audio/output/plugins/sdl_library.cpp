// SPDX-License-Identifier: GPL-3.0-or-later
#include "output/plugins/sdl_library.h"

#include <dlfcn.h>

namespace tolvera::audio {
namespace {

// Fills a table of function pointers from SDL2 at run time. load() opens the library, gives the
// handle to a new object and returns that object only once find_functions() has resolved every
// required symbol. The object owns the handle until its destructor.
constexpr const char* kLibraryName = "libSDL2-2.0.so.0";

// POSIX guarantees that a function's address from dlsym converts to a
// function pointer.
template <typename Function>
bool find(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

}  // namespace

std::unique_ptr<SdlLibrary> SdlLibrary::load() {
  // RTLD_NODELETE: dlclose() in the destructor only drops the reference.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return nullptr;
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<SdlLibrary> library(new SdlLibrary(handle));
  // The object already owns the handle, so this return closes it through the destructor.
  if (!library->find_functions()) return nullptr;
  return library;
}

SdlLibrary::~SdlLibrary() { dlclose(handle_); }

bool SdlLibrary::find_functions() {
  // The result is ignored: a missing symbol leaves the pointer null, which forget_thread() checks.
  find(handle_, "SDL_TLSCleanup", &tls_cleanup);  // optional
  // Stops at the first missing symbol, leaving later pointers null; load() then discards the
  // object.
  return find(handle_, "SDL_SetHint", &set_hint) &&
         find(handle_, "SDL_InitSubSystem", &init_subsystem) &&
         find(handle_, "SDL_QuitSubSystem", &quit_subsystem) &&
         find(handle_, "SDL_GetNumAudioDevices", &get_num_audio_devices) &&
         find(handle_, "SDL_GetAudioDeviceName", &get_audio_device_name) &&
         find(handle_, "SDL_OpenAudioDevice", &open_audio_device) &&
         find(handle_, "SDL_PauseAudioDevice", &pause_audio_device) &&
         find(handle_, "SDL_CloseAudioDevice", &close_audio_device) &&
         find(handle_, "SDL_GetAudioDeviceStatus", &get_audio_device_status);
}

}  // namespace tolvera::audio
