#include "Unit1.h"

#include "MemoryStream.h"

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
// The pause between two passes of the buffering loop; once playback runs,
// the caption needs updating less often and the loop wakes only four
// times a second (a station without a burst may never fill the buffer).
constexpr std::chrono::milliseconds PassInterval{25};
constexpr std::chrono::milliseconds PlayingPassInterval{250};
constexpr float HalfVolume = 0.5f;
// Playback starts once more than this share (in percent) is buffered.
constexpr DWORD StartPercent = 10;

const QString ProgressPrefix = QStringLiteral("缓冲：");
const QString BufferedFully = QStringLiteral("缓冲：100%");
const QString PlaybackRunning = QStringLiteral("缓冲完成，正在播放。");
const QString Failure = QStringLiteral("出问题：");

// A request's number travels through the library as the download
// callback's user pointer.
void* UserOf(std::uint64_t request) {
  static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t));
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(request));
}

std::uint64_t RequestOf(void* user) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user));
}

}  // namespace

// One play request on a thread of its own. The window owns it and joins it.
//
// Its standing says what it may still do. A current worker does its whole
// request. A superseded one (a newer click came) changes nothing any more,
// except that it frees a stream its open returns after all. A closing one
// (the window is going away) touches nothing: BASS_Free frees every stream.
// The standing only ever moves forward, and only the UI thread moves it.
//
// The worker uses the library and the capture buffer in steps (Step below),
// each granted only while the standing allows it. A step never blocks for
// long: it is a few library calls that do not wait on the network, or a
// change of the capture buffer. The open is no step, so that a newer
// request and the closing window wait for the older workers' steps to end
// but never for an open.
//
// A change of the window is posted to the UI thread, and the worker waits
// until the UI thread has carried it out or the worker is no longer
// current; the UI thread carries out no change of a worker that is not.
class PlayWorker {
 public:
  PlayWorker(TForm1* owner, QString url, std::uint64_t number,
             std::vector<std::shared_ptr<PlayWorker>> before)
      : form(owner), AURL(std::move(url)), request(number),
        older(std::move(before)), sync(std::make_shared<Sync>()) {}

  void Start() { thread = std::thread([this] { Run(); }); }

  // UI thread, on a newer click; returns at once. A hand-over the worker
  // waits for gives up at once.
  void Supersede() { MoveTo(Standing::Superseded); }

  // UI thread, when the window closes; returns at once. The worker starts
  // no step after this.
  void Close() { MoveTo(Standing::Closing); }

  // Any thread but the worker's own: waits until the worker is in no step.
  // No step lasts long, a superseded worker starts at most one more (to
  // free a stream it opened) and a closing one none, so this returns soon.
  void WaitOutOfSteps() {
    std::unique_lock lock(sync->mutex);
    sync->changed.wait(lock, [this] { return sync->steps == 0; });
  }

  bool Finished() {
    std::lock_guard lock(sync->mutex);
    return sync->finished;
  }

  void Join() {
    if (thread.joinable()) thread.join();
  }

 private:
  enum class Standing { Current, Superseded, Closing };

  // What the worker, the UI thread and the changes the worker posts share;
  // the posted changes keep it alive, since one may still be queued when
  // the worker is gone.
  struct Sync {
    std::mutex mutex;
    std::condition_variable changed;
    Standing standing = Standing::Current;
    int steps = 0;  // steps in progress
    bool finished = false;
    std::uint64_t completed = 0;  // the last hand-over carried out
  };

  // Which standing a step needs.
  enum class Needs {
    Current,     // the request's own work: Channel, its stream, the capture
    NotClosing,  // freeing a stream that only this worker knows
  };

  // One step: granted if the standing allows it, and counted while it lasts.
  class Step {
   public:
    Step(PlayWorker& worker, Needs needs) : sync(*worker.sync) {
      std::lock_guard lock(sync.mutex);
      granted = sync.standing == Standing::Current ||
                (needs == Needs::NotClosing &&
                 sync.standing == Standing::Superseded);
      if (granted) ++sync.steps;
    }
    ~Step() {
      if (!granted) return;
      std::lock_guard lock(sync.mutex);
      --sync.steps;
      sync.changed.notify_all();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

    explicit operator bool() const { return granted; }

   private:
    Sync& sync;
    bool granted = false;
  };

  // How the buffering loop ended.
  enum class LoopEnd { Buffered, Disconnected, Failed, Aborted };

  void MoveTo(Standing standing) {
    std::lock_guard lock(sync->mutex);
    if (sync->standing < standing) sync->standing = standing;
    sync->changed.notify_all();
  }

  bool Current() {
    std::lock_guard lock(sync->mutex);
    return sync->standing == Standing::Current;
  }

  // Waits for the pause between passes; false if no longer current.
  bool Pause() {
    std::unique_lock lock(sync->mutex);
    return !sync->changed.wait_for(lock, playing ? PlayingPassInterval : PassInterval, [this] {
      return sync->standing != Standing::Current;
    });
  }

  // Runs change on the UI thread and waits until it has called done (at
  // once for a caption, when dismissed for a box). False if the worker was
  // no longer current first. A failure inside change is caught and dropped.
  bool HandOver(std::function<void(std::function<void()> done)> change) {
    if (!Current()) return false;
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
        if (shared->standing != Standing::Current) return;
      }
      try {
        change(done);
      } catch (...) {
        done();
      }
    });
    std::unique_lock lock(sync->mutex);
    sync->changed.wait(lock, [this, ticket] {
      return sync->standing != Standing::Current || sync->completed >= ticket;
    });
    return sync->standing == Standing::Current;
  }

  // Hands the caption over unless it is the one the window already shows.
  bool SetCaption(const QString& caption) {
    if (caption == lastCaption) return Current();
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

  void Run() {
    Request();
    std::lock_guard lock(sync->mutex);
    sync->finished = true;
    sync->changed.notify_all();
  }

  void Request() {
    if (!TakeOver() || !Current()) return;
    // Not a step: the open may block for long, and nothing waits for it. An
    // open that starts after BASS_Free fails at once with BASS_ERROR_INIT.
    HSTREAM opened = BASS_StreamCreateURL(AURL.utf16(), 0, StreamFlags,
                                          DownloadProc, UserOf(request));
    int code = opened == 0 ? BASS_ErrorGetCode() : BASS_OK;
    if (!Publish(opened)) return;
    if (stream == 0) {
      if (!ShowFailureBox(code)) return;
      SetCaption(Failure + QString::number(code));
      return;
    }

    {
      Step step(*this, Needs::Current);
      if (!step) return;
      BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, HalfVolume);
    }
    if (Buffer() == LoopEnd::Aborted) return;

    if (!playing) {
      SetCaption(Failure + QString::number(errorCode));
      return;
    }
    if (!SetCaption(BufferedFully)) return;
    SetCaption(PlaybackRunning);
  }

  // Frees the previous request's stream and empties the capture buffer for
  // this request. The older workers' steps end first, so none of them still
  // uses the stream freed here; their opens are no steps and delay nothing.
  // False if the worker is no longer current.
  bool TakeOver() {
    for (const auto& worker : older) worker->WaitOutOfSteps();
    older.clear();
    Step step(*this, Needs::Current);
    if (!step) return false;
    BASS_StreamFree(Channel.exchange(0));
    // Blocks of older requests' streams are dropped from here on.
    if (form->OutStream) form->OutStream->StartRequest(request);
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, nullptr);
    return true;
  }

  // Decides what becomes of what the open returned. While current, it goes
  // to Channel, also when it is 0 (the failure is then shown). Once
  // superseded, the worker frees a stream it opened; once closing, it
  // leaves it to BASS_Free, which frees every stream. False unless current.
  bool Publish(HSTREAM opened) {
    {
      Step step(*this, Needs::Current);
      if (step) {
        stream = opened;
        Channel = opened;
        return true;
      }
    }
    if (opened == 0) return false;
    Step step(*this, Needs::NotClosing);
    if (step) BASS_StreamFree(opened);
    return false;
  }

  // Starts playback; remembers the library's code when it refuses. Only in
  // a step of a current worker, so a superseded request never plays.
  void Play() {
    playing = BASS_ChannelPlay(stream, FALSE) != 0;
    if (!playing) errorCode = BASS_ErrorGetCode();
  }

  // Shows the buffered share and starts playback once it exceeds
  // StartPercent, until all is buffered, the connection has closed or the
  // stream has failed. When the connection closes early, playback starts
  // with whatever audio arrived. The library is used in steps between the
  // hand-overs and pauses, never across them.
  LoopEnd Buffer() {
    for (;;) {
      QWORD buffered = 0;
      DWORD Progress = 0;
      {
        Step step(*this, Needs::Current);
        if (!step) return LoopEnd::Aborted;
        QWORD total = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
        auto Len = static_cast<DWORD>(total);
        if (Len == 0xFFFFFFFFu) return Fail();
        buffered = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
        if (buffered == QW_ERROR || Len == 0) return Fail();
        Progress = static_cast<DWORD>(buffered * 100 / QWORD{Len});
        if (Progress > StartPercent) Play();
      }
      if (!SetCaption(ProgressPrefix + QString::number(Progress) + u'%'))
        return LoopEnd::Aborted;
      if (Progress >= 100) return LoopEnd::Buffered;
      {
        Step step(*this, Needs::Current);
        if (!step) return LoopEnd::Aborted;
        if (BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0) {
          if (!playing && buffered > 0) Play();
          if (!playing && buffered == 0) errorCode = BASS_ErrorGetCode();
          return LoopEnd::Disconnected;
        }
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
  const std::uint64_t request;
  // The workers of older requests, until this one has taken over.
  std::vector<std::shared_ptr<PlayWorker>> older;
  std::shared_ptr<Sync> sync;
  std::thread thread;
  // Worker thread only.
  HSTREAM stream = 0;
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

  OutStream = std::make_unique<CaptureBuffer>();
}

void TForm1::FormDestroy() {
  hide();  // closing never looks frozen while a worker winds down
  // No worker starts a step after this, and none that is in a step has to
  // wait for this thread, so the wait below is short. An open is no step:
  // BASS_Free aborts every open still blocked, which then returns 0 with
  // BASS_ERROR_ABORTED, and frees every stream, so no download callback runs
  // after it. The workers then end without touching anything, and only
  // once they are joined does the capture buffer go.
  for (const auto& worker : workers) worker->Close();
  for (const auto& worker : workers) worker->WaitOutOfSteps();
  BASS_Free();
  for (const auto& worker : workers) worker->Join();
  workers.clear();
  Channel = 0;
  OutStream.reset();
}

void TForm1::Button1Click() { PlayURL(Edit1->text()); }

void TForm1::PlayURL(const QString& AURL) {
  ReapWorkers();
  for (const auto& worker : workers) worker->Supersede();
  auto worker =
      std::make_shared<PlayWorker>(this, AURL, ++lastRequest, workers);
  workers.push_back(worker);
  worker->Start();
}

void TForm1::ReapWorkers() {
  std::erase_if(workers, [](const std::shared_ptr<PlayWorker>& worker) {
    if (!worker->Finished()) return false;
    worker->Join();
    return true;
  });
}

void DownloadProc(const void* Buffer, DWORD Length, void* User) {
  if (Buffer == nullptr || Length == 0) return;
  TForm1* form = Form1;
  if (form == nullptr || !form->OutStream) return;
  // A stale block or one without memory for it is dropped; playback goes on.
  form->OutStream->Append(RequestOf(User), Buffer, Length);
}
