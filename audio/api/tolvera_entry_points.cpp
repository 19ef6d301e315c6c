// The C entry points of tolvera.h. Until streams carry their texts and
// can pause, each of them fails with BASS_ERROR_UNKNOWN.
#include "api/error.h"
#include "tolvera.h"

using tolvera::audio::set_last_error;

extern "C" {

BASSDEF(int) TOLVERA_ChannelGetText(HSTREAM, DWORD, char*, DWORD) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return -1;
}

BASSDEF(BOOL) TOLVERA_ChannelSetTextProc(HSTREAM, TOLVERA_TEXTPROC*, void*) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return FALSE;
}

BASSDEF(BOOL) TOLVERA_ChannelPause(HSTREAM) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return FALSE;
}

BASSDEF(BOOL) TOLVERA_ChannelStop(HSTREAM) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return FALSE;
}

BASSDEF(DWORD) TOLVERA_ChannelIsActive(HSTREAM) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return TOLVERA_ACTIVE_STOPPED;
}

BASSDEF(QWORD) TOLVERA_ChannelGetPosition(HSTREAM, DWORD) {
  set_last_error(BASS_ERROR_UNKNOWN);
  return QW_ERROR;
}

}  // extern "C"
