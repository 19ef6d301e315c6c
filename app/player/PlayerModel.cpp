// SPDX-License-Identifier: GPL-3.0-or-later
#include "player/PlayerModel.h"

#include <algorithm>

namespace {

// Keeps one consistent picture of the current play request and tells views when it changes. A
// report passes a check of its request number first; those that move the phase go through Accepts,
// which also refuses a request that is Playing or Failed. Methods store their new values before
// they emit, so a receiver that reads the model back finds them in place. Callbacks wait behind
// counted holds until the last is released or a newer request begins.
const QChar Ellipsis(0x2026);

// A name as the views may show it: plain text on one line, bounded.
QString Cleaned(const QString& sent) {
  QString kept;
  kept.reserve(sent.size());
  for (QChar c : sent) {
    // "A\nB" becomes "A B", while a control that is no space vanishes without a gap.
    if (c.category() == QChar::Other_Control) {
      // Line breaks and tabs part words; other controls are dropped.
      if (c.isSpace()) kept += u' ';
      continue;
    }
    kept += c;
  }
  // Before the length check, so that blanks which would collapse anyway don't count towards the
  // limit.
  kept = kept.simplified();
  if (kept.size() <= PlayerModel::MaxNameLength) return kept;
  qsizetype cut = PlayerModel::MaxNameLength;
  // If position 120 holds the second half of a surrogate pair, the cut moves to 119 and the whole
  // pair goes.
  if (kept.at(cut).isLowSurrogate()) --cut;  // never half a character
  return kept.left(cut).trimmed() + Ellipsis;
}

}  // namespace

PlayerModel::PlayerModel(float initialVolume, QObject* parent)
    : QObject(parent), volume(std::clamp(initialVolume, 0.0f, 1.0f)) {}

void PlayerModel::BeginRequest(std::uint64_t request, const QString& url) {
  // Numbers must grow: a repeated or older one, and 0, changes nothing.
  if (request <= state.request) return;
  // What the older request was still presenting no longer matters.
  holds = 0;
  // Runs while the old state still stands. The callbacks can't be left to the old holds, since
  // ReleasePresentation refuses a hold whose number is no longer current.
  RunWaiting();
  State next;
  next.request = request;
  next.phase = Phase::Opening;
  // Each comparison comes before its field is overwritten; the signals wait until every field
  // belongs to the new request.
  bool addressMoved = url != address;
  address = url;
  directoryName.clear();
  bool transportMoved = transport != Transport::Running;
  transport = Transport::Running;
  stopCause = StopCause::Listener;
  bool waitingMoved = streamWaiting != Waiting{};
  // Also resets the count of changes, or ReportWaiting would drop a new stream's lower counts as
  // old.
  streamWaiting = Waiting{};
  heard = NowPlaying{};
  ++song;
  // Before stateChanged, whose receivers may name the new request's station.
  if (Rename()) emit stationNameChanged(name);
  Change(next);
  if (addressMoved) emit addressChanged(address);
  if (transportMoved) emit transportChanged(transport);
  if (waitingMoved) emit waitingChanged(streamWaiting);
  // Emitted even if the texts were empty before, because the song number has grown.
  emit heardChanged(heard);
}

void PlayerModel::ReportFallback(std::uint64_t request, const QString& tried,
                                 const QString& playing) {
  if (request == 0 || request != state.request || playing == address) return;
  address = playing;
  emit addressChanged(address);
  emit fellBack(tried, playing);
}

void PlayerModel::ReportHeard(std::uint64_t request, const NowPlaying& texts) {
  if (request == 0 || request != state.request) return;
  // Texts that were still queued when the request stopped are dropped here; a paused request still
  // takes them.
  if (transport == Transport::Stopped || texts == heard) return;
  if (texts.title != heard.title) ++song;
  heard = texts;
  // Before heardChanged, so that its receivers already find the new name in Name().
  bool renamed = Rename();
  emit heardChanged(heard);
  if (renamed) emit stationNameChanged(name);
}

void PlayerModel::SetTransport(Transport next) {
  // Stopping a stream that already ended is no change, so its cause stays Ended.
  if (state.request == 0 || next == transport) return;
  transport = next;
  stopCause = StopCause::Listener;
  emit transportChanged(transport);
}

void PlayerModel::ReportWaiting(std::uint64_t request, const Waiting& now) {
  if (request == 0 || request != state.request || now == streamWaiting) return;
  // With count 5 held, a report with count 4 was overtaken and is dropped; an equal count with
  // other figures is taken.
  if (now.changes < streamWaiting.changes) return;
  streamWaiting = now;
  emit waitingChanged(streamWaiting);
}

void PlayerModel::ReportEnded(std::uint64_t request) {
  if (request == 0 || request != state.request) return;
  if (state.phase != Phase::Playing || transport != Transport::Running) return;
  transport = Transport::Stopped;
  // Set before the signal, whose receivers may ask CurrentStopCause.
  stopCause = StopCause::Ended;
  emit transportChanged(transport);
}

void PlayerModel::ReportDirectoryName(std::uint64_t request,
                                      const QString& listed) {
  // Doesn't use Accepts, so a name that arrives once the request is Playing or Failed still
  // counts.
  if (request == 0 || request != state.request) return;
  directoryName = Cleaned(listed);
  if (Rename()) emit stationNameChanged(name);
}

bool PlayerModel::Rename() {
  // Emptiness is tested on cleaned names, so one made of blanks or controls falls through to the
  // next source. The same text from another source counts as a change.
  StationName next{Cleaned(address), NameSource::Address};
  const QString own = Cleaned(heard.station);
  const QString listed = Cleaned(heard.playlist);
  if (!directoryName.isEmpty())
    next = {directoryName, NameSource::Directory};
  else if (!own.isEmpty())
    next = {own, NameSource::Station};
  else if (!listed.isEmpty())
    next = {listed, NameSource::Playlist};
  if (next == name) return false;
  name = next;
  return true;
}

void PlayerModel::ReportBuffering(std::uint64_t request, std::uint32_t percent,
                                  Playback playback) {
  if (!Accepts(request)) return;
  State next = state;
  next.phase = Phase::Buffering;
  next.percent = percent;
  next.playback = playback;
  Change(next);
}

void PlayerModel::ReportPlaying(std::uint64_t request) {
  if (!Accepts(request)) return;
  State next = state;
  // May come straight from Opening. From here on Accepts refuses the request, so a late buffering
  // report can't take the phase back.
  next.phase = Phase::Playing;
  next.playback = Playback::Started;
  Change(next);
}

void PlayerModel::ReportFailure(std::uint64_t request, int errorCode,
                                FailedAt where, Playback playback) {
  if (!Accepts(request)) return;
  State next = state;
  next.phase = Phase::Failed;
  next.errorCode = errorCode;
  next.failedAt = where;
  next.playback = playback;
  Change(next);
}

void PlayerModel::SetVolume(float wanted) {
  float clamped = std::clamp(wanted, 0.0f, 1.0f);
  // Compared after clamping: 1.5 at full volume emits nothing.
  if (clamped == volume) return;
  volume = clamped;
  emit volumeChanged(volume);
}

std::uint64_t PlayerModel::HoldPresentation() {
  ++holds;
  // Every hold of one request is the same number; holds counts how many are out, so each must be
  // released exactly once.
  return state.request;
}

void PlayerModel::ReleasePresentation(std::uint64_t hold) {
  if (hold != state.request || holds == 0) return;
  if (--holds > 0) return;
  RunWaiting();
}

void PlayerModel::RunWaiting() {
  // A callback may hold again; it then waits for its own release.
  std::vector<std::function<void()>> ready;
  // Emptied by the swap before anything runs, so a callback that calls WhenPresented can't disturb
  // the loop.
  ready.swap(waiting);
  for (const auto& presented : ready) presented();
}

void PlayerModel::WhenPresented(std::function<void()> presented) {
  // With no hold the callback runs inside this call, before it returns.
  if (holds == 0) {
    presented();
    return;
  }
  waiting.push_back(std::move(presented));
}

bool PlayerModel::Accepts(std::uint64_t request) const {
  if (request == 0 || request != state.request) return false;
  return state.phase == Phase::Opening || state.phase == Phase::Buffering;
}

void PlayerModel::Change(const State& next) {
  if (next == state) return;
  state = next;
  emit stateChanged(state);
}
