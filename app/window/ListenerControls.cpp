// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/ListenerControls.h"

#include <QKeySequence>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "play/PlayRequests.h"
#include "player/PlayerModel.h"
#include "window/NowPlayingLine.h"
#include "window/SettingsFile.h"
#include "window/StatusLine.h"

namespace {

// Steers playback and volume from shortcuts, menu entries, the wheel and direct calls. A call
// checks the model's phase and transport, asks the play requests to act, and then puts a notice in
// the status line. The model's signals come back separately: transport and state changes redraw
// the pause action's text, and volume changes start the timer that saves the volume.
// WritePendingVolume has to run while the model still exists, since saving reads the volume from
// it.
const QString VolumeKey = QStringLiteral("playback/volume");
constexpr float DefaultVolume = 0.5f;
// One notch of a mouse wheel, in eighths of a degree.
constexpr int WheelNotch = 120;

// Rounds instead of truncating: 0.35f lies just below 0.35, so truncation would give 34, and the
// next step up would land on 39 instead of 40.
int PercentOf(float volume) { return int(std::lround(double(volume) * 100.0)); }

}  // namespace

float ListenerControls::StoredVolume() {
  bool number = false;
  const double stored = SettingsFile().value(VolumeKey).toDouble(&number);
  // A missing key or a text that is no number fails the conversion, while "nan" or "inf" can pass
  // it, and clamp would let a NaN through. A finite value out of range is kept but bounded, so 3
  // becomes 1.
  if (!number || !std::isfinite(stored)) return DefaultVolume;
  return float(std::clamp(stored, 0.0, 1.0));
}

ListenerControls::ListenerControls(QWidget& window, PlayerModel& playerModel,
                                   PlayRequests& playRequests, StatusLine& statusLine,
                                   NowPlayingLine& line, std::function<void()> playBox)
    : QObject(&window), PauseAction(new QAction(tr("暂停"), &window)),
      StopAction(new QAction(tr("停止"), &window)),
      VolumeUpAction(new QAction(tr("音量加大"), &window)),
      VolumeDownAction(new QAction(tr("音量减小"), &window)), model(playerModel),
      requests(playRequests), status(statusLine), play(std::move(playBox)) {
  PauseAction->setObjectName(QStringLiteral("PauseOrResume"));
  PauseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  StopAction->setObjectName(QStringLiteral("Stop"));
  StopAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  VolumeUpAction->setObjectName(QStringLiteral("VolumeUp"));
  VolumeUpAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Up));
  VolumeDownAction->setObjectName(QStringLiteral("VolumeDown"));
  VolumeDownAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Down));
  // A shortcut works only once its action belongs to a widget; being the window's child object is
  // not enough.
  for (QAction* action : {PauseAction, StopAction, VolumeUpAction, VolumeDownAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action);
  }
  line.AddMenuAction(PauseAction);
  line.AddMenuAction(StopAction);
  connect(PauseAction, &QAction::triggered, this, &ListenerControls::PauseOrResume);
  connect(StopAction, &QAction::triggered, this, &ListenerControls::Stop);
  connect(VolumeUpAction, &QAction::triggered, this, [this] { StepVolume(1); });
  connect(VolumeDownAction, &QAction::triggered, this, [this] { StepVolume(-1); });
  // Paused() reads both the transport and the phase, so a change of either can alter the action's
  // text.
  connect(&model, &PlayerModel::transportChanged, this, &ListenerControls::Render);
  connect(&model, &PlayerModel::stateChanged, this, &ListenerControls::Render);

  saveDelay.setSingleShot(true);
  saveDelay.setInterval(SaveDelay);
  connect(&saveDelay, &QTimer::timeout, this, &ListenerControls::SaveVolume);
  // start() on a running timer begins the wait again: changes at 0, 400 and 800 ms are written
  // once, at 1800 ms.
  connect(&model, &PlayerModel::volumeChanged, &saveDelay, qOverload<>(&QTimer::start));
  // Over the window and each of its widgets (none of which scrolls), taken
  // where it lands: Qt passes a wheel event on to the parents only when the
  // window system sent it.
  window.installEventFilter(this);
  for (QWidget* child : window.findChildren<QWidget*>()) child->installEventFilter(this);
  Render();
}

void ListenerControls::WritePendingVolume() {
  // An active timer means a change not yet written. It is saved before the connections go, and
  // both receivers need their own disconnect: with saveDelay still connected, a later volume
  // change would start the timer again.
  if (saveDelay.isActive()) SaveVolume();
  disconnect(&model, nullptr, this, nullptr);
  disconnect(&model, nullptr, &saveDelay, nullptr);
}

bool ListenerControls::Running() const {
  const PlayerModel::Phase phase = model.Current().phase;
  return phase != PlayerModel::Phase::Idle && phase != PlayerModel::Phase::Failed &&
         model.CurrentTransport() == PlayerModel::Transport::Running;
}

bool ListenerControls::Paused() const {
  // A failure outweighs a transport still marked paused, so PlayPause then starts the address anew
  // instead of resuming a dead stream.
  return model.Current().phase != PlayerModel::Phase::Failed &&
         model.CurrentTransport() == PlayerModel::Transport::Paused;
}

void ListenerControls::Pause() {
  if (!Running()) {
    status.ShowNotice(tr("没有正在播放的电台"));
    return;
  }
  if (requests.Pause() != PlayRequests::Outcome::Done) {
    status.ShowNotice(tr("无法暂停这个电台"));
    return;
  }
  status.ShowNotice(tr("已暂停"));
}

void ListenerControls::Resume() {
  if (!Paused()) {
    status.ShowNotice(tr("没有暂停的电台"));
    return;
  }
  // A stream that cannot play on from where it paused starts anew, live.
  if (requests.Resume() != PlayRequests::Outcome::Done) play();
  status.ShowNotice(tr("继续播放"));
}

void ListenerControls::PauseOrResume() {
  if (Paused()) {
    Resume();
    return;
  }
  // With nothing running, Pause() only shows its notice; unlike PlayPause, this never starts a
  // station.
  Pause();
}

void ListenerControls::PlayPause() {
  if (Paused()) {
    Resume();
    return;
  }
  if (Running()) {
    Pause();
    return;
  }
  play();
}

void ListenerControls::Stop() {
  // The phase is not looked at, so a failed request can still be stopped while its transport is
  // not Stopped.
  if (model.Current().request == 0 ||
      model.CurrentTransport() == PlayerModel::Transport::Stopped) {
    status.ShowNotice(tr("没有正在播放的电台"));
    return;
  }
  requests.Stop();
  status.ShowNotice(tr("已停止"));
}

void ListenerControls::SetVolume(float volume) {
  // NaN compares false both ways: taken as silence rather than passed on.
  const float bounded = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;
  requests.SetVolume(bounded);
  // Reads the volume back from the model, so the notice shows what the model holds rather than
  // what was asked for.
  status.ShowNotice(tr("音量 %1%").arg(PercentOf(model.Volume())));
}

void ListenerControls::StepVolume(int steps) {
  // Counts in whole percents, so float errors do not add up over many steps: 0.53 and one step
  // give 58, and 95 with three steps stops at 100.
  const int percent =
      std::clamp(PercentOf(model.Volume()) + steps * VolumeStepPercent, 0, 100);
  SetVolume(float(percent) / 100.0f);
}

bool ListenerControls::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
  const auto* wheel = static_cast<QWheelEvent*>(event);
  wheelRemainder += wheel->angleDelta().y();
  // Division and remainder both truncate toward zero, so either direction works alike: three turns
  // of 50 make one notch and leave 30, and -150 gives -1 and leaves -30.
  const int notches = wheelRemainder / WheelNotch;
  wheelRemainder %= WheelNotch;
  if (notches != 0) StepVolume(notches);
  // Swallowed even below a notch, so that the widget does not also act on a turn already counted
  // in wheelRemainder.
  return true;
}

void ListenerControls::Render() {
  PauseAction->setText(Paused() ? tr("继续") : tr("暂停"));
}

void ListenerControls::SaveVolume() {
  // Needed when WritePendingVolume calls this directly: a timer left running would fire later and
  // read the model again.
  saveDelay.stop();
  // Rounded to six places, so that the file says 0.55 rather than the
  // float's 0.550000011920929.
  SettingsFile().setValue(VolumeKey, std::round(double(model.Volume()) * 1e6) / 1e6);
}
