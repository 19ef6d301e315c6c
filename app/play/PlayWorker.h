// SPDX-License-Identifier: GPL-3.0-or-later
// The play worker: one play request on a thread of its own, and its state
// machine. PlayRequests starts, supersedes, closes and joins the workers.
//
// A worker takes over from the request before it (frees that stream and
// gives the capture buffer to its own request), opens the stream through
// the audio library (trying its fallbacks in turn, a playlist file's later
// stations, while the one before does not open: as the library tries a
// downloaded playlist's entries; the failure reported is the last one's),
// sets its volume, and then runs the buffering loop: it
// reports the buffered share to the player model and starts playback once
// more than 10 % is buffered, until all is buffered, the connection has
// closed or the stream has failed; then it reports playing or the failure,
// and ends.
//
// Its standing says what it may still do. A current worker does its whole
// request. A superseded one (a newer click came) changes nothing any more,
// except that it frees a stream its open returns after all, since no one
// else knows it. A closing one (the window is going away) touches nothing:
// BASS_Free frees every stream. The standing only ever moves forward, and
// only the UI thread moves it.
//
// The worker uses the library and the capture buffer in steps, each
// granted only while the standing allows it. A step never blocks for long:
// it is a few library calls that do not wait on the network, or a change
// of the capture buffer. The open is no step, nor is BASS_ChannelPlay
// (which waits for a sound server that is away), so that a newer request
// and the closing window wait for the older workers' steps to end but
// never for an open or for the sound server. A new request frees the stream in Channel only after the older
// workers' steps have ended, so no worker uses a stream that has been
// freed. Of the workers only the current one writes Channel, and a
// superseded request never starts playback.
//
// A report to the model is posted to the UI thread through the hand-over
// queue, and the worker waits until the UI thread has carried it out and
// the model's views have presented it (a failure box until it is
// dismissed), or until the worker is no longer current; the UI thread
// carries out no report of a worker that is not. So the reports arrive in
// order and the loop never runs ahead of the window.
//
// The listener steers the request through its controls: the volume the
// stream plays at, and whether playback is held (paused). The worker reads
// them in its steps, so once a control is set and WaitOutOfSteps has
// returned, the worker never undoes what the UI thread then does to the
// stream (it starts no held playback and sets no older volume). A worker
// whose playback is held counts its request as playing, for the listener
// to resume with BASS_ChannelPlay.
//
// The worker also names the text and wait callbacks (TextProc, WaitProc)
// of its stream and hands over the texts, and what the stream waits for,
// known at the open; it hands over the latter again with playing.
//
// Threads: the constructor and Supersede, Close, Start, SetVolume,
// HoldPlayback and ReleasePlayback on the UI thread;
// WaitOutOfSteps, Finished and Join on any thread but the worker's own.
#ifndef TOLVERA_APP_PLAYWORKER_H
#define TOLVERA_APP_PLAYWORKER_H

#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "play/CaptureBuffer.h"
#include "play/HandOverQueue.h"
#include "player/PlayerModel.h"
#include "bass.h"

// The newest request's stream, 0 for none; written only by the newest
// request's worker, and cleared when the player shuts down. The stream may
// have been freed by the library already when it ended on its own.
extern std::atomic<HSTREAM> Channel;

class PlayWorker {
 public:
  // Where a worker reports, and what it works with; all of it outlives the
  // worker. capture may be null.
  struct Surroundings {
    PlayerModel* model;
    HandOverQueue* handOvers;
    CaptureBuffer* capture;
  };

  PlayWorker(Surroundings surroundings, QString url, QStringList fallbacks,
             std::uint64_t number, float volume,
             std::vector<std::shared_ptr<PlayWorker>> before);
  PlayWorker(const PlayWorker&) = delete;
  PlayWorker& operator=(const PlayWorker&) = delete;

  void Start();

  // A newer click came; returns at once. A hand-over the worker waits for
  // gives up at once.
  void Supersede();

  // The player shuts down; returns at once. The worker starts no step after
  // this.
  void Close();

  // The listener's controls; WaitOutOfSteps afterwards before using the
  // stream.
  void SetVolume(float volume);
  void HoldPlayback();
  // Lets the worker start playback again; whether it had started it, or
  // would have but for the hold, so that the listener's side starts it.
  bool ReleasePlayback();

  // Waits until the worker is in no step. No step lasts long, a superseded
  // worker starts at most one more (to free a stream it opened) and a
  // closing one none, so this returns soon.
  void WaitOutOfSteps();

  // True once the worker's thread has nothing left to do.
  bool Finished() const;

  void Join();

 private:
  enum class Standing { Current, Superseded, Closing };

  // What the worker, the UI thread and the reports the worker posts share;
  // the posted reports keep it alive, since one may still be queued when
  // the worker is gone.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    Standing standing = Standing::Current;
    int steps = 0;  // steps in progress
    bool finished = false;
    std::uint64_t completed = 0;  // the last hand-over carried out
    float volume = 0;
    bool held = false;     // the listener holds playback
    bool started = false;  // playback started, or held when it would have
  };

  // Which standing a step needs.
  enum class Needs {
    Current,     // the request's own work: Channel, its stream, the capture
    NotClosing,  // freeing a stream that only this worker knows
  };

  class Step;

  // How the buffering loop ended.
  enum class LoopEnd { Buffered, Disconnected, Failed, Aborted };

  void MoveTo(Standing standing);
  bool Current();
  bool Pause();
  bool HandOver(std::function<void(PlayerModel&)> report);
  bool ReportBuffering(std::uint32_t percent);
  bool ReportPlaying();
  bool ReportFailure(int code, PlayerModel::FailedAt where);
  void Run();
  void Request();
  bool TakeOver();
  bool Publish(HSTREAM opened);
  bool Play();
  LoopEnd Buffer();
  LoopEnd Fail();

  const Surroundings surroundings;
  const QString AURL;
  const QStringList fallbacks;
  const std::uint64_t request;
  // The workers of older requests, until this one has taken over.
  std::vector<std::shared_ptr<PlayWorker>> older;
  std::shared_ptr<Sync> sync;
  std::thread thread;
  // Worker thread only.
  HSTREAM stream = 0;
  std::uint64_t issued = 0;
  std::optional<std::uint32_t> lastPercent;  // the share last reported
  PlayerModel::Playback lastPlayback = PlayerModel::Playback::NotStarted;
  bool playing = false;
  PlayerModel::Playback playback = PlayerModel::Playback::NotStarted;
  int errorCode = BASS_OK;
};

#endif
