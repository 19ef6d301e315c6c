// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/PlayoutWatch.h"

#include <chrono>

#include "play/PlayWorker.h"
#include "api/tolvera.h"

namespace {

// How long a media panel may still show a stream that has ended as playing.
constexpr std::chrono::milliseconds LookInterval{250};

}  // namespace

PlayoutWatch::PlayoutWatch(PlayerModel& playerModel) : model(playerModel) {
  timer.setInterval(LookInterval);
  QObject::connect(&timer, &QTimer::timeout, [this] { Look(); });
}

void PlayoutWatch::DownloadEnded(std::uint64_t request) {
  if (request == 0 || request != model.Current().request) return;
  watched = request;
  timer.start();
}

void PlayoutWatch::Look() {
  const PlayerModel::State& state = model.Current();
  const PlayerModel::Transport transport = model.CurrentTransport();
  if (state.request != watched || state.phase == PlayerModel::Phase::Failed ||
      transport == PlayerModel::Transport::Stopped) {
    timer.stop();
    return;
  }
  // Still buffering, its worker may yet start playback; paused, it waits
  // for the listener.
  if (state.phase != PlayerModel::Phase::Playing ||
      transport != PlayerModel::Transport::Running)
    return;
  // A stream the library has freed answers stopped as well.
  if (TOLVERA_ChannelIsActive(Channel) != TOLVERA_ACTIVE_STOPPED) return;
  timer.stop();
  model.ReportEnded(watched);
}
