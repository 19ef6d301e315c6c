#include "Unit1.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QMessageBox>
#include <QMetaObject>
#include <QPalette>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

TForm1* Form1 = nullptr;
std::atomic<HSTREAM> Channel{0};

namespace {

constexpr DWORD StreamFlags =
    BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE;
// The pause between two passes of the buffering loop.
constexpr std::chrono::milliseconds PassInterval{25};
constexpr float HalfVolume = 0.5f;
// Playback starts once more than this share (in percent) is buffered.
constexpr DWORD StartPercent = 10;

const QString ProgressPrefix = QStringLiteral("缓冲：");
const QString BufferedFully = QStringLiteral("缓冲：100%");
const QString PlaybackRunning = QStringLiteral("缓冲完成，正在播放。");
const QString Failure = QStringLiteral("出问题：");

}  // namespace

// One play request on a thread of its own. The window owns it and joins it.
//
// A change of the window is posted to the UI thread, and the worker waits
// until the UI thread has carried it out or the worker has been aborted;
// the UI thread carries out no change of an aborted worker. Abort and every
// posted change run on the UI thread, so they never race each other.
class PlayWorker {
 public:
  PlayWorker(TForm1* owner, QString url, std::shared_ptr<PlayWorker> before)
      : form(owner), AURL(std::move(url)), previous(std::move(before)),
        sync(std::make_shared<Sync>()) {}

  void Start() { thread = std::thread([this] { Run(); }); }

  // UI thread. The worker stops at its next step; a hand-over it waits for
  // gives up at once.
  void Abort() {
    std::lock_guard lock(sync->mutex);
    sync->aborted = true;
    sync->changed.notify_all();
  }

  bool Finished() {
    std::lock_guard lock(sync->mutex);
    return sync->finished;
  }

  // Any thread but the worker's own.
  void WaitFinished() {
    std::unique_lock lock(sync->mutex);
    sync->changed.wait(lock, [this] { return sync->finished; });
  }

  void Join() {
    if (thread.joinable()) thread.join();
  }

 private:
  // What the worker and the changes it posts share; the posted changes keep
  // it alive, since one may still be queued when the worker is gone.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    bool aborted = false;
    bool finished = false;
    std::uint64_t completed = 0;  // the last hand-over carried out
  };

  // How the buffering loop ended.
  enum class LoopEnd { Buffered, Disconnected, Failed, Aborted };

  bool Aborted() {
    std::lock_guard lock(sync->mutex);
    return sync->aborted;
  }

  // Waits for the pause between passes; false if aborted meanwhile.
  bool Pause() {
    std::unique_lock lock(sync->mutex);
    return !sync->changed.wait_for(lock, PassInterval,
                                   [this] { return sync->aborted; });
  }

  // Runs change on the UI thread and waits until it has called done (at
  // once for a caption, when dismissed for a box). False if the worker was
  // aborted first. A failure inside change is caught and dropped.
  bool HandOver(std::function<void(std::function<void()> done)> change) {
    std::uint64_t ticket = ++issued;
    std::shared_ptr<Sync> shared = sync;
    auto done = [shared, ticket] {
      std::lock_guard lock(shared->mutex);
      if (shared->completed < ticket) shared->completed = ticket;
      shared->changed.notify_all();
    };
    form->handOvers->Post([shared, change = std::move(change), done] {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->aborted) return;
      }
      try {
        change(done);
      } catch (...) {
        done();
      }
    });
    std::unique_lock lock(sync->mutex);
    sync->changed.wait(lock, [this, ticket] {
      return sync->aborted || sync->completed >= ticket;
    });
    return !sync->aborted;
  }

  // Hands the caption over unless it is the one the window already shows.
  bool SetCaption(const QString& caption) {
    if (caption == lastCaption) return !Aborted();
    lastCaption = caption;
    TForm1* window = form;
    return HandOver([window, caption](const std::function<void()>& done) {
      window->setWindowTitle(caption);
      done();
    });
  }

  bool ShowFailureBox(int code) {
    TForm1* window = form;
    return HandOver([window, code](std::function<void()> done) {
      auto* box = new QMessageBox(QMessageBox::NoIcon, QString::number(code),
                                  Failure, QMessageBox::Ok, window);
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->setWindowModality(Qt::ApplicationModal);
      QObject::connect(box, &QDialog::finished, box,
                       [done = std::move(done)] { done(); });
      box->show();
    });
  }

  // Frees the stream of an aborted request; the next request finds 0.
  void Release() {
    BASS_StreamFree(Channel);
    Channel = 0;
  }

  void Run() {
    if (previous) previous->WaitFinished();
    previous.reset();
    if (!Aborted()) Request();
    std::lock_guard lock(sync->mutex);
    sync->finished = true;
    sync->changed.notify_all();
  }

  void Request() {
    BASS_StreamFree(Channel);
    // The previous stream's callback no longer runs: the buffer is ours.
    if (form->OutStream) form->OutStream->Clear();
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
    Channel = BASS_StreamCreateURL(AURL.utf16(), 0, StreamFlags, DownloadProc,
                                   nullptr);
    if (Aborted()) return Release();
    if (Channel == 0) {
      int code = BASS_ErrorGetCode();
      if (!ShowFailureBox(code)) return Release();
      SetCaption(Failure + QString::number(code));
      return;
    }

    BASS_ChannelSetAttribute(Channel, BASS_ATTRIB_VOL, HalfVolume);
    if (Buffer() == LoopEnd::Aborted) return Release();

    if (!playing) {
      SetCaption(Failure + QString::number(errorCode));
      return;
    }
    if (!SetCaption(BufferedFully)) return Release();
    SetCaption(PlaybackRunning);
  }

  // Starts playback; remembers the library's code when it refuses.
  void Play() {
    playing = BASS_ChannelPlay(Channel, FALSE) != 0;
    if (!playing) errorCode = BASS_ErrorGetCode();
  }

  // Shows the buffered share and starts playback once it exceeds
  // StartPercent, until all is buffered, the connection has closed or the
  // stream has failed. When the connection closes early, playback starts
  // with whatever audio arrived.
  LoopEnd Buffer() {
    for (;;) {
      if (Aborted()) return LoopEnd::Aborted;
      QWORD total = BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_END);
      auto Len = static_cast<DWORD>(total);
      if (Len == 0xFFFFFFFFu) return Fail();
      QWORD buffered = BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_BUFFER);
      if (buffered == QW_ERROR || Len == 0) return Fail();
      auto Progress = static_cast<DWORD>(buffered * 100 / QWORD{Len});
      if (Progress > StartPercent) Play();
      if (!SetCaption(ProgressPrefix + QString::number(Progress) + u'%'))
        return LoopEnd::Aborted;
      if (Progress >= 100) return LoopEnd::Buffered;
      if (BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED) == 0) {
        if (!playing && buffered > 0) Play();
        if (!playing && buffered == 0) errorCode = BASS_ErrorGetCode();
        return LoopEnd::Disconnected;
      }
      if (!Pause()) return LoopEnd::Aborted;
    }
  }

  // The stream vanished or gave nothing to play: playback is not running.
  LoopEnd Fail() {
    errorCode = BASS_ErrorGetCode();
    playing = false;
    return LoopEnd::Failed;
  }

  TForm1* const form;
  const QString AURL;
  std::shared_ptr<PlayWorker> previous;
  std::shared_ptr<Sync> sync;
  std::thread thread;
  // Worker thread only.
  std::uint64_t issued = 0;
  QString lastCaption;
  bool playing = false;
  int errorCode = BASS_OK;
};

void HandOverQueue::Post(std::function<void()> job) {
  // The wake-up is posted under the lock as well: RunNext takes the lock
  // before Qt deletes the wake-up's event, so that deletion is ordered
  // after its allocation here too. RunNext holds the lock only to take a
  // job, and posting never waits for the receiving thread.
  std::lock_guard lock(mutex);
  jobs.push_back(std::move(job));
  QMetaObject::invokeMethod(this, "RunNext", Qt::QueuedConnection);
}

void HandOverQueue::RunNext() {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex);
    if (jobs.empty()) return;
    job = std::move(jobs.front());
    jobs.pop_front();
  }
  job();
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), handOvers(new HandOverQueue(this)) {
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
  connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);

  FormCreate();
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::FormCreate() {
  if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                    QStringLiteral("BASS 音频库初始化错误"), QMessageBox::Ok);
    box.exec();
    return;
  }
  initialised = true;
  BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 6000);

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

  OutStream = std::make_unique<MemoryStream>();
}

void TForm1::FormDestroy() {
  hide();  // closing never looks frozen while a worker winds down
  StopWorkers();
  BASS_Free();
  OutStream.reset();
}

void TForm1::Button1Click() { PlayURL(Edit1->text()); }

void TForm1::PlayURL(const QString& AURL) {
  ReapWorkers();
  std::shared_ptr<PlayWorker> previous;
  for (const auto& worker : workers) worker->Abort();
  if (!workers.empty()) previous = workers.back();
  auto worker = std::make_shared<PlayWorker>(this, AURL, std::move(previous));
  workers.push_back(worker);
  worker->Start();
}

void TForm1::StopWorkers() {
  for (const auto& worker : workers) worker->Abort();
  for (const auto& worker : workers) worker->Join();
  workers.clear();
}

void TForm1::ReapWorkers() {
  std::erase_if(workers, [](const std::shared_ptr<PlayWorker>& worker) {
    if (!worker->Finished()) return false;
    worker->Join();
    return true;
  });
}

void DownloadProc(const void* Buffer, DWORD Length, void* /*User*/) {
  if (Buffer == nullptr || Length == 0) return;
  TForm1* form = Form1;
  if (form == nullptr || !form->OutStream) return;
  try {
    form->OutStream->Write(Buffer, Length);
  } catch (...) {
    // Out of memory: the block is dropped, playback goes on.
  }
}
