// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/HandOverQueue.h"

#include <QMetaObject>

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
