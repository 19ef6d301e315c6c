// SPDX-License-Identifier: GPL-3.0-or-later
// The window's controls of what plays: pause and resume (Ctrl+P, and the
// now-playing line's menu), stop (Ctrl+.), and the volume (Ctrl+Up and
// Ctrl+Down, and the mouse wheel anywhere over the window), in steps of
// VolumeStepPercent. The play requests (PlayRequests) do the work; these
// controls only steer them, and say in the status line what was done:
// "已暂停", "继续播放", "已停止", "音量 N%", or that nothing plays to pause
// or stop.
//
// The volume is the listener's: it is kept in the settings file
// (SettingsFile.h) and streams open with it on the next run, one half when
// it was never set. Every change of the model's volume (also one from the
// desktop's media controls) is written, but only once the changes have
// rested for SaveDelay, so that a storm of wheel events writes the file
// once; a change still waiting is written when the controls go.
//
// The same calls serve the player's D-Bus interface (RemoteControl).
//
// Threads: the UI thread.
#ifndef TOLVERA_APP_WINDOW_LISTENERCONTROLS_H
#define TOLVERA_APP_WINDOW_LISTENERCONTROLS_H

#include <QAction>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class NowPlayingLine;
class PlayRequests;
class PlayerModel;
class QWidget;
class StatusLine;

class ListenerControls : public QObject {
  Q_OBJECT

 public:
  static constexpr int VolumeStepPercent = 5;
  static constexpr std::chrono::milliseconds SaveDelay{1000};

  // The volume kept in the settings file, 0 to 1; one half when none is.
  static float StoredVolume();

  // Adds the actions to window (as shortcuts) and pause and stop to line's
  // menu, and takes the wheel over window and the widgets it has by now;
  // play starts the box's address as a click on "play" does. The controls
  // are a child of window, so they go after window's own members: the
  // window calls WritePendingVolume() while its model still exists, and
  // nothing of the controls touches the model or the requests after it.
  ListenerControls(QWidget& window, PlayerModel& model, PlayRequests& requests,
                   StatusLine& status, NowPlayingLine& line, std::function<void()> play);
  // Writes a volume change still waiting, and stops waiting for one.
  void WritePendingVolume();

  // Each says in the status line what it did, or that it could do nothing.
  void Pause();
  void Resume();
  // Resumes a paused stream, else pauses (Ctrl+P).
  void PauseOrResume();
  // Pauses what plays, resumes what is paused, and otherwise plays the
  // box's address as a click on "play" does.
  void PlayPause();
  void Stop();
  // Clamped to 0..1.
  void SetVolume(float volume);
  // Up (positive) or down by steps of VolumeStepPercent, from the volume
  // rounded to a whole percent.
  void StepVolume(int steps);

  QAction* const PauseAction;
  QAction* const StopAction;
  QAction* const VolumeUpAction;
  QAction* const VolumeDownAction;

 protected:
  // The wheel over the window and over its widgets.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether a stream is on its way or playing, and not held.
  bool Running() const;
  bool Paused() const;
  void Render();
  void SaveVolume();

  PlayerModel& model;
  PlayRequests& requests;
  StatusLine& status;
  std::function<void()> play;
  QTimer saveDelay;
  // Wheel turns smaller than a notch (touchpads), until they add up to one.
  int wheelRemainder = 0;
};

#endif
