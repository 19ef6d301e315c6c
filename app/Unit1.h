// The player's window and its play requests.
//
// TForm1 is the one window: an edit box with the stream address and a
// "play" button. A click hands the address to a play worker, a thread the
// window owns, which opens the stream through the audio library, shows the
// buffering progress in the window caption and starts playback. The worker
// never touches a widget: every change of the window is handed to the UI
// thread, and the worker waits until it has been carried out.
//
// Requests supersede each other, and a new one never waits for an older
// open: BASS_StreamCreateURL may block for the whole network timeout, or
// longer against a server that trickles bytes. A click marks every older
// worker superseded and starts the new one at once. A superseded worker
// changes nothing any more, with one exception: when its open still returns
// a stream, it frees that stream itself, since no one else knows it. Of the
// workers only the newest writes `Channel`, and a superseded request never
// starts playback; the new request frees the stream of the one before.
//
// A worker uses the library and the capture buffer in short steps, each
// granted only while the worker's standing allows it (see PlayWorker). The
// open is not such a step, so that nothing ever waits for one. A new
// request frees the stream in `Channel` only after the older workers' steps
// have ended, so no worker uses a stream that has been freed. Closing the
// window lets no worker start a step, waits for the steps under way, and
// then calls BASS_Free, which aborts every open still blocked; the workers
// are joined after that, and the capture buffer released last.
//
// Each request passes its number to the library as the download callback's
// user pointer, and the capture buffer keeps only the blocks of the request
// that owns it: a superseded stream's blocks never reach a newer capture.
//
// Threads: everything in TForm1 runs on the UI thread, except DownloadProc,
// which the library calls on its download threads, one per stream.
#ifndef TOLVERA_APP_UNIT1_H
#define TOLVERA_APP_UNIT1_H

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "CaptureBuffer.h"
#include "bass.h"

class PlayWorker;

// Runs jobs posted from other threads on the thread it lives on, one per
// wake-up, in the order they were posted. A job travels through this
// queue's own mutex, and the wake-up is a queued call by name that carries
// no data, so everything a job holds, and the wake-up itself, is handed
// over under a lock that ThreadSanitizer can follow; the lock of Qt's own
// event queue is invisible to it. Jobs still queued when the queue is
// destroyed are dropped unrun.
class HandOverQueue : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Any thread.
  void Post(std::function<void()> job);

 private:
  Q_INVOKABLE void RunNext();

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // Builds the window from its layout and runs FormCreate.
  explicit TForm1(QWidget* parent = nullptr);
  // Runs FormDestroy.
  ~TForm1() override;

  QPushButton* Button1;
  QLineEdit* Edit1;

  // False when the audio library could not be initialised: the message has
  // been shown, and the program ends without showing the window.
  bool Initialised() const { return initialised; }

  // Starts a play request for AURL and returns at once; the request
  // supersedes any request still running and waits for none of them.
  void PlayURL(const QString& AURL);

 private:
  void FormCreate();
  void FormDestroy();
  void Button1Click();

  // Joins the workers that have finished; never waits for one that runs.
  void ReapWorkers();

  // The capture buffer: the blocks downloaded for the newest request, up to
  // CaptureBuffer's bound. Released only after every worker has been joined
  // and the library freed, so no worker or download callback outlives it.
  std::unique_ptr<CaptureBuffer> OutStream;
  // Every worker not yet joined, oldest first; the last is the newest.
  std::vector<std::shared_ptr<PlayWorker>> workers;
  // The number of the newest request; each click counts it up.
  std::uint64_t lastRequest = 0;
  // Where the workers post their changes of the window.
  HandOverQueue* handOvers;
  bool initialised = false;

  friend class PlayWorker;
  friend void DownloadProc(const void* Buffer, DWORD Length, void* User);
  friend class TForm1Probe;  // lets the tests read the capture buffer
};

// The one window; set while it exists.
extern TForm1* Form1;
// The newest request's stream, 0 for none; written only by the newest
// request's worker, and cleared when the window closes. The stream may have
// been freed by the library already when it ended on its own.
extern std::atomic<HSTREAM> Channel;
// The User-Agent the library sends.
inline constexpr std::u16string_view FAgent =
    u"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
static_assert(FAgent.size() == 50);
// The default stream address in the edit box.
inline constexpr std::string_view DefaultURL =
    "https://lhttp.qtfm.cn/live/274/64k.mp3";

// Download callback, on a stream's download thread: appends every received
// block to Form1's capture buffer. User is the number of the request that
// opened the stream; the buffer drops the block unless that request owns
// it, and drops it when there is no memory for it.
void DownloadProc(const void* Buffer, DWORD Length, void* User);

#endif
