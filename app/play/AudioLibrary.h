// SPDX-License-Identifier: GPL-3.0-or-later
// Setting the audio library up for the player, and shutting it down.
//
// The player uses the library with fixed settings: the sound server's
// device (-1) at 44100 Hz, a network timeout of 6 seconds, no proxy (set by
// each request before its open), its own User-Agent (laid out by the
// window's FormCreate), and half volume (the player model's).
//
// Shutting down has one order, which StopAudioLibrary keeps: no worker
// starts a step, the steps under way end (they are short and never wait
// for the UI thread); then BASS_Free aborts every open still blocked, which
// returns 0 with BASS_ERROR_ABORTED, and frees every stream, so no download
// callback runs after it; then the workers, which touch nothing any more,
// are joined. Only after that may the capture buffer go.
//
// Threads: the UI thread; AudioLibraryStart's BASS_Init on its own.
#ifndef TOLVERA_APP_AUDIOLIBRARY_H
#define TOLVERA_APP_AUDIOLIBRARY_H

#include <chrono>
#include <thread>

#include "play/PlayRequests.h"
#include "bass.h"

// The rate the library plays at (BASS_Init's freq), which positions in
// heard sample frames count in.
inline constexpr DWORD OutputRate = 44100;

// BASS_Init on the fixed device and rate; false if no output device could
// be opened. While an AudioLibraryStart is under way, its result instead:
// it waits for that BASS_Init to end.
bool StartAudioLibrary();

// BASS_Init on a thread of its own, begun by the program before it builds
// the window, so that the sound server's connection (or SDL's device, where
// there is none) is made while Qt lays out the widgets; the window's
// StartAudioLibrary takes the result, still before the window is shown.
// One at a time, made and destroyed on the UI thread; the destructor joins
// the thread, and frees the library when nothing took the result.
class AudioLibraryStart {
 public:
  AudioLibraryStart();
  ~AudioLibraryStart();
  AudioLibraryStart(const AudioLibraryStart&) = delete;
  AudioLibraryStart& operator=(const AudioLibraryStart&) = delete;

 private:
  friend bool StartAudioLibrary();
  // Joins the thread once; BASS_Init's result.
  bool Take();

  std::thread thread;
  bool initialised = false;
  bool taken = false;
};

// The network timeout: how long the library waits for a connection, a
// response or data before it gives up on a server.
inline constexpr std::chrono::milliseconds NetworkTimeout{6000};

// Sets the network timeout.
void ApplyNetworkSettings();

// Stops every request and frees the library, in the order above; also when
// StartAudioLibrary failed. Channel is 0 afterwards.
void StopAudioLibrary(PlayRequests& requests);

#endif
