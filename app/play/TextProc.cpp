#include "play/TextProc.h"

#include <QByteArray>
#include <mutex>

#include "play/DownloadProc.h"

namespace {

struct Receiver {
  HandOverQueue* handOvers = nullptr;
  PlayerModel* model = nullptr;
};

std::mutex receiverMutex;
Receiver receiver;

// Most texts fit at once; a longer one is read again at its full length.
constexpr int FirstReadSize = 512;

QString ReadText(HSTREAM handle, DWORD which) {
  QByteArray buffer(FirstReadSize, '\0');
  int length = TOLVERA_ChannelGetText(handle, which, buffer.data(),
                                      DWORD(buffer.size()));
  if (length < 0) return {};
  if (length >= buffer.size()) {
    buffer.resize(length + 1);
    length = TOLVERA_ChannelGetText(handle, which, buffer.data(),
                                    DWORD(buffer.size()));
    if (length < 0) return {};
    // A text that grew meanwhile is cut at the buffer, as the library cut it.
    if (length >= buffer.size()) length = int(buffer.size()) - 1;
  }
  return QString::fromUtf8(buffer.constData(), qstrnlen(buffer.constData(), length));
}

}  // namespace

void SetTextReceiver(HandOverQueue* handOvers, PlayerModel* model) {
  std::lock_guard lock(receiverMutex);
  receiver = Receiver{handOvers, model};
}

NowPlaying ReadHeard(HSTREAM handle) {
  NowPlaying texts;
  texts.title = ReadText(handle, TOLVERA_TEXT_TITLE);
  texts.artist = ReadText(handle, TOLVERA_TEXT_ARTIST);
  texts.station = ReadText(handle, TOLVERA_TEXT_STATION);
  return texts;
}

PlayerModel::Waiting ReadWaiting(HSTREAM handle) {
  PlayerModel::Waiting waiting;
  // First: what is read after it is at least as new as the count says.
  int changes = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_CHANGES);
  if (changes > 0) waiting.changes = std::uint32_t(changes);
  int percent = TOLVERA_ChannelGetWait(handle, TOLVERA_WAIT_BUFFERED);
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
