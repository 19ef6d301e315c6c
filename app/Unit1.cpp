#include "Unit1.h"

#include "directory/StationSearch.h"
#include "play/AudioLibrary.h"
#include "play/DownloadProc.h"
#include "play/TextProc.h"
#include "window/FailureWords.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPalette>
#include <QUrl>

TForm1* Form1 = nullptr;

namespace {

constexpr float HalfVolume = 0.5f;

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

  BASS_SetConfigPtr(BASS_CONFIG_NET_AGENT, FAgent);  // the library keeps a copy

  OutStream = std::make_unique<CaptureBuffer>();
  SetDownloadCapture(OutStream.get());
  SetTextReceiver(handOvers, &model);
  SetDownloadEnd([this](std::uint64_t request) {
    handOvers->Post([this, request] { requests->DownloadEnded(request); });
  });
  saver = std::make_unique<SongSaver>(*OutStream);
  Recorder->Attach(saver.get());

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
  Recorder->Attach(nullptr);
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
