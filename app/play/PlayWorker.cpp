// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/PlayWorker.h"

#include <chrono>

#include "play/DownloadProc.h"
#include "play/TextProc.h"
#include "api/tolvera.h"

std::atomic<HSTREAM> Channel{0};

namespace {

constexpr DWORD StreamFlags =
    BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE;
// The pause between two passes of the buffering loop; once playback runs,
// the caption needs updating less often and the loop wakes only four
// times a second, until the stream has what playback needs (for a live
// stream, about 2 s ahead; the library's output waits for as much before
// the first sound).
constexpr std::chrono::milliseconds PassInterval{25};
constexpr std::chrono::milliseconds PlayingPassInterval{250};
// Playback starts once more than this share (in percent) is buffered.
constexpr DWORD StartPercent = 10;

}  // namespace

// One step: granted if the standing allows it, and counted while it lasts.
class PlayWorker::Step {
 public:
  Step(PlayWorker& worker, Needs needs) : sync(*worker.sync) {
    std::lock_guard lock(sync.mutex);
    granted = sync.standing == Standing::Current ||
              (needs == Needs::NotClosing &&
               sync.standing == Standing::Superseded);
    if (granted) ++sync.steps;
  }
  ~Step() {
    if (!granted) return;
    std::lock_guard lock(sync.mutex);
    --sync.steps;
    sync.changed.notify_all();
  }
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  explicit operator bool() const { return granted; }

 private:
  Sync& sync;
  bool granted = false;
};

PlayWorker::PlayWorker(Surroundings around, QString url, QStringList others,
                       std::uint64_t number, float streamVolume,
                       std::vector<std::shared_ptr<PlayWorker>> before)
    : surroundings(around), AURL(std::move(url)), fallbacks(std::move(others)), request(number),
      older(std::move(before)), sync(std::make_shared<Sync>()) {
  sync->volume = streamVolume;
}

void PlayWorker::Start() { thread = std::thread([this] { Run(); }); }

void PlayWorker::Supersede() { MoveTo(Standing::Superseded); }

void PlayWorker::Close() { MoveTo(Standing::Closing); }

void PlayWorker::SetVolume(float volume) {
  std::lock_guard lock(sync->mutex);
  sync->volume = volume;
}

void PlayWorker::HoldPlayback() {
  std::lock_guard lock(sync->mutex);
  sync->held = true;
}

bool PlayWorker::ReleasePlayback() {
  std::lock_guard lock(sync->mutex);
  sync->held = false;
  return sync->started;
}

void PlayWorker::WaitOutOfSteps() {
  std::unique_lock lock(sync->mutex);
  sync->changed.wait(lock, [this] { return sync->steps == 0; });
}

bool PlayWorker::Finished() const {
  std::lock_guard lock(sync->mutex);
  return sync->finished;
}

void PlayWorker::Join() {
  if (thread.joinable()) thread.join();
}

void PlayWorker::MoveTo(Standing standing) {
  std::lock_guard lock(sync->mutex);
  if (sync->standing < standing) sync->standing = standing;
  sync->changed.notify_all();
}

bool PlayWorker::Current() {
  std::lock_guard lock(sync->mutex);
  return sync->standing == Standing::Current;
}

// Waits for the pause between passes; false if no longer current.
bool PlayWorker::Pause() {
  std::unique_lock lock(sync->mutex);
  return !sync->changed.wait_for(
      lock, playing ? PlayingPassInterval : PassInterval,
      [this] { return sync->standing != Standing::Current; });
}

// Runs report on the UI thread and waits until the model's views have
// presented it. False if the worker was no longer current first. A failure
// inside report is caught and dropped.
bool PlayWorker::HandOver(std::function<void(PlayerModel&)> report) {
  if (!Current()) return false;
  std::uint64_t ticket = ++issued;
  std::shared_ptr<Sync> shared = sync;
  auto done = [shared, ticket] {
    std::lock_guard lock(shared->mutex);
    if (shared->completed < ticket) shared->completed = ticket;
    shared->changed.notify_all();
  };
  PlayerModel* model = surroundings.model;
  surroundings.handOvers->Post([shared, model, report = std::move(report),
                                done] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->standing != Standing::Current) return;
    }
    try {
      report(*model);
      model->WhenPresented(done);
    } catch (...) {
      done();
    }
  });
  std::unique_lock lock(sync->mutex);
  sync->changed.wait(lock, [this, ticket] {
    return sync->standing != Standing::Current || sync->completed >= ticket;
  });
  return sync->standing == Standing::Current;
}

// Hands the buffered share over unless the model has it already.
bool PlayWorker::ReportBuffering(std::uint32_t percent) {
  if (percent == lastPercent && playback == lastPlayback) return Current();
  lastPercent = percent;
  lastPlayback = playback;
  std::uint64_t number = request;
  PlayerModel::Playback started = playback;
  return HandOver([number, percent, started](PlayerModel& model) {
    model.ReportBuffering(number, percent, started);
  });
}

// With what the stream waits for as the worker saw it last, so that a
// wait the library told of before playback ran steadily is not shown after.
bool PlayWorker::ReportPlaying() {
  std::uint64_t number = request;
  PlayerModel::Waiting waiting;
  {
    Step step(*this, Needs::Current);
    if (!step) return false;
    waiting = ReadWaiting(stream);
  }
  return HandOver([number, waiting](PlayerModel& model) {
    model.ReportWaiting(number, waiting);
    model.ReportPlaying(number);
  });
}

bool PlayWorker::ReportFailure(int code, PlayerModel::FailedAt where) {
  std::uint64_t number = request;
  PlayerModel::Playback started = playback;
  return HandOver([number, code, where, started](PlayerModel& model) {
    model.ReportFailure(number, code, where, started);
  });
}

void PlayWorker::Run() {
  Request();
  std::lock_guard lock(sync->mutex);
  sync->finished = true;
  sync->changed.notify_all();
}

void PlayWorker::Request() {
  if (!TakeOver() || !Current()) return;
  // Not a step: the open may block for long, and nothing waits for it. An
  // open that starts after BASS_Free fails at once with BASS_ERROR_INIT.
  // The fallbacks are tried only while the request is current and the
  // library is there to try them.
  QString address = AURL;
  HSTREAM opened = 0;
  int code = BASS_OK;
  for (qsizetype next = 0;; ++next) {
    opened = BASS_StreamCreateURL(address.utf16(), 0, StreamFlags, DownloadProc,
                                  UserOf(request));
    code = opened == 0 ? BASS_ErrorGetCode() : BASS_OK;
    if (opened != 0 || next >= fallbacks.size() || code == BASS_ERROR_INIT ||
        code == BASS_ERROR_ABORTED || !Current())
      break;
    address = fallbacks[next];
  }
  if (!Publish(opened)) return;
  if (stream == 0) {
    ReportFailure(code, PlayerModel::FailedAt::Open);
    return;
  }
  if (address != AURL &&
      !HandOver([tried = AURL, address, number = request](PlayerModel& model) {
        model.ReportFallback(number, tried, address);
      }))
    return;

  {
    Step step(*this, Needs::Current);
    if (!step) return;
    float volume = 0;
    {
      std::lock_guard lock(sync->mutex);
      volume = sync->volume;
    }
    BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, volume);
    // Named before the texts are read, so no change between goes unseen.
    TOLVERA_ChannelSetTextProc(stream, TextProc, UserOf(request));
    TextProc(stream, UserOf(request));
    TOLVERA_ChannelSetWaitProc(stream, WaitProc, UserOf(request));
    WaitProc(stream, UserOf(request));
  }
  if (Buffer() == LoopEnd::Aborted) return;

  if (!playing) {
    ReportFailure(errorCode, PlayerModel::FailedAt::Stream);
    return;
  }
  ReportPlaying();
}

// Frees the previous request's stream and empties the capture buffer for
// this request. The older workers' steps end first, so none of them still
// uses the stream freed here; their opens are no steps and delay nothing.
// False if the worker is no longer current.
bool PlayWorker::TakeOver() {
  for (const auto& worker : older) worker->WaitOutOfSteps();
  older.clear();
  Step step(*this, Needs::Current);
  if (!step) return false;
  BASS_StreamFree(Channel.exchange(0));
  // Blocks of older requests' streams are dropped from here on.
  if (surroundings.capture != nullptr)
    surroundings.capture->StartRequest(request);
  BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
  return true;
}

// Decides what becomes of what the open returned. While current, it goes
// to Channel, also when it is 0 (the failure is then reported). Once
// superseded, the worker frees a stream it opened; once closing, it leaves
// it to BASS_Free, which frees every stream. False unless current.
bool PlayWorker::Publish(HSTREAM opened) {
  {
    Step step(*this, Needs::Current);
    if (step) {
      stream = opened;
      Channel = opened;
      return true;
    }
  }
  if (opened == 0) return false;
  Step step(*this, Needs::NotClosing);
  if (step) BASS_StreamFree(opened);
  return false;
}

// Starts playback; remembers the library's code when it refuses. Only a
// current worker starts it, so a superseded request never plays, and held
// playback is left to the listener to resume. BASS_ChannelPlay itself runs
// in no step: while the sound server is away it waits for it, up to the
// network timeout, and neither the UI thread nor a newer request may wait
// that long for a step. That is safe because the library ends the wait
// when the stream is freed (BASS_ERROR_HANDLE) or the library is; a hold
// the listener set meanwhile is applied once it has started. False when
// the worker is no longer current.
bool PlayWorker::Play() {
  {
    Step step(*this, Needs::Current);
    if (!step) return false;
    std::lock_guard lock(sync->mutex);
    if (sync->held) {
      sync->started = true;
      playing = true;
      playback = PlayerModel::Playback::Started;
      return true;
    }
  }
  const bool played = BASS_ChannelPlay(stream, FALSE) != 0;
  const int code = BASS_ErrorGetCode();
  Step step(*this, Needs::Current);
  if (!step) return false;
  playing = played;
  if (!playing) {
    errorCode = code;
    return true;
  }
  bool held = false;
  {
    std::lock_guard lock(sync->mutex);
    sync->started = true;
    held = sync->held;
    playback = PlayerModel::Playback::Started;
  }
  if (held) TOLVERA_ChannelPause(stream);
  return true;
}

// Reports the buffered share and starts playback once it exceeds
// StartPercent, until all is buffered, the connection has closed or the
// stream has failed. When the connection closes early, playback starts
// with whatever audio arrived. The library is used in steps between the
// hand-overs and pauses, never across them.
PlayWorker::LoopEnd PlayWorker::Buffer() {
  for (;;) {
    QWORD buffered = 0;
    DWORD Progress = 0;
    {
      Step step(*this, Needs::Current);
      if (!step) return LoopEnd::Aborted;
      QWORD total = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
      auto Len = static_cast<DWORD>(total);
      if (Len == 0xFFFFFFFFu) return Fail();
      buffered = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
      if (buffered == QW_ERROR || Len == 0) return Fail();
      Progress = static_cast<DWORD>(buffered * 100 / QWORD{Len});
    }
    if (Progress > StartPercent && !Play()) return LoopEnd::Aborted;
    if (!ReportBuffering(Progress)) return LoopEnd::Aborted;
    if (Progress >= 100) return LoopEnd::Buffered;
    bool disconnected = false;
    {
      Step step(*this, Needs::Current);
      if (!step) return LoopEnd::Aborted;
      disconnected = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0;
      if (disconnected && !playing && buffered == 0) errorCode = BASS_ErrorGetCode();
    }
    if (disconnected) {
      if (!playing && buffered > 0 && !Play()) return LoopEnd::Aborted;
      return LoopEnd::Disconnected;
    }
    if (!Pause()) return LoopEnd::Aborted;
  }
}

// The stream vanished or gave nothing to play: playback is not running.
PlayWorker::LoopEnd PlayWorker::Fail() {
  errorCode = BASS_ErrorGetCode();
  playing = false;
  return LoopEnd::Failed;
}
