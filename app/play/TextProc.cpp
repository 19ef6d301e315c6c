#include "play/TextProc.h"

#include <mutex>

#include "play/DownloadProc.h"

namespace {

struct Receiver {
  HandOverQueue* handOvers = nullptr;
  PlayerModel* model = nullptr;
};

std::mutex receiverMutex;
Receiver receiver;

}  // namespace

void SetTextReceiver(HandOverQueue* handOvers, PlayerModel* model) {
  std::lock_guard lock(receiverMutex);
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
  TOLVERA_TextsFree(&heard);
  return texts;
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
