// SPDX-License-Identifier: GPL-3.0-or-later
// Names the calling thread, so that profilers and /proc show which of the
// library's threads is which. At most 15 characters; a no-op where the
// system has no such call.
#ifndef TOLVERA_AUDIO_THREAD_NAME_H
#define TOLVERA_AUDIO_THREAD_NAME_H

#if defined(__linux__)
#include <pthread.h>
#endif

namespace tolvera::audio {

inline void name_this_thread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace tolvera::audio

#endif
