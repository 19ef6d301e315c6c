// SPDX-License-Identifier: GPL-3.0-or-later
// The program's way to the audio library: opened on the first call of any
// of its functions rather than linked, so that the dynamic loader maps the
// library and what it needs (the sound server's client, the decoders, the
// resampler; about 3 ms) not before main but on the thread that first calls
// it, which is AudioLibraryStart's (AudioLibrary.h), while the window is
// built.
//
// These definitions of the library's C interface (bass.h, api/tolvera.h)
// forward to the library's own, found in libtolvera-bass.so.1 by the
// program's run path (ProgramLibraries.h). Without the library every call fails: BASS_Init
// returns FALSE, so the player says it cannot initialise the library, and
// the error code is BASS_ERROR_INIT. Only the program links this file; the
// window's tests link the library, or a stand-in, directly.
#include <dlfcn.h>

#include "ProgramLibraries.h"
#include "api/tolvera.h"
#include "bass.h"

namespace {

struct LibraryFunctions {
  decltype(&BASS_Init) init = nullptr;
  decltype(&BASS_Free) free = nullptr;
  decltype(&BASS_SetConfig) set_config = nullptr;
  decltype(&BASS_SetConfigPtr) set_config_pointer = nullptr;
  decltype(&BASS_StreamCreateURL) stream_create_url = nullptr;
  decltype(&BASS_StreamFree) stream_free = nullptr;
  decltype(&BASS_StreamGetFilePosition) stream_get_file_position = nullptr;
  decltype(&BASS_ChannelSetAttribute) channel_set_attribute = nullptr;
  decltype(&BASS_ChannelPlay) channel_play = nullptr;
  decltype(&BASS_ErrorGetCode) error_get_code = nullptr;
  decltype(&TOLVERA_ChannelGetText) channel_get_text = nullptr;
  decltype(&TOLVERA_ChannelSetTextProc) channel_set_text_proc = nullptr;
  decltype(&TOLVERA_ChannelPause) channel_pause = nullptr;
  decltype(&TOLVERA_ChannelStop) channel_stop = nullptr;
  decltype(&TOLVERA_ChannelIsActive) channel_is_active = nullptr;
  decltype(&TOLVERA_ChannelGetPosition) channel_get_position = nullptr;
  decltype(&TOLVERA_NetPrepare) net_prepare = nullptr;
  decltype(&TOLVERA_ChannelGetTexts) channel_get_texts = nullptr;
  decltype(&TOLVERA_TextsFree) texts_free = nullptr;
  decltype(&TOLVERA_ChannelGetWait) channel_get_wait = nullptr;
  decltype(&TOLVERA_ChannelSetWaitProc) channel_set_wait_proc = nullptr;
};

// The function called name, as a linked program would get it: from the
// process's global scope, where a preloaded library comes first (so that
// interposing works as before), else from the library itself. own is this
// file's definition, which must not be taken for the library's.
template <typename Function>
bool Find(void* library, const char* name, Function own, Function* function) {
  void* found = dlsym(RTLD_DEFAULT, name);
  if (found == nullptr || found == reinterpret_cast<void*>(own)) found = dlsym(library, name);
  *reinterpret_cast<void**>(function) = found;
  return found != nullptr;
}

LibraryFunctions Load() {
  LibraryFunctions f;
  void* library = OpenProgramLibrary("libtolvera-bass.so.1");
  if (library == nullptr) return f;
  const bool complete =
      Find(library, "BASS_Init", &BASS_Init, &f.init) &&
      Find(library, "BASS_Free", &BASS_Free, &f.free) &&
      Find(library, "BASS_SetConfig", &BASS_SetConfig, &f.set_config) &&
      Find(library, "BASS_SetConfigPtr", &BASS_SetConfigPtr, &f.set_config_pointer) &&
      Find(library, "BASS_StreamCreateURL", &BASS_StreamCreateURL, &f.stream_create_url) &&
      Find(library, "BASS_StreamFree", &BASS_StreamFree, &f.stream_free) &&
      Find(library, "BASS_StreamGetFilePosition", &BASS_StreamGetFilePosition,
           &f.stream_get_file_position) &&
      Find(library, "BASS_ChannelSetAttribute", &BASS_ChannelSetAttribute,
           &f.channel_set_attribute) &&
      Find(library, "BASS_ChannelPlay", &BASS_ChannelPlay, &f.channel_play) &&
      Find(library, "BASS_ErrorGetCode", &BASS_ErrorGetCode, &f.error_get_code) &&
      Find(library, "TOLVERA_ChannelGetText", &TOLVERA_ChannelGetText, &f.channel_get_text) &&
      Find(library, "TOLVERA_ChannelSetTextProc", &TOLVERA_ChannelSetTextProc,
           &f.channel_set_text_proc) &&
      Find(library, "TOLVERA_ChannelPause", &TOLVERA_ChannelPause, &f.channel_pause) &&
      Find(library, "TOLVERA_ChannelStop", &TOLVERA_ChannelStop, &f.channel_stop) &&
      Find(library, "TOLVERA_ChannelIsActive", &TOLVERA_ChannelIsActive, &f.channel_is_active) &&
      Find(library, "TOLVERA_ChannelGetPosition", &TOLVERA_ChannelGetPosition,
           &f.channel_get_position) &&
      Find(library, "TOLVERA_NetPrepare", &TOLVERA_NetPrepare, &f.net_prepare) &&
      Find(library, "TOLVERA_ChannelGetTexts", &TOLVERA_ChannelGetTexts, &f.channel_get_texts) &&
      Find(library, "TOLVERA_TextsFree", &TOLVERA_TextsFree, &f.texts_free) &&
      Find(library, "TOLVERA_ChannelGetWait", &TOLVERA_ChannelGetWait, &f.channel_get_wait) &&
      Find(library, "TOLVERA_ChannelSetWaitProc", &TOLVERA_ChannelSetWaitProc,
           &f.channel_set_wait_proc);
  return complete ? f : LibraryFunctions{};
}

// Loaded by the first call, on its thread; a call on another thread
// meanwhile waits for the load.
const LibraryFunctions& Library() {
  static const LibraryFunctions functions = Load();
  return functions;
}

}  // namespace

extern "C" {

BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid) {
  return Library().init ? Library().init(device, freq, flags, win, clsid) : FALSE;
}

BOOL BASS_Free(void) { return Library().free ? Library().free() : FALSE; }

BOOL BASS_SetConfig(DWORD option, DWORD value) {
  return Library().set_config ? Library().set_config(option, value) : FALSE;
}

BOOL BASS_SetConfigPtr(DWORD option, const void* value) {
  return Library().set_config_pointer ? Library().set_config_pointer(option, value) : FALSE;
}

HSTREAM BASS_StreamCreateURL(const void* url, DWORD offset, DWORD flags, DOWNLOADPROC* proc,
                             void* user) {
  return Library().stream_create_url
             ? Library().stream_create_url(url, offset, flags, proc, user)
             : 0;
}

BOOL BASS_StreamFree(HSTREAM handle) {
  return Library().stream_free ? Library().stream_free(handle) : FALSE;
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  return Library().stream_get_file_position ? Library().stream_get_file_position(handle, mode)
                                            : QW_ERROR;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  return Library().channel_set_attribute
             ? Library().channel_set_attribute(handle, attrib, value)
             : FALSE;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
  return Library().channel_play ? Library().channel_play(handle, restart) : FALSE;
}

int BASS_ErrorGetCode(void) {
  return Library().error_get_code ? Library().error_get_code() : BASS_ERROR_INIT;
}

int TOLVERA_ChannelGetText(HSTREAM handle, DWORD which, char* buffer, DWORD size) {
  return Library().channel_get_text ? Library().channel_get_text(handle, which, buffer, size)
                                    : -1;
}

BOOL TOLVERA_ChannelSetTextProc(HSTREAM handle, TOLVERA_TEXTPROC* proc, void* user) {
  return Library().channel_set_text_proc
             ? Library().channel_set_text_proc(handle, proc, user)
             : FALSE;
}

BOOL TOLVERA_ChannelPause(HSTREAM handle) {
  return Library().channel_pause ? Library().channel_pause(handle) : FALSE;
}

BOOL TOLVERA_ChannelStop(HSTREAM handle) {
  return Library().channel_stop ? Library().channel_stop(handle) : FALSE;
}

DWORD TOLVERA_ChannelIsActive(HSTREAM handle) {
  return Library().channel_is_active ? Library().channel_is_active(handle)
                                     : TOLVERA_ACTIVE_STOPPED;
}

QWORD TOLVERA_ChannelGetPosition(HSTREAM handle, DWORD mode) {
  return Library().channel_get_position ? Library().channel_get_position(handle, mode)
                                        : QW_ERROR;
}

BOOL TOLVERA_NetPrepare(void) { return Library().net_prepare ? Library().net_prepare() : FALSE; }

BOOL TOLVERA_ChannelGetTexts(HSTREAM handle, TOLVERA_TEXTS* texts) {
  return Library().channel_get_texts ? Library().channel_get_texts(handle, texts) : FALSE;
}

void TOLVERA_TextsFree(TOLVERA_TEXTS* texts) {
  if (Library().texts_free) Library().texts_free(texts);
}

int TOLVERA_ChannelGetWait(HSTREAM handle, DWORD what) {
  return Library().channel_get_wait ? Library().channel_get_wait(handle, what) : -1;
}

BOOL TOLVERA_ChannelSetWaitProc(HSTREAM handle, TOLVERA_WAITPROC* proc, void* user) {
  return Library().channel_set_wait_proc ? Library().channel_set_wait_proc(handle, proc, user)
                                         : FALSE;
}

}  // extern "C"
