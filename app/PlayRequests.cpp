/*
 * Gives each play request a rising number and a worker of its own, held in a list until it has
 * finished and been joined. Start supersedes the earlier workers without waiting for those still
 * running.
 */
#include "PlayRequests.h"

#include <algorithm>

PlayRequests::PlayRequests(PlayerModel& playerModel, HandOverQueue& queue)
    : model(playerModel), handOvers(queue) {}

PlayRequests::~PlayRequests() { Join(); }

void PlayRequests::Start(const QString& address, CaptureBuffer* capture) {
  Reap();
  for (const auto& worker : workers) worker->Supersede();
  std::uint64_t request = ++lastRequest;
  model.BeginRequest(request, address);
  // The list holds only earlier workers at this point; the new one is added afterwards.
  auto worker = std::make_shared<PlayWorker>(
      PlayWorker::Surroundings{&model, &handOvers, capture}, address, request,
      model.Volume(), workers);
  workers.push_back(worker);
  worker->Start();
}

void PlayRequests::Close() {
  // All are told to close before the first wait, so they can wind down side by side.
  for (const auto& worker : workers) worker->Close();
  for (const auto& worker : workers) worker->WaitOutOfSteps();
}

void PlayRequests::Join() {
  for (const auto& worker : workers) worker->Join();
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
    worker->Join();
    return true;
  });
}
