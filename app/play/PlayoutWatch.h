// SPDX-License-Identifier: GPL-3.0-or-later
// The playout watch: notices when the newest request's stream has ended
// by itself, and tells the player model (PlayerModel::ReportEnded).
//
// A stream ends by itself only after its download has ended for good: a
// file or an HLS playlist that was played to its end, a station that
// closed and that the library gave up reconnecting to, data the decoder
// found broken. The library then plays what it still holds (for a file
// downloaded faster than it plays, that may be minutes) and frees the
// stream, as it was opened with BASS_STREAM_AUTOFREE. So the watch starts
// when it is told that a request's download has ended, and from then on
// asks the library four times a second whether the stream in Channel
// still plays; the first time it does not, it reports the end and stops
// asking. A station whose download goes on is never asked about.
//
// It asks only while the request is the model's current one, Playing (its
// worker has started playback and has nothing left to do) and Running: a
// paused stream is not playing either, but has not ended. It gives up once
// the request is superseded, has failed or was stopped.
//
// Threads: the UI thread only; it calls the library there, with calls that
// do not wait on the network.
#ifndef TOLVERA_APP_PLAYOUTWATCH_H
#define TOLVERA_APP_PLAYOUTWATCH_H

#include <QTimer>
#include <cstdint>

#include "player/PlayerModel.h"

class PlayoutWatch {
 public:
  // model outlives the watch.
  explicit PlayoutWatch(PlayerModel& model);
  PlayoutWatch(const PlayoutWatch&) = delete;
  PlayoutWatch& operator=(const PlayoutWatch&) = delete;

  // The download of request has ended; it is watched from now on unless it
  // is not the model's current request.
  void DownloadEnded(std::uint64_t request);

 private:
  void Look();

  PlayerModel& model;
  QTimer timer;
  std::uint64_t watched = 0;
};

#endif
