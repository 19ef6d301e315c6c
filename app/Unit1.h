// SPDX-License-Identifier: GPL-3.0-or-later
// The player's window.
//
// TForm1 is the one window: an edit box with the stream address and a
// "play" button. A click starts a play request (PlayRequests), whose worker
// opens the stream through the audio library, starts playback and reports
// what happens to the player model (PlayerModel). The window renders its
// caption, the failure box of an open that failed, the now-playing line
// above the edit box (NowPlayingLine, from the texts the library reports
// through TextProc) and the words of a failure in the status line under it
// (StatusLine, FailureWords) from the model, and from nothing else; other
// views read the model and subscribe to it as well, such as the desktop's
// media controls (Mpris),
// which the window starts when there is a session bus.
//
// What the player guarantees, and where it is kept:
// - Requests supersede each other, and a new one never waits for an older
//   open. A superseded request changes nothing any more, and never plays;
//   it only frees a stream its open still returns (PlayWorker).
// - No worker uses a stream that has been freed: a new request frees the
//   stream in Channel only after the older workers' library steps have
//   ended (PlayWorker).
// - The worker never touches a widget or the model: every report goes to
//   the UI thread through the hand-over queue (HandOverQueue), and the
//   worker waits until it has been carried out, so captions appear in
//   order and the loop cannot run ahead of the window.
// - Closing the window stops everything promptly, in every phase: no
//   worker starts a step, the steps under way end, BASS_Free aborts every
//   open still blocked, the workers are joined, and the capture buffer is
//   released last (AudioLibrary).
// - The capture buffer keeps only the newest request's blocks: each
//   request passes its number to the download callback (DownloadProc).
// - Ctrl+S ("save this song") keeps the song heard now, from its first
//   unit; Ctrl+R ("record this station") keeps every song until it is
//   toggled off, the station changes or the window closes; both are in the
//   now-playing line's menu too. The saver (SongSaver) does the work off
//   the UI thread; the window tells it where songs begin (the library's
//   title byte of Channel, read through PlayRequests), and shows a failure
//   in the status line, never a box, while playback goes on.
// - Enter in the edit box, or on the button, plays. Ctrl+P pauses and
//   resumes, Ctrl+. stops, Ctrl+Up and Ctrl+Down and the mouse wheel set
//   the volume, which is kept across runs (ListenerControls). Every action
//   of the listener says in the status line what it did: paused, resumed,
//   stopped, the volume, a song saved (a link to its folder), recording
//   started or stopped, a favourite added or removed, a text copied.
//
// Threads: everything in TForm1 runs on the UI thread; DownloadProc runs on
// the library's download threads, one per stream.
#ifndef TOLVERA_APP_UNIT1_H
#define TOLVERA_APP_UNIT1_H

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "bass.h"
#include "desktop/Mpris.h"
#include "play/CaptureBuffer.h"
#include "play/HandOverQueue.h"
#include "play/PlayRequests.h"
#include "player/PlayerModel.h"
#include "recorder/RecorderControls.h"
#include "recorder/SongSaver.h"
#include "window/NowPlayingLine.h"
#include "window/StatusLine.h"

class ListenerControls;
class StationSearch;

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // When the services the window does not need to appear start: the media
  // controls on the session bus, and the library's network part
  // (TOLVERA_NetPrepare), which the first stream would otherwise wait for.
  // With the window, or from the event loop's first turn, so that a
  // program that shows the window before running the loop (Tolvera.cpp)
  // has the window up first.
  enum class ServicesStart { WithWindow, FromEventLoop };

  // Builds the window from its layout and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr,
                  ServicesStart start = ServicesStart::WithWindow);
  // Runs FormDestroy.
  ~TForm1() override;

  QPushButton* Button1;
  QLineEdit* Edit1;
  NowPlayingLine* NowPlayingLabel;
  // Under the edit box: what went wrong, in words (a request that failed,
  // a song that could not be kept), and what just happened, for a moment.
  StatusLine* Status;
  // Keeping songs (RecorderControls): "save this song" (Ctrl+S), "record
  // this station" (Ctrl+R), and what becomes of the song running when
  // recording stops (one of the two is checked).
  RecorderControls* Recorder;
  QAction* SaveSongAction;
  QAction* RecordAction;
  QAction* FinishAtStopAction;
  QAction* PartialAtStopAction;
  // Pause, resume, stop and the volume (ListenerControls).
  ListenerControls* Listener;
  // Suggestions under the edit box and the listener's stations.
  StationSearch* Search;

  // Keeps songs; null when the audio library could not be initialised.
  SongSaver* Saver() const { return saver.get(); }

  // The media controls on the session bus; null without one, and until
  // they have started.
  Mpris* MediaControls() const { return mediaControls.get(); }

  // False when the audio library could not be initialised: the message has
  // been shown, and the program ends without showing the window.
  bool Initialised() const { return initialised; }

  // What the player is doing; lives as long as the window.
  PlayerModel& Model() { return model; }

  // Starts a play request for AURL and returns at once; the request
  // supersedes any request still running and waits for none of them. When
  // AURL does not open, the fallbacks are tried in turn.
  void PlayURL(const QString& AURL, const QStringList& fallbacks = {});
  // What the desktop asks for (a station opened from a file or a link, or
  // by a media-control client): puts address into the edit box and starts
  // it exactly as a click on "play" does. A playlist file's later stations
  // come as fallbacks: when one of them is what opens, the box shows it
  // (unless the listener has typed meanwhile), so that the box holds the
  // station that plays and "play" plays it again.
  void OpenAddress(const QString& address, const QStringList& fallbacks = {});

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void StartServices();
  void Button1Click();
  // Says in the status line what the listener's copy and favourite did.
  void ConfirmActions();

  // The caption, from what the model says now: the phase of the request,
  // then the listener's transport (paused, stopped, or the station ended),
  // then what a playing stream waits for (reconnecting, rebuffering). The
  // one place that sets it, apart from a failed open's box.
  void Render();
  void ShowFailureBox(const PlayerModel::State& failed);
  // Shows a failure's words in the status line, and clears them when a new
  // request begins.
  void SayWhatFailed(const PlayerModel::State& state);

  // The song heard now, as the saver names it; nothing without a stream.
  std::optional<SongSaver::Song> PlayingSong();
  // The body offset of the unit heard now in the newest request's stream.
  std::optional<std::uint64_t> HeardUnit();

  // First of the members, so that it goes last and every report and box
  // still finds it.
  PlayerModel model;
  // Where the workers post their reports.
  HandOverQueue* handOvers;
  std::unique_ptr<PlayRequests> requests;
  // The capture buffer: the blocks downloaded for the newest request, up to
  // CaptureBuffer's bound. Released only after every worker has been joined
  // and the library freed, so no worker or download callback outlives it.
  std::unique_ptr<CaptureBuffer> OutStream;
  bool initialised = false;
  ServicesStart servicesStart;
  // Made after the capture buffer, and gone before it.
  std::unique_ptr<SongSaver> saver;
  // Goes first when the window closes, so that no client steers it then.
  std::unique_ptr<Mpris> mediaControls;

  friend class TForm1Probe;  // lets the tests read the capture buffer
};

// The one window; set while it exists.
extern TForm1* Form1;
// Channel, the newest request's stream, is declared in PlayWorker.h.
// The User-Agent the library sends, as the 8-bit text it takes.
inline constexpr char FAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
static_assert(sizeof FAgent == 50 + 1);
// The default stream address in the edit box.
inline constexpr std::string_view DefaultURL =
    "https://lhttp.qtfm.cn/live/274/64k.mp3";

#endif
