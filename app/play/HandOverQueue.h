// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over queue: how the play workers' changes reach the UI thread.
//
// Runs jobs posted from other threads on the thread it lives on, one per
// wake-up, in the order they were posted. A job travels through this
// queue's own mutex, and the wake-up is a queued call by name that carries
// no data, so everything a job holds, and the wake-up itself, is handed
// over under a lock that ThreadSanitizer can follow; the lock of Qt's own
// event queue is invisible to it. Jobs still queued when the queue is
// destroyed are dropped unrun.
//
// Threads: Post from any thread; jobs run on the queue's own thread.
#ifndef TOLVERA_APP_HANDOVERQUEUE_H
#define TOLVERA_APP_HANDOVERQUEUE_H

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

class HandOverQueue : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Any thread; never waits for the receiving thread.
  void Post(std::function<void()> job);

 private:
  Q_INVOKABLE void RunNext();

  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
};

#endif
