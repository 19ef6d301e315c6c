// SPDX-License-Identifier: GPL-3.0-or-later
// A shared library opened on first use rather than linked, for the
// libraries whose functions the audio library defines again in its own
// name (support/curl_library.cpp, support/crypto_library.cpp): the first
// call of any of them opens the library and finds them all into a table,
// which a function-local static holds for the process; later calls only
// read it.
//
// The library is opened into the global scope, as a linked library is, so
// that it and what it brings resolve their symbols as they did when the
// program linked them; it stays mapped to the end of the process
// (RTLD_NODELETE): its threads, handles and at-exit work must not outlive
// its code. When it or
// one of the functions is missing, every function of the table is null,
// and each caller answers as the library itself does when it cannot work.
//
// Threads: any; the static's initialisation runs once, and other threads
// wait for it.
#ifndef TOLVERA_AUDIO_SUPPORT_LOADED_LIBRARY_H
#define TOLVERA_AUDIO_SUPPORT_LOADED_LIBRARY_H

#include <dlfcn.h>

#include <cstddef>

namespace tolvera::audio {

// entries: one (name, slot) pair per function, the slots being the table's
// function pointers; all are set, or all are left null.
struct LibraryEntry {
  const char* name;
  void** slot;
};

template <size_t N>
void load_library(const char* file, const LibraryEntry (&entries)[N]) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
  if (handle == nullptr) return;
  void* found[N] = {};
  for (size_t i = 0; i < N; ++i) {
    found[i] = dlsym(handle, entries[i].name);
    if (found[i] == nullptr) return;  // a library without all of them is unusable
  }
  for (size_t i = 0; i < N; ++i) *entries[i].slot = found[i];
}

// The slot of a function pointer, as LibraryEntry takes it.
template <typename Function>
void** slot_of(Function* function) {
  return reinterpret_cast<void**>(function);
}

}  // namespace tolvera::audio

#endif
