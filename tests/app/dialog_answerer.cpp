// SPDX-License-Identifier: GPL-3.0-or-later
// Preloaded into the real tolvera process by the start-up test: writes what
// the program shows (message boxes, any other window) and its BASS_Free
// calls to the file named by TOLVERA_TEST_REPORT, and answers each message
// box with OK.
#include <dlfcn.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "bass.h"

namespace {

void Note(const QByteArray& line) {
  static FILE* report = std::fopen(std::getenv("TOLVERA_TEST_REPORT"), "w");
  if (report == nullptr) return;
  std::fprintf(report, "%s\n", line.constData());
  std::fflush(report);
}

class Watcher : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event is read last: queued calls from other threads go to
    // objects that are not windows and are never looked at here.
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget != nullptr && widget->isWindow() &&
        qobject_cast<QMessageBox*>(widget) == nullptr && event->type() == QEvent::Show)
      Note(QByteArray("shown ") + watched->metaObject()->className());
    return false;
  }
};

void AnswerBoxes() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box == nullptr || !box->isVisible() || box->property("answered").toBool())
      continue;
    box->setProperty("answered", true);
    Note("box title=" + box->windowTitle().toUtf8() + " text=" + box->text().toUtf8() +
         " icon=" + QByteArray::number(box->icon()) +
         " buttons=" + QByteArray::number(int(box->standardButtons())));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
  }
}

void Start() {
  auto* watcher = new Watcher(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(watcher);
  auto* timer = new QTimer(watcher);
  QObject::connect(timer, &QTimer::timeout, &AnswerBoxes);
  timer->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)

extern "C" BOOL BASS_Free() {
  Note("BASS_Free");
  auto next = reinterpret_cast<BOOL (*)()>(dlsym(RTLD_NEXT, "BASS_Free"));
  return next != nullptr ? next() : FALSE;
}
