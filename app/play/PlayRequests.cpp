// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/PlayRequests.h"

#include <algorithm>

#include "api/tolvera.h"

// Turns clicks and listener controls into calls on a list of workers whose last entry is the one
// the controls steer. Pause, Resume and SetVolume first change that worker's shared state, then
// wait out its steps, and only then read Channel and call the library. A step that began earlier
// is over by then, and a later one reads the new state. Close and then Join end the workers for
// good.
PlayRequests::PlayRequests(PlayerModel& playerModel, HandOverQueue& queue)
    : model(playerModel), handOvers(queue), playout(playerModel) {}

PlayRequests::~PlayRequests() { Join(); }

void PlayRequests::Start(const QString& address, CaptureBuffer* capture, QStringList fallbacks) {
  Reap();
  for (const auto& worker : workers) worker->Supersede();
  // Counts from 1, so no request is numbered 0, which PlayoutWatch refuses to watch.
  std::uint64_t request = ++lastRequest;
  model.BeginRequest(request, address);
  // The list is copied before the new worker joins it, so it names only older workers; TakeOver
  // waits out their steps before freeing the stream in Channel.
  auto worker = std::make_shared<PlayWorker>(
      PlayWorker::Surroundings{&model, &handOvers, capture}, address, std::move(fallbacks),
      request, model.Volume(), workers);
  workers.push_back(worker);
  worker->Start();
}

PlayRequests::Outcome PlayRequests::Pause() {
  if (workers.empty() ||
      model.CurrentTransport() != PlayerModel::Transport::Running)
    return Outcome::Failed;
  const std::shared_ptr<PlayWorker>& newest = workers.back();
  // If the worker is inside BASS_ChannelPlay now, which is no step, it sees the hold in its next
  // step and pauses the stream itself.
  newest->HoldPlayback();
  newest->WaitOutOfSteps();
  HSTREAM stream = Channel;
  // The stream may not be open yet: its worker then starts none. One that
  // refuses to pause plays on, and the listener is not told otherwise.
  if (stream != 0 && !TOLVERA_ChannelPause(stream)) {
    // Left set, the hold would keep a worker that has yet to start from playing while the model
    // still says Running.
    newest->ReleasePlayback();
    return Outcome::Failed;
  }
  model.SetTransport(PlayerModel::Transport::Paused);
  return Outcome::Done;
}

PlayRequests::Outcome PlayRequests::Resume() {
  if (workers.empty() ||
      model.CurrentTransport() != PlayerModel::Transport::Paused)
    return Outcome::Failed;
  const std::shared_ptr<PlayWorker>& newest = workers.back();
  // Also true when the worker was due to start while held; the BASS_ChannelPlay below is then the
  // stream's first.
  bool started = newest->ReleasePlayback();
  newest->WaitOutOfSteps();
  HSTREAM stream = Channel;
  // Not started yet: the worker starts playback itself once it would.
  if (started && (stream == 0 || !BASS_ChannelPlay(stream, FALSE)))
    return Outcome::Failed;
  model.SetTransport(PlayerModel::Transport::Running);
  return Outcome::Done;
}

void PlayRequests::Stop() {
  for (const auto& worker : workers) worker->Supersede();
  for (const auto& worker : workers) worker->WaitOutOfSteps();
  // No superseded worker can write Channel any more; one whose open returns later frees that
  // stream itself.
  BASS_StreamFree(Channel.exchange(0));
  model.SetTransport(PlayerModel::Transport::Stopped);
}

void PlayRequests::SetVolume(float volume) {
  model.SetVolume(volume);
  if (workers.empty()) return;
  const std::shared_ptr<PlayWorker>& newest = workers.back();
  newest->SetVolume(model.Volume());
  newest->WaitOutOfSteps();
  HSTREAM stream = Channel;
  if (stream != 0) BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, model.Volume());
}

void PlayRequests::DownloadEnded(std::uint64_t request) {
  // With request 3 the newest, a late final call for request 2 ends here.
  if (request != lastRequest) return;
  playout.DownloadEnded(request);
}

std::optional<std::uint64_t> PlayRequests::OpenRequest() {
  // Any question of the stream says whether it is still open.
  std::optional<TitleByte> heard = CurrentByte(TOLVERA_POS_HEARD_BYTE);
  if (!heard) return std::nullopt;
  return heard->request;
}

std::optional<PlayRequests::TitleByte> PlayRequests::CurrentHeardByte() {
  return CurrentByte(TOLVERA_POS_HEARD_BYTE);
}

std::optional<PlayRequests::TitleByte> PlayRequests::CurrentByte(DWORD mode) {
  if (workers.empty()) return std::nullopt;
  workers.back()->WaitOutOfSteps();
  HSTREAM stream = Channel;
  if (stream == 0) return std::nullopt;
  QWORD byte = TOLVERA_ChannelGetPosition(stream, mode);
  if (byte == QW_ERROR) return std::nullopt;
  return TitleByte{lastRequest, static_cast<std::uint64_t>(byte)};
}

void PlayRequests::Close() {
  for (const auto& worker : workers) worker->Close();
  for (const auto& worker : workers) worker->WaitOutOfSteps();
}

void PlayRequests::Join() {
  for (const auto& worker : workers) worker->Join();
  // Emptying the list makes the destructor's Join harmless after an explicit one.
  workers.clear();
}

bool PlayRequests::AllFinished() const {
  return std::all_of(workers.begin(), workers.end(),
                     [](const std::shared_ptr<PlayWorker>& worker) {
                       return worker->Finished();
                     });
}

void PlayRequests::Reap() {
  std::erase_if(workers, [](const std::shared_ptr<PlayWorker>& worker) {
    if (!worker->Finished()) return false;
    // Finished is set as the last thing Run does, so this join is brief; a std::thread destroyed
    // unjoined would terminate the program.
    worker->Join();
    return true;
  });
}
