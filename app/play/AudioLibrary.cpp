#include "play/AudioLibrary.h"

#include "bass.h"

namespace {

constexpr int SoundServerDevice = -1;

}  // namespace

bool StartAudioLibrary() {
  return BASS_Init(SoundServerDevice, OutputRate, 0, nullptr, nullptr) != 0;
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
