// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/AudioLibrary.h"

#include "StartupMarks.h"
#include "bass.h"

namespace {

// Runs BASS_Init either directly or on a start's own thread, whose result is handed over once
// through pendingStart, and pairs it with one BASS_Free.
constexpr int SoundServerDevice = -1;

// The start under way, if any; only the UI thread reads or sets it.
AudioLibraryStart* pendingStart = nullptr;

bool InitialiseLibrary() {
  return BASS_Init(SoundServerDevice, OutputRate, 0, nullptr, nullptr) != 0;
}

}  // namespace

AudioLibraryStart::AudioLibraryStart() {
  thread = std::thread([this] {
    initialised = InitialiseLibrary();
    MarkStartup("bass-init");
  });
  pendingStart = this;
}

AudioLibraryStart::~AudioLibraryStart() {
  if (pendingStart == this) pendingStart = nullptr;
  const bool succeeded = Take();
  // Take has joined the thread by now, so BASS_Free cannot overlap BASS_Init.
  if (succeeded && !taken) BASS_Free();
}

bool AudioLibraryStart::Take() {
  // The join makes the thread's write to initialised visible here; a second call skips it and
  // returns the same result.
  if (thread.joinable()) thread.join();
  return initialised;
}

bool StartAudioLibrary() {
  if (pendingStart == nullptr) return InitialiseLibrary();
  AudioLibraryStart* start = pendingStart;
  pendingStart = nullptr;
  const bool initialised = start->Take();
  // From here on the destructor leaves BASS_Free to StopAudioLibrary.
  start->taken = true;
  return initialised;
}

void ApplyNetworkSettings() {
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, DWORD(NetworkTimeout.count()));
}

void StopAudioLibrary(PlayRequests& requests) {
  requests.Close();
  BASS_Free();
  requests.Join();
  Channel = 0;
}
