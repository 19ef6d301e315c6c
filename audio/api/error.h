// The thread's last error code, as BASS_ErrorGetCode reports it.
#ifndef TOLVERA_AUDIO_ERROR_H
#define TOLVERA_AUDIO_ERROR_H

namespace tolvera::audio {

// Records the outcome of the C call being made on this thread: BASS_OK after
// a success, otherwise one of the BASS_ERROR_ codes of bass.h.
void set_last_error(int code);
int last_error();

}  // namespace tolvera::audio

#endif
