// SPDX-License-Identifier: GPL-3.0-or-later
// The thread's last error code, as BASS_ErrorGetCode reports it.
#ifndef TOLVERA_AUDIO_ERROR_H
#define TOLVERA_AUDIO_ERROR_H

#include "bass.h"

namespace tolvera::audio {

// Records the outcome of the C call being made on this thread: BASS_OK after
// a success, otherwise one of the BASS_ERROR_ codes of bass.h.
void set_last_error(int code);
int last_error();

// Sets the thread's error code and gives the value the C call returns with
// it, so that a failing entry point is one line: return fail(code, -1).
template <typename T>
T fail(int code, T result) {
  set_last_error(code);
  return result;
}

// Clears the thread's error code and gives TRUE, for a BOOL call that worked.
inline BOOL succeed() {
  set_last_error(BASS_OK);
  return TRUE;
}

}  // namespace tolvera::audio

#endif
