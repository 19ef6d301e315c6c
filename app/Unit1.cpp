// SPDX-License-Identifier: GPL-3.0-or-later
#include "Unit1.h"

#include "api/tolvera.h"

#include "directory/StationSearch.h"
#include "play/AudioLibrary.h"
#include "play/DownloadProc.h"
#include "play/TextProc.h"
#include "window/FailureWords.h"
#include "window/ListenerControls.h"
#include "StartupMarks.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPalette>
#include <QResizeEvent>
#include <QSize>
#include <QTimer>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

// The original client area, also the least the window may be made.
constexpr QSize DefaultSize(296, 109);

const QString ProgressPrefix = QStringLiteral("缓冲：");
const QString BufferedFully = QStringLiteral("缓冲：100%");
const QString PlaybackRunning = QStringLiteral("缓冲完成，正在播放。");
const QString Failure = QStringLiteral("出问题：");

}  // namespace

TForm1::TForm1(QWidget* parent, ServicesStart start)
    : QWidget(parent), model(ListenerControls::StoredVolume()), handOvers(new HandOverQueue(this)),
      requests(std::make_unique<PlayRequests>(model, *handOvers)), servicesStart(start) {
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
  resize(DefaultSize);
  setMinimumSize(DefaultSize);  // sizeable, but never so small as to clip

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
  // The caption follows every change of what the model says; a failed
  // open's box comes with the phase that says so, once.
  connect(&model, &PlayerModel::stateChanged, this, [this](const PlayerModel::State& state) {
    if (state.phase == PlayerModel::Phase::Failed &&
        state.failedAt == PlayerModel::FailedAt::Open) {
      ShowFailureBox(state);
      return;
    }
    Render();
  });
  connect(&model, &PlayerModel::transportChanged, this, &TForm1::Render);
  connect(&model, &PlayerModel::waitingChanged, this, &TForm1::Render);
  // A later station of a playlist file opened: the box shows it, unless
  // the listener has typed meanwhile.
  connect(&model, &PlayerModel::fellBack, Edit1, [this](const QString& tried, const QString& playing) {
    if (Edit1->text() == tried) Edit1->setText(playing);
  });
  // Suggestions under the edit box, and the listener's stations; a child of
  // the window.
  Search = new StationSearch(*this, *Edit1, model,
                             [this](const QString& address) { OpenAddress(address); },
                             StationDirectory::FromEnvironment(),
                             std::make_unique<StationList>(StationStore()));
  // The button is the default: Enter in the box plays, unless it chooses a
  // station in the popup, which then plays.
  Button1->setDefault(true);
  connect(Edit1, &QLineEdit::returnPressed, this, [this] {
    if (!Search->Completer().popup()->isVisible()) Button1->click();
  });
  // The line shows the song, else the station's name, which the window's
  // tooltip gives always.
  auto showHeard = [this] {
    NowPlayingLabel->SetLine(LineOf(model.Heard(), model.Name().text));
    setToolTip(PlainToolTip(model.Name().text));
  };
  connect(&model, &PlayerModel::heardChanged, this, showHeard);
  connect(&model, &PlayerModel::stationNameChanged, this, showHeard);
  // Between the edit box and the button, as wide as the edit box.
  Status = new StatusLine(this);
  Status->setGeometry(48, 46, 233, 16);
  connect(&model, &PlayerModel::stateChanged, this, &TForm1::SayWhatFailed);
  Recorder = new RecorderControls(*this, *NowPlayingLabel, *Status,
                                  {[this] { return PlayingSong(); }, [this] { return HeardUnit(); }});
  SaveSongAction = Recorder->SaveSongAction;
  RecordAction = Recorder->RecordAction;
  FinishAtStopAction = Recorder->FinishAtStopAction;
  PartialAtStopAction = Recorder->PartialAtStopAction;
  connect(&model, &PlayerModel::heardChanged, Recorder, &RecorderControls::HeardChanged);
  Listener = new ListenerControls(*this, model, *requests, *Status, *NowPlayingLabel,
                                  [this] { Button1->click(); });
  ConfirmActions();
  MarkStartup("widgets");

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
  MarkStartup("audio-library");
  initialised = true;
  ApplyNetworkSettings();

  BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, FAgent);  // the library keeps a copy

  OutStream = std::make_unique<CaptureBuffer>();
  SetDownloadCapture(OutStream.get());
  SetTextReceiver(handOvers, &model);
  SetDownloadEnd([this](std::uint64_t request) {
    handOvers->Post([this, request] { requests->DownloadEnded(request); });
  });
  saver = std::make_unique<SongSaver>(*OutStream);
  Recorder->Attach(saver.get());
  MarkStartup("recorder");

  if (servicesStart == ServicesStart::WithWindow) {
    StartServices();
  } else {
    QTimer::singleShot(0, this, &TForm1::StartServices);
  }
}

void TForm1::StartServices() {
  TOLVERA_NetPrepare();  // a failure shows at the first stream's open
  mediaControls = Mpris::Start(
      {this, Edit1, &model, requests.get(), [this] { Button1->click(); },
       [this](const QString& address) { OpenAddress(address); }});
}

void TForm1::FormDestroy() {
  // While the model still exists: the controls, a child, go only after it.
  Listener->WritePendingVolume();
  mediaControls.reset();
  hide();  // closing never looks frozen while a worker winds down
  StopAudioLibrary(*requests);
  // No download or text callback runs any more: the songs being kept end
  // with what the capture holds, and then the capture buffer can go.
  Recorder->Attach(nullptr);
  saver.reset();
  SetTextReceiver(nullptr, nullptr);
  SetDownloadEnd(nullptr);
  if (OutStream) SetDownloadCapture(nullptr);
  OutStream.reset();
}

void TForm1::Button1Click() { PlayURL(Edit1->text()); }

void TForm1::ConfirmActions() {
  connect(NowPlayingLabel, &NowPlayingLine::copied, Status,
          [this](const QString& text) { Status->ShowNotice(tr("已复制：%1").arg(text)); });
  connect(Search, &StationSearch::favouriteChanged, Status,
          [this](const StationEntry& station, StationSearch::Favourite change) {
            switch (change) {
              case StationSearch::Favourite::Added:
                Status->ShowNotice(tr("已加入收藏：%1").arg(station.name));
                return;
              case StationSearch::Favourite::Removed:
                Status->ShowNotice(tr("已移出收藏：%1").arg(station.name));
                return;
              case StationSearch::Favourite::AlreadyThere:
                Status->ShowNotice(tr("已在收藏中：%1").arg(station.name));
                return;
            }
          });
}

// The original layout at the default size. Grown, the edit box and the
// lines above and below it widen with the window (their text is elided to
// their width, so more of it shows), the button keeps its place under the
// box's middle, and the group stays in the middle of the window's height.
void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const int wider = width() - DefaultSize.width();
  const int lower = (height() - DefaultSize.height()) / 2;
  NowPlayingLabel->setGeometry(48, 4 + lower, 233 + wider, 16);
  Edit1->setGeometry(48, 24 + lower, 233 + wider, 21);
  Status->setGeometry(48, 46 + lower, 233 + wider, 16);
  Button1->setGeometry(88 + wider / 2, 64 + lower, 129, 33);
}

void TForm1::OpenAddress(const QString& address, const QStringList& fallbacks) {
  Edit1->setText(address);
  PlayURL(Edit1->text(), fallbacks);
}

void TForm1::PlayURL(const QString& AURL, const QStringList& fallbacks) {
  // Before the new request empties the capture: the songs kept end there.
  if (saver) saver->Finish();
  requests->Start(AURL, OutStream.get(), fallbacks);
}

void TForm1::Render() {
  const PlayerModel::State& state = model.Current();
  switch (state.phase) {
    case PlayerModel::Phase::Idle:
      return;  // the caption stays what it was
    case PlayerModel::Phase::Failed:
      // A failed open's box sets its caption once it is dismissed.
      if (state.failedAt != PlayerModel::FailedAt::Open)
        setWindowTitle(Failure + QString::number(state.errorCode));
      return;
    default:
      break;
  }
  switch (model.CurrentTransport()) {
    case PlayerModel::Transport::Stopped:
      setWindowTitle(model.CurrentStopCause() == PlayerModel::StopCause::Ended
                         ? tr("电台已结束")
                         : tr("已停止"));
      return;
    case PlayerModel::Transport::Paused:
      setWindowTitle(tr("已暂停"));
      return;
    case PlayerModel::Transport::Running:
      break;
  }
  const PlayerModel::Waiting& waiting = model.CurrentWaiting();
  switch (state.phase) {
    case PlayerModel::Phase::Opening:
      // Nothing is buffered yet. Shown at once, so that no caption of the
      // stream before (which the new request frees first) says it plays.
      setWindowTitle(ProgressPrefix + u'0' + u'%');
      return;
    case PlayerModel::Phase::Buffering:
      setWindowTitle(ProgressPrefix + QString::number(state.percent) + u'%');
      return;
    case PlayerModel::Phase::Playing:
      if (waiting.reconnectAttempt > 0) {
        setWindowTitle(tr("正在重新连接（第 %1 次）").arg(waiting.reconnectAttempt));
        return;
      }
      if (waiting.percent < 100) {
        setWindowTitle(tr("重新缓冲：%1%").arg(waiting.percent));
        return;
      }
      // The fixed pair of captions, once each time playback runs steadily
      // again.
      if (windowTitle() == PlaybackRunning) return;
      setWindowTitle(BufferedFully);
      setWindowTitle(PlaybackRunning);
      return;
    default:
      return;
  }
}

// A failure's words stand beside its box and caption until a new request
// begins.
void TForm1::SayWhatFailed(const PlayerModel::State& state) {
  if (state.phase == PlayerModel::Phase::Failed) {
    Status->ShowFailure(FailureWords(state));
    return;
  }
  if (state.phase == PlayerModel::Phase::Opening) Status->ClearFailure();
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
  const PlayerModel::StationName& name = model.Name();
  QString station = name.text;
  if (name.source == PlayerModel::NameSource::Address)
    station = QUrl(model.Address()).host();
  return SongSaver::Song{*request, texts.titleByte, LineOf(texts, name.text), station,
                         model.Address()};
}

std::optional<std::uint64_t> TForm1::HeardUnit() {
  std::optional<PlayRequests::TitleByte> unit = requests->CurrentHeardByte();
  if (!unit || unit->request != model.Current().request) return std::nullopt;
  return unit->byte;
}
