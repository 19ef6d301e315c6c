// The player's window and its play requests.
//
// TForm1 is the one window: an edit box with the stream address and a
// "play" button. A click hands the address to a play worker, a thread the
// window owns, which opens the stream through the audio library, shows the
// buffering progress in the window caption and starts playback. The worker
// never touches a widget: every change of the window is handed to the UI
// thread, and the worker waits until it has been carried out.
//
// Requests supersede each other: a click aborts every older worker, and the
// new worker waits (on its own thread) until the older ones have finished
// before it touches the library, so `Channel` and the capture buffer have
// one user at a time besides the library's download callback. An aborted
// worker frees its stream at its next step and makes no further change to
// the window.
//
// Threads: everything in TForm1 runs on the UI thread, except DownloadProc,
// which the library calls on its download thread.
#ifndef TOLVERA_APP_UNIT1_H
#define TOLVERA_APP_UNIT1_H

#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "MemoryStream.h"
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
  // supersedes any request still running.
  void PlayURL(const QString& AURL);

 private:
  void FormCreate();
  void FormDestroy();
  void Button1Click();

  // Aborts every worker and waits for each to finish. The workers' hand-
  // overs to this thread give up when aborted, so the wait cannot deadlock.
  void StopWorkers();
  // Joins the workers that have finished.
  void ReapWorkers();

  // The capture buffer: every block downloaded since the last request.
  std::unique_ptr<MemoryStream> OutStream;
  std::vector<std::shared_ptr<PlayWorker>> workers;
  // Where the workers post their changes of the window.
  HandOverQueue* handOvers;
  bool initialised = false;

  friend class PlayWorker;
  friend void DownloadProc(const void* Buffer, DWORD Length, void* User);
  friend class TForm1Probe;  // lets the tests read the capture buffer
};

// The one window; set while it exists.
extern TForm1* Form1;
// The current stream, 0 for none. The stream may have been freed by the
// library already when it ended on its own.
extern std::atomic<HSTREAM> Channel;
// The User-Agent the library sends.
inline constexpr std::u16string_view FAgent =
    u"Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
static_assert(FAgent.size() == 50);
// The default stream address in the edit box.
inline constexpr std::string_view DefaultURL =
    "https://lhttp.qtfm.cn/live/274/64k.mp3";

// Download callback: appends every received block to Form1's capture
// buffer. When the buffer cannot grow, the block is dropped.
void DownloadProc(const void* Buffer, DWORD Length, void* User);

#endif
