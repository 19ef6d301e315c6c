// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/RecorderControls.h"

#include <QActionGroup>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>
#include <QWidget>

#include "window/NowPlayingLine.h"
#include "window/SettingsFile.h"
#include "window/StatusLine.h"

namespace {

// Turns two window actions into calls on a SongSaver, and the saver's signals back into notices
// and the record action's check mark. Attach has to supply the saver first; until then the slots
// return early. Each press asks Sources afresh for the song, so the controls keep no song of their
// own. The stop choice is read from the settings once, in the constructor; after that the checked
// menu entry decides, and choosing an entry writes it back.
const QString StopChoiceKey = QStringLiteral("recording/at-stop");

}  // namespace

RecorderControls::RecorderControls(QWidget& window, NowPlayingLine& menuLine,
                                   StatusLine& statusLine, Sources songSources)
    : QObject(&window), SaveSongAction(new QAction(tr("保存这首歌"), &window)),
      RecordAction(new QAction(tr("录制此电台"), &window)), line(menuLine),
      status(statusLine), sources(std::move(songSources)) {
  SaveSongAction->setObjectName(QStringLiteral("SaveSong"));
  SaveSongAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  RecordAction->setObjectName(QStringLiteral("RecordStation"));
  RecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  RecordAction->setCheckable(true);
  for (QAction* action : {SaveSongAction, RecordAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action);
    menuLine.AddMenuAction(action);
  }
  auto* atStop = new QMenu(tr("停止录制时"), &window);
  atStop->menuAction()->setObjectName(QStringLiteral("AtRecordingStop"));
  FinishAtStopAction = atStop->addAction(tr("录完正在录的歌曲"));
  FinishAtStopAction->setObjectName(QStringLiteral("FinishSongAtStop"));
  PartialAtStopAction = atStop->addAction(tr("只留下已录的部分"));
  PartialAtStopAction->setObjectName(QStringLiteral("KeepPartialAtStop"));
  // The group is exclusive by default, so checking one entry unchecks the other and
  // ToggleRecording needs to look at FinishAtStopAction alone.
  auto* choice = new QActionGroup(atStop);
  for (QAction* action : {FinishAtStopAction, PartialAtStopAction}) {
    action->setCheckable(true);
    choice->addAction(action);
  }
  (StopChoice() == SongSaver::AtStop::KeepPartial ? PartialAtStopAction : FinishAtStopAction)
      ->setChecked(true);
  // triggered comes from the listener's choice and not from setChecked, so restoring the saved
  // choice above writes nothing to the settings.
  connect(FinishAtStopAction, &QAction::triggered, this,
          [] { SetStopChoice(SongSaver::AtStop::FinishSong); });
  connect(PartialAtStopAction, &QAction::triggered, this,
          [] { SetStopChoice(SongSaver::AtStop::KeepPartial); });
  menuLine.AddMenuAction(atStop->menuAction());
  connect(SaveSongAction, &QAction::triggered, this, &RecorderControls::SaveSong);
  connect(RecordAction, &QAction::triggered, this, &RecorderControls::ToggleRecording);
}

void RecorderControls::Attach(SongSaver* attached) {
  saver = attached;
  if (!saver) return;
  connect(saver, &SongSaver::failed, &status, &StatusLine::ShowFailure);
  // The saver's state drives the check mark, also when recording was switched through
  // SetRecording. setChecked does not emit triggered, so this cannot loop back into
  // ToggleRecording.
  connect(saver, &SongSaver::recordingChanged, this, [this](SongSaver::Recording recording) {
    const bool on = recording == SongSaver::Recording::On;
    RecordAction->setChecked(on);
    line.SetMark(on ? NowPlayingLine::Mark::Recording : NowPlayingLine::Mark::None);
    status.ShowNotice(on ? tr("开始录制") : tr("已停止录制"));
  });
  // The file's name, a link to the folder it is in.
  connect(saver, &SongSaver::saved, &status, [this](const QString& path) {
    const QFileInfo file(path);
    // For /m/Tolvera/X/A - B.mp3 the notice shows "A - B.mp3" and links to /m/Tolvera/X.
    status.ShowLinkedNotice(tr("已保存：%1").arg(file.fileName()),
                            QUrl::fromLocalFile(file.absolutePath()));
  });
}

void RecorderControls::SaveSong() {
  if (!saver) return;
  std::optional<SongSaver::Song> song = sources.playingSong();
  if (!song) {
    status.ShowNotice(tr("没有正在播放的歌曲"));
    return;
  }
  // Cleared before Save, so that a failure reported during the call stays visible.
  status.ClearFailure();
  saver->Save(*song);
  // The file is written once the song has ended; saved says so then.
  status.ShowNotice(tr("将保存这首歌：%1").arg(song->title));
}

void RecorderControls::ToggleRecording() {
  if (!saver) return;
  // The saver is asked, not the action: Qt has already flipped the check mark when triggered
  // arrives, and a call from SetRecording flips nothing.
  if (saver->CurrentRecording() == SongSaver::Recording::On) {
    if (FinishAtStopAction->isChecked()) {
      saver->StopRecording(SongSaver::AtStop::FinishSong);
      return;
    }
    saver->StopRecording(SongSaver::AtStop::KeepPartial, sources.heardUnit());
    return;
  }
  std::optional<SongSaver::Song> song = sources.playingSong();
  if (!song) {
    // The press checked the action, and without StartRecording no recordingChanged follows to
    // correct it.
    RecordAction->setChecked(false);
    status.ShowNotice(tr("没有正在播放的歌曲"));
    return;
  }
  status.ClearFailure();
  saver->StartRecording(*song);
}

void RecorderControls::SetRecording(SongSaver::Recording wanted) {
  // This test makes a toggle into a set: wanting On while On returns here, wanting On otherwise
  // toggles once. Starting still needs a playing song.
  if (!saver || saver->CurrentRecording() == wanted) return;
  ToggleRecording();
}

void RecorderControls::HeardChanged() {
  if (!saver || !saver->Busy()) return;
  // Without a song heard now, the saver is not told of a next one.
  if (std::optional<SongSaver::Song> song = sources.playingSong()) saver->NextSong(*song);
}

SongSaver::AtStop RecorderControls::StopChoice() {
  // Anything but "partial", a missing key included, means FinishSong, which is therefore the
  // default.
  return SettingsFile().value(StopChoiceKey).toString() == QLatin1String("partial")
             ? SongSaver::AtStop::KeepPartial
             : SongSaver::AtStop::FinishSong;
}

void RecorderControls::SetStopChoice(SongSaver::AtStop atStop) {
  SettingsFile().setValue(StopChoiceKey, atStop == SongSaver::AtStop::KeepPartial
                                             ? QStringLiteral("partial")
                                             : QStringLiteral("finish"));
}
