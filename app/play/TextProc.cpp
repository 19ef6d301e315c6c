// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/TextProc.h"

#include <mutex>

#include "play/DownloadProc.h"

namespace {

// Reads what a library stream has to say on the calling thread and posts it to the UI thread as a
// closure that reports to the player model. Both callbacks read first and take the mutex only
// afterwards, so the library calls never run under it. The mutex guards the one receiver that they
// share with SetTextReceiver, and while that names no queue, a callback drops what it read.
struct Receiver {
  HandOverQueue* handOvers = nullptr;
  PlayerModel* model = nullptr;
};

std::mutex receiverMutex;
Receiver receiver;

}  // namespace

void SetTextReceiver(HandOverQueue* handOvers, PlayerModel* model) {
  std::lock_guard lock(receiverMutex);
  // Replacing the pair under the lock waits for a callback that is just posting, so once this
  // returns no callback posts to the old queue.
  receiver = Receiver{handOvers, model};
}

NowPlaying ReadHeard(HSTREAM handle) {
  TOLVERA_TEXTS heard{};
  heard.size = sizeof heard;
  if (!TOLVERA_ChannelGetTexts(handle, &heard)) return {};
  NowPlaying texts;
  texts.title = QString::fromUtf8(heard.title);
  texts.artist = QString::fromUtf8(heard.artist);
  texts.station = QString::fromUtf8(heard.station);
  texts.playlist = QString::fromUtf8(heard.playlist_name);
  texts.titleByte = std::uint64_t(heard.title_byte);
  // Only after the conversions above: fromUtf8 makes copies, so texts no longer needs the
  // library's strings.
  TOLVERA_TextsFree(&heard);
  return texts;
}

PlayerModel::Waiting ReadWaiting(HSTREAM handle) {
  PlayerModel::Waiting waiting;
  // First: what is read after it is at least as new as the count says.
  int changes = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_CHANGES);
  // An error leaves 0, which ReportWaiting drops once the model holds a higher count.
  if (changes > 0) waiting.changes = std::uint32_t(changes);
  int percent = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_BUFFERED);
  // Only 0 to 99 means waiting; -1 or 100 leaves the default of 100.
  if (percent >= 0 && percent < 100) waiting.percent = std::uint32_t(percent);
  int attempt = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_RECONNECT);
  if (attempt > 0) waiting.reconnectAttempt = attempt;
  return waiting;
}

void WaitProc(HSTREAM handle, void* user) {
  PlayerModel::Waiting waiting = ReadWaiting(handle);
  std::uint64_t request = RequestOf(user);
  std::lock_guard lock(receiverMutex);
  if (receiver.handOvers == nullptr) return;
  PlayerModel* model = receiver.model;
  receiver.handOvers->Post(
      [model, request, waiting] { model->ReportWaiting(request, waiting); });
}

void TextProc(HSTREAM handle, void* user) {
  NowPlaying texts = ReadHeard(handle);
  std::uint64_t request = RequestOf(user);
  std::lock_guard lock(receiverMutex);
  if (receiver.handOvers == nullptr) return;
  PlayerModel* model = receiver.model;
  receiver.handOvers->Post(
      [model, request, texts] { model->ReportHeard(request, texts); });
}
