// SPDX-License-Identifier: GPL-3.0-or-later
// The player model: what the player is doing, held in one object that the
// window and any other view (a desktop media interface, a recorder) read
// and subscribe to, so that none of them has to guess from the others.
//
// It holds the state of the current play request, the station address of
// that request, and the volume that streams are opened with. A request is
// named by its number, which grows with every click. BeginRequest makes a
// request the current one; a report that names any other request is
// ignored, so a superseded request can never change what the model says.
// Playing and Failed end a request: later reports of it are ignored too,
// so a failed request stays failed.
//
// The phases of a request, in the order they can follow each other:
//   Opening    the request has begun and its open has not returned yet.
//   Buffering  the stream is open; percent is the share of what playback
//              needs that is buffered (for a file of known length, how
//              much of it has arrived). Playback may run already (playback
//              is Started): it starts once more than 10 % is buffered.
//   Playing    buffering is over (playback has what it needs and runs
//              steadily, the whole file has arrived, or the connection
//              closed after audio had arrived) and playback runs. percent keeps the share last seen. The
//              phase does not change after this; the end of a stream
//              that ends by itself shows in the transport (ReportEnded).
//   Failed     the request ended without playback running: its open failed
//              (failedAt is Open), or its stream vanished, gave nothing to
//              play, or refused to play (failedAt is Stream). errorCode is
//              the library's code, 0 when the server sent nothing playable;
//              playback says whether playback had been started before.
// Idle is the phase before the first request.
//
// Besides the phase, the listener steers the current request (Transport):
// Running while it goes its way, Paused while the listener holds it (the
// stream is kept and resumes where it paused), Stopped once the listener
// stopped it or its stream ended on its own after it had played (the
// stream is freed either way; StopCause says which). Each request begins
// Running. A change of the transport changes the phase of no request.
//
// What the stream waits for while it plays (Waiting), as the library's
// wait callback reports it: the percent of the audio it waits for before
// it is heard again after running dry (100 when it does not wait), and
// the attempt at reconnecting under way (0 while connected). Emptied at
// each new request.
//
// What is heard (NowPlaying): the current request's song title, artist,
// station name and playlist name as the library reports them, empty until
// they arrive and emptied at each new request. The song number counts
// every new song: it grows at each request and whenever the title heard
// changes, so a view can tell two songs of the same name apart.
//
// The station's name (Name): decided here, and only here, for every view
// (the now-playing line, the window's tooltip, the media controls, the
// listener's stations). Of the names known for the current request, the
// strongest source wins: the directory's name (given by whoever chose the
// station there, ReportDirectoryName), else the station's own (icy-name,
// or an Ogg stream's name), else the one the playlist that led to it
// gives it (a PLS or M3U entry's title, an HLS master playlist's title),
// else the address itself. A name is plain text, never markup: control
// characters are removed, runs of blanks become one space, and a name
// longer than MaxNameLength characters is cut there, with "…" after it.
// stationNameChanged says when the name or its source changes; a new
// request starts again from its address, and says so before its
// stateChanged.
//
// Presentation: a view that takes a while to carry out a change (the
// window's failure box waits for the user) calls HoldPresentation when it
// starts and ReleasePresentation when it has finished. WhenPresented runs a
// callback once no hold is left, which is how the play worker waits until
// each change it reported has been carried out before it goes on. A hold
// belongs to the current request: a new request drops the holds of the one
// before, so a box left open by a superseded request delays no newer one.
//
// Threads: the UI thread only, signals included. Play workers report
// through the hand-over queue, never from their own threads.
#ifndef TOLVERA_APP_PLAYERMODEL_H
#define TOLVERA_APP_PLAYERMODEL_H

#include <QObject>
#include <QString>

#include "player/NowPlaying.h"
#include <cstdint>
#include <functional>
#include <vector>

class PlayerModel : public QObject {
  Q_OBJECT

 public:
  enum class Phase { Idle, Opening, Buffering, Playing, Failed };
  enum class Playback { NotStarted, Started };
  enum class FailedAt { Nowhere, Open, Stream };
  enum class Transport { Running, Paused, Stopped };
  // Where the station's name comes from, weakest first.
  enum class NameSource { Address, Playlist, Station, Directory };

  struct StationName {
    QString text;  // empty only before the first request
    NameSource source = NameSource::Address;

    bool operator==(const StationName&) const = default;
  };
  static constexpr qsizetype MaxNameLength = 120;

  enum class StopCause { Listener, Ended };

  struct Waiting {
    std::uint32_t percent = 100;
    int reconnectAttempt = 0;
    // The library's count of changes when this was read; a report with a
    // smaller count than the model's is older, and dropped.
    std::uint32_t changes = 0;

    bool operator==(const Waiting&) const = default;
  };

  struct State {
    std::uint64_t request = 0;  // 0 before the first request
    Phase phase = Phase::Idle;
    std::uint32_t percent = 0;
    int errorCode = 0;
    Playback playback = Playback::NotStarted;
    FailedAt failedAt = FailedAt::Nowhere;

    bool operator==(const State&) const = default;
  };

  // volume: what streams are opened with, 0 to 1.
  explicit PlayerModel(float volume, QObject* parent = nullptr);

  const State& Current() const { return state; }
  // The address of the current request; empty before the first.
  const QString& Address() const { return address; }
  float Volume() const { return volume; }
  // The current request's station's name, and where it comes from.
  const StationName& Name() const { return name; }
  Transport CurrentTransport() const { return transport; }
  // Why the transport is Stopped; Listener otherwise.
  StopCause CurrentStopCause() const { return stopCause; }
  const Waiting& CurrentWaiting() const { return streamWaiting; }
  const NowPlaying& Heard() const { return heard; }
  std::uint64_t Song() const { return song; }

  // Makes request the current one, Opening address. Ignored unless request
  // is newer than the current one.
  void BeginRequest(std::uint64_t request, const QString& address);
  // What the current request's stream has buffered, and whether playback
  // has been started.
  void ReportBuffering(std::uint64_t request, std::uint32_t percent,
                       Playback playback);
  void ReportPlaying(std::uint64_t request);
  void ReportFailure(std::uint64_t request, int errorCode, FailedAt where,
                     Playback playback);

  // The directory's name for the station of request; ignored unless
  // request is current, ended or not. An empty name takes it back.
  void ReportDirectoryName(std::uint64_t request, const QString& name);
  // The current request opened a fallback, address, where tried (its first
  // address) did not open: address becomes the model's. Ignored for any
  // other request.
  void ReportFallback(std::uint64_t request, const QString& tried, const QString& address);
  // What the current request's stream says it plays now; ignored for any
  // other request and once the request was stopped.
  void ReportHeard(std::uint64_t request, const NowPlaying& texts);
  // The listener paused, resumed (Running) or stopped the current request.
  void SetTransport(Transport next);
  // What the current request's stream waits for; ignored for any other
  // request, and when older than what the model has.
  void ReportWaiting(std::uint64_t request, const Waiting& now);
  // The current request's stream has played out and ended by itself: the
  // transport becomes Stopped. Ignored for any other request and unless
  // the request is Playing and Running.
  void ReportEnded(std::uint64_t request);

  // Clamped to 0..1; requests begun from now on open their streams with it.
  void SetVolume(float volume);

  // Returns the hold, to be given back to ReleasePresentation.
  std::uint64_t HoldPresentation();
  // Runs the callbacks waiting in WhenPresented once the last hold is gone.
  // A hold of a superseded request is already gone.
  void ReleasePresentation(std::uint64_t hold);
  // Runs presented now if nothing holds the presentation, else once the last
  // hold is released. Callbacks still waiting when the model goes are
  // dropped unrun.
  void WhenPresented(std::function<void()> presented);

 signals:
  void stateChanged(const PlayerModel::State& state);
  void addressChanged(const QString& address);
  // The current request plays playing, a fallback of tried.
  void fellBack(const QString& tried, const QString& playing);
  void volumeChanged(float volume);
  void stationNameChanged(const PlayerModel::StationName& name);
  void transportChanged(PlayerModel::Transport transport);
  void waitingChanged(const PlayerModel::Waiting& waiting);
  // The texts heard, or the song number, changed.
  void heardChanged(const NowPlaying& texts);

 private:
  // True if request is current and has not ended.
  bool Accepts(std::uint64_t request) const;
  void Change(const State& next);
  void RunWaiting();
  // Decides the name anew; true if it changed.
  bool Rename();

  State state;
  QString address;
  QString directoryName;
  StationName name;
  float volume;
  Transport transport = Transport::Running;
  StopCause stopCause = StopCause::Listener;
  Waiting streamWaiting;
  NowPlaying heard;
  std::uint64_t song = 0;
  int holds = 0;
  std::vector<std::function<void()>> waiting;
};

#endif
