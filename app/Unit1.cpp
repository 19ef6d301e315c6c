#include "Unit1.h"

#include "AudioLibrary.h"
#include "MemoryStream.h"
#include "directory/StationSearch.h"
#include "TextProc.h"

#include <QActionGroup>
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QSettings>
#include <QUrl>
#include <array>
#include <cstdint>

TForm1* Form1 = nullptr;

namespace {

constexpr float HalfVolume = 0.5f;

// The listener's choices: $XDG_CONFIG_HOME/tolvera/tolvera.ini.
QSettings SettingsFile() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tolvera"),
                   QStringLiteral("tolvera"));
}
const QString StopChoiceKey = QStringLiteral("recording/at-stop");

const QString ProgressPrefix = QStringLiteral("缓冲：");
const QString BufferedFully = QStringLiteral("缓冲：100%");
const QString PlaybackRunning = QStringLiteral("缓冲完成，正在播放。");
const QString Failure = QStringLiteral("出问题：");

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), model(HalfVolume), handOvers(new HandOverQueue(this)),
      requests(std::make_unique<PlayRequests>(model, *handOvers)) {
  Form1 = this;
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Form1"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"),
                    QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                        .family()});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);
  resize(296, 109);

  // Created in tab order: the button first, the edit box second.
  Button1 = new QPushButton(QStringLiteral("play"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(88, 64, 129, 33);
  Edit1 = new QLineEdit(QString::fromUtf8(DefaultURL.data(),
                                          qsizetype(DefaultURL.size())),
                        this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(48, 24, 233, 21);
  setTabOrder(Button1, Edit1);
  // In the free band above the edit box, as wide as it; it takes no focus.
  NowPlayingLabel = new NowPlayingLine(this);
  NowPlayingLabel->setGeometry(48, 4, 233, 16);
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(&model, &PlayerModel::stateChanged, this, &TForm1::Render);
  // Suggestions under the edit box, and the listener's stations; a child of
  // the window.
  new StationSearch(*this, *Edit1, model,
                    [this](const QString& address) { OpenAddress(address); },
                    StationDirectory::FromEnvironment(),
                    std::make_unique<StationList>(StationStore()));
  connect(&model, &PlayerModel::heardChanged, NowPlayingLabel,
          [this](const NowPlaying& texts) { NowPlayingLabel->SetLine(LineOf(texts)); });
  // Between the edit box and the button: failures of keeping songs.
  SongStatus = new QLabel(this);
  SongStatus->setObjectName(QStringLiteral("SongStatus"));
  SongStatus->setTextFormat(Qt::PlainText);
  SongStatus->setFocusPolicy(Qt::NoFocus);
  SongStatus->setGeometry(48, 46, 233, 16);
  SaveSongAction = new QAction(tr("保存这首歌"), this);
  SaveSongAction->setObjectName(QStringLiteral("SaveSong"));
  SaveSongAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  RecordAction = new QAction(tr("录制此电台"), this);
  RecordAction->setObjectName(QStringLiteral("RecordStation"));
  RecordAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  RecordAction->setCheckable(true);
  for (QAction* action : {SaveSongAction, RecordAction}) {
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    NowPlayingLabel->AddMenuAction(action);
  }
  auto* atStop = new QMenu(tr("停止录制时"), this);
  atStop->menuAction()->setObjectName(QStringLiteral("AtRecordingStop"));
  FinishAtStopAction = atStop->addAction(tr("录完正在录的歌曲"));
  FinishAtStopAction->setObjectName(QStringLiteral("FinishSongAtStop"));
  PartialAtStopAction = atStop->addAction(tr("只留下已录的部分"));
  PartialAtStopAction->setObjectName(QStringLiteral("KeepPartialAtStop"));
  auto* choice = new QActionGroup(atStop);
  for (QAction* action : {FinishAtStopAction, PartialAtStopAction}) {
    action->setCheckable(true);
    choice->addAction(action);
  }
  (StopChoice() == SongSaver::AtStop::KeepPartial ? PartialAtStopAction : FinishAtStopAction)
      ->setChecked(true);
  connect(FinishAtStopAction, &QAction::triggered, this,
          [this] { SetStopChoice(SongSaver::AtStop::FinishSong); });
  connect(PartialAtStopAction, &QAction::triggered, this,
          [this] { SetStopChoice(SongSaver::AtStop::KeepPartial); });
  NowPlayingLabel->AddMenuAction(atStop->menuAction());
  connect(SaveSongAction, &QAction::triggered, this, &TForm1::SaveSong);
  connect(RecordAction, &QAction::triggered, this, &TForm1::ToggleRecording);
  connect(&model, &PlayerModel::heardChanged, this, &TForm1::HeardChanged);

  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate() {
  if (!StartAudioLibrary()) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("BASS 音频库初始化错误"), QMessageBox::Ok);
    box.exec();
    return;
  }
  initialised = true;
  ApplyNetworkSettings();

  // The agent text as 8-bit text: the low byte of each UTF-16LE code unit.
  std::array<unsigned char, 100> pbyte{};
  for (std::size_t i = 0; i < FAgent.size() && 2 * i + 1 < pbyte.size(); ++i) {
    pbyte[2 * i] = static_cast<unsigned char>(FAgent[i] & 0xFF);
    pbyte[2 * i + 1] = static_cast<unsigned char>(FAgent[i] >> 8);
  }
  std::array<unsigned char, pbyte.size() / 2> result_byte{};
  std::size_t Idx = 0;
  for (std::size_t i = 0; i < pbyte.size(); ++i) {
    if (i % 2 == 0) result_byte[Idx++] = pbyte[i];
  }
  {
    MemoryStream MS;
    MS.Write(result_byte.data(), result_byte.size());
    const unsigned char zero = 0;
    MS.Write(&zero, 1);
    MS.SetPosition(0);
    BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, MS.Memory());
  }  // the library has taken its own copy

  OutStream = std::make_unique<CaptureBuffer>();
  SetDownloadCapture(OutStream.get());
  SetTextReceiver(handOvers, &model);
  SetDownloadEnd([this](std::uint64_t request) {
    handOvers->Post([this, request] { requests->DownloadEnded(request); });
  });
  saver = std::make_unique<SongSaver>(*OutStream);
  connect(saver.get(), &SongSaver::failed, SongStatus, &QLabel::setText);
  connect(saver.get(), &SongSaver::recordingChanged, this,
          [this](SongSaver::Recording recording) {
            const bool on = recording == SongSaver::Recording::On;
            RecordAction->setChecked(on);
            NowPlayingLabel->SetMark(on ? NowPlayingLine::Mark::Recording
                                        : NowPlayingLine::Mark::None);
          });

  mediaControls = Mpris::Start(
      {this, Edit1, &model, requests.get(), [this] { Button1->click(); },
       [this](const QString& address) { OpenAddress(address); }});
}

void TForm1::FormDestroy() {
  mediaControls.reset();
  hide();  // closing never looks frozen while a worker winds down
  StopAudioLibrary(*requests);
  // No download or text callback runs any more: the songs being kept end
  // with what the capture holds, and then the capture buffer can go.
  saver.reset();
  SetTextReceiver(nullptr, nullptr);
  SetDownloadEnd(nullptr);
  if (OutStream) SetDownloadCapture(nullptr);
  OutStream.reset();
}

void TForm1::Button1Click() { PlayURL(Edit1->text()); }

void TForm1::OpenAddress(const QString& address) {
  Edit1->setText(address);
  Button1Click();
}

void TForm1::PlayURL(const QString& AURL) {
  // Before the new request empties the capture: the songs kept end there.
  if (saver) saver->Finish();
  requests->Start(AURL, OutStream.get());
}

void TForm1::Render(const PlayerModel::State& state) {
  switch (state.phase) {
    case PlayerModel::Phase::Idle:
      return;  // the caption stays what it was
    case PlayerModel::Phase::Opening:
      // Nothing is buffered yet. Shown at once, so that no caption of the
      // stream before (which the new request frees first) says it plays.
      setWindowTitle(ProgressPrefix + u'0' + u'%');
      return;
    case PlayerModel::Phase::Buffering:
      setWindowTitle(ProgressPrefix + QString::number(state.percent) + u'%');
      return;
    case PlayerModel::Phase::Playing:
      // The fixed pair of captions; Qt changes nothing when the first is
      // shown already.
      setWindowTitle(BufferedFully);
      setWindowTitle(PlaybackRunning);
      return;
    case PlayerModel::Phase::Failed:
      if (state.failedAt == PlayerModel::FailedAt::Open) {
        ShowFailureBox(state);
        return;
      }
      setWindowTitle(Failure + QString::number(state.errorCode));
      return;
  }
}

// The box first; the caption once it is dismissed, unless a newer request
// has begun meanwhile. The model's presentation is held until then, so the
// worker waits for the box as it did for every caption.
void TForm1::ShowFailureBox(const PlayerModel::State& failed) {
  auto* box = new QMessageBox(QMessageBox::NoIcon,
                              QString::number(failed.errorCode), Failure,
                              QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::ApplicationModal);
  std::uint64_t hold = model.HoldPresentation();
  // The model as the context: a box destroyed with the window reaches
  // neither the window nor the model.
  connect(box, &QDialog::finished, &model, [this, failed, hold] {
    if (model.Current() == failed)
      setWindowTitle(Failure + QString::number(failed.errorCode));
    model.ReleasePresentation(hold);
  });
  box->show();
}

std::optional<SongSaver::Song> TForm1::PlayingSong() {
  std::optional<std::uint64_t> request = requests->OpenRequest();
  if (!request || *request != model.Current().request) return std::nullopt;
  // The song begins where the texts heard say, read with them: a title
  // byte asked for now may already be the next song's.
  const NowPlaying& texts = model.Heard();
  QString station = texts.station;
  if (station.isEmpty()) station = QUrl(model.Address()).host();
  return SongSaver::Song{*request, texts.titleByte, LineOf(texts), station,
                         model.Address()};
}

void TForm1::SaveSong() {
  if (!saver) return;
  std::optional<SongSaver::Song> song = PlayingSong();
  if (!song) {
    SongStatus->setText(tr("没有正在播放的歌曲"));
    return;
  }
  SongStatus->clear();
  saver->Save(*song);
}

void TForm1::ToggleRecording() {
  if (!saver) return;
  if (saver->CurrentRecording() == SongSaver::Recording::On) {
    if (FinishAtStopAction->isChecked()) {
      saver->StopRecording(SongSaver::AtStop::FinishSong);
      return;
    }
    std::optional<std::uint64_t> heard;
    std::optional<PlayRequests::TitleByte> unit = requests->CurrentHeardByte();
    if (unit && unit->request == model.Current().request) heard = unit->byte;
    saver->StopRecording(SongSaver::AtStop::KeepPartial, heard);
    return;
  }
  std::optional<SongSaver::Song> song = PlayingSong();
  if (!song) {
    RecordAction->setChecked(false);
    SongStatus->setText(tr("没有正在播放的歌曲"));
    return;
  }
  SongStatus->clear();
  saver->StartRecording(*song);
}

SongSaver::AtStop TForm1::StopChoice() const {
  return SettingsFile().value(StopChoiceKey).toString() == QLatin1String("partial")
             ? SongSaver::AtStop::KeepPartial
             : SongSaver::AtStop::FinishSong;
}

void TForm1::SetStopChoice(SongSaver::AtStop atStop) {
  SettingsFile().setValue(StopChoiceKey, atStop == SongSaver::AtStop::KeepPartial
                                             ? QStringLiteral("partial")
                                             : QStringLiteral("finish"));
}

void TForm1::HeardChanged() {
  if (!saver || !saver->Busy()) return;
  if (std::optional<SongSaver::Song> song = PlayingSong()) saver->NextSong(*song);
}
