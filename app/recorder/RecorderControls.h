// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls for keeping songs: "save this song" (Ctrl+S),
// "record this station" (Ctrl+R), and what becomes of the song running when
// recording stops (finish it, or keep what was recorded). The actions are
// window shortcuts and entries of the now-playing line's menu; the stop
// choice is kept in the listener's settings file across runs.
//
// The controls ask the window, through Sources, for the song heard now and
// the unit heard now; they tell the saver where the next song begins when
// the heard texts change, and show what cannot be done (no song playing)
// in the window's status line, for a moment, as they show what was done: a
// song saved (its file's name, a link to its folder) and recording started
// or stopped. The saver's own failures reach the status line from the
// saver and last until the next try.
//
// Threads: the UI thread.
#ifndef TOLVERA_APP_RECORDER_RECORDERCONTROLS_H
#define TOLVERA_APP_RECORDER_RECORDERCONTROLS_H

#include <QAction>
#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>

#include "recorder/SongSaver.h"

class NowPlayingLine;
class QWidget;
class StatusLine;

class RecorderControls : public QObject {
  Q_OBJECT

 public:
  struct Sources {
    // The song heard now, as the saver names it; nothing without a stream.
    std::function<std::optional<SongSaver::Song>()> playingSong;
    // The body offset of the unit heard now in the newest request's stream.
    std::function<std::optional<std::uint64_t>()> heardUnit;
  };

  // Adds the actions to window (as shortcuts) and to line's menu; status
  // shows what cannot be done. All three outlive the controls (the window
  // owns them, and the controls are its child).
  RecorderControls(QWidget& window, NowPlayingLine& line, StatusLine& status, Sources sources);

  // The saver to steer, once it exists; null while there is none (the
  // audio library could not be initialised), and the actions do nothing.
  void Attach(SongSaver* saver);

  // The heard texts changed: a song being kept ends, and the next begins.
  void HeardChanged();

  // What the actions do, also for the player's D-Bus interface.
  void SaveSong();
  void ToggleRecording();
  // Starts or stops recording unless it is so already.
  void SetRecording(SongSaver::Recording wanted);

  QAction* const SaveSongAction;
  QAction* const RecordAction;
  QAction* FinishAtStopAction = nullptr;
  QAction* PartialAtStopAction = nullptr;

 private:
  static SongSaver::AtStop StopChoice();
  static void SetStopChoice(SongSaver::AtStop atStop);

  NowPlayingLine& line;
  StatusLine& status;
  Sources sources;
  SongSaver* saver = nullptr;
};

#endif
