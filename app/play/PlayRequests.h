// SPDX-License-Identifier: GPL-3.0-or-later
// The play requests: the workers the player owns, one per click, and how
// they supersede each other and end.
//
// Requests supersede each other, and a new one never waits for an older
// open: BASS_StreamCreateURL may block for the whole network timeout, or
// longer against a server that trickles bytes. Start marks every older
// worker superseded, makes the new request the model's current one and
// starts its worker at once. Workers that have finished are joined on the
// next Start; none is ever joined while it runs, except by Join.
//
// Shutting down takes two calls with BASS_Free between them (see
// AudioLibrary.h): Close lets no worker start a step and waits for the
// steps under way, which are short and never wait for the UI thread; Join
// then waits for the workers, whose opens BASS_Free has aborted.
//
// The listener's controls act on the newest request: Pause holds its
// playback and pauses its stream, Resume plays it on from where it paused,
// Stop supersedes every worker and frees the stream, and SetVolume sets the
// stream's volume and the one later requests open with. Each tells the
// newest worker first and waits until it is out of its steps, so the
// worker never undoes it. They call the library on the UI thread; those
// calls do not wait on the network.
//
// Once the newest request's download has ended, a playout watch
// (PlayoutWatch) looks for its stream to end by itself, and the model's
// transport then becomes Stopped, as after Stop.
//
// Threads: the UI thread only.
#ifndef TOLVERA_APP_PLAYREQUESTS_H
#define TOLVERA_APP_PLAYREQUESTS_H

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "play/PlayWorker.h"
#include "play/PlayoutWatch.h"

class PlayRequests {
 public:
  // model and handOvers outlive this object.
  PlayRequests(PlayerModel& model, HandOverQueue& handOvers);
  // Joins every worker; Close and BASS_Free come first, or this may wait
  // for an open.
  ~PlayRequests();
  PlayRequests(const PlayRequests&) = delete;
  PlayRequests& operator=(const PlayRequests&) = delete;

  // Starts a request for address and returns at once. Its stream's blocks
  // go to capture (null: nowhere), which outlives every worker. When
  // address does not open, the fallbacks are tried in turn (PlayWorker).
  void Start(const QString& address, CaptureBuffer* capture, QStringList fallbacks = {});

  // What each control did. Pause fails when nothing runs or the stream
  // refuses to pause (it then plays on); Resume when there is no paused
  // stream or it cannot play any more.
  enum class Outcome { Done, Failed };
  Outcome Pause();
  Outcome Resume();
  void Stop();
  void SetVolume(float volume);

  // The download of request's stream has ended (the download callback's
  // final call): its stream plays out what it holds and then ends.
  void DownloadEnded(std::uint64_t request);

  // The newest request, while a stream of it is open; nothing when none
  // is, or it has gone. The newest worker is out of its steps when the
  // library is asked, and a stream freed meanwhile only makes the question
  // fail.
  std::optional<std::uint64_t> OpenRequest();
  // Where the unit heard now begins in the newest stream's body
  // (TOLVERA_POS_HEARD_BYTE), and the request it belongs to; nothing as
  // for OpenRequest.
  struct TitleByte {
    std::uint64_t request;
    std::uint64_t byte;
  };
  std::optional<TitleByte> CurrentHeardByte();

  // No worker starts a step after this; returns once none is in one.
  void Close();
  // Waits for every worker to end.
  void Join();

  // True when no worker is running (every request has done all it will).
  bool AllFinished() const;

 private:
  // The newest stream's position in mode, as for CurrentHeardByte.
  std::optional<TitleByte> CurrentByte(DWORD mode);

  // Joins the workers that have finished; never waits for one that runs.
  void Reap();

  PlayerModel& model;
  HandOverQueue& handOvers;
  // Every worker not yet joined, oldest first; the last is the newest.
  std::vector<std::shared_ptr<PlayWorker>> workers;
  // The number of the newest request; each Start counts it up.
  std::uint64_t lastRequest = 0;
  PlayoutWatch playout;
};

#endif
