// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_harness.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "window/SettingsFile.h"

namespace tolvera::testing {

WindowRecorder::WindowRecorder(Boxes answering) : mode(answering) {
  // A modal box runs its own event loop, where this timer still fires, so a box can be answered
  // while the code that opened it is blocked.
  poll.setInterval(5);
  connect(&poll, &QTimer::timeout, this, [this] { LookForBoxes(); });
  poll.start();
}

// From the signal rather than an event filter, so that no event posted from
// another thread is ever read here.
void WindowRecorder::Watch(QWidget* window) {
  connect(window, &QWidget::windowTitleChanged, this,
          [this](const QString& title) { events << title; });
}

QMessageBox* WindowRecorder::OpenBox() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (box != nullptr && box->isVisible()) return box;
  }
  return nullptr;
}

void WindowRecorder::LookForBoxes() {
  QMessageBox* box = OpenBox();
  // A box stays visible over many polls; the mark kept on the box itself makes it count once.
  if (box == nullptr || box->property("tolvera_seen").toBool()) return;
  box->setProperty("tolvera_seen", true);
  boxes.push_back({box->windowTitle(), box->text(), box->icon(),
                   box->standardButtons()});
  // Title "2" with text "出问题：" becomes "[box 2] 出问题：".
  events << QStringLiteral("[box %1] %2").arg(box->windowTitle(), box->text());
  if (mode == Boxes::Answer) {
    QAbstractButton* ok = box->button(QMessageBox::Ok);
    if (ok != nullptr) QTest::mouseClick(ok, Qt::LeftButton);
  }
}

bool WindowRecorder::WaitForLast(const QString& text, int timeout_ms) {
  return QTest::qWaitFor(
      [&] { return !events.isEmpty() && events.last() == text; }, timeout_ms);
}

bool WindowRecorder::WaitForEnd(int timeout_ms) {
  return QTest::qWaitFor(
      [&] {
        if (events.isEmpty()) return false;
        const QString& last = events.last();
        // A failure's box entry starts with "[box ", so only the caption itself ends the wait.
        return last == QStringLiteral("缓冲完成，正在播放。") ||
               last.startsWith(QStringLiteral("出问题："));
      },
      timeout_ms);
}

QStringList WindowRecorder::Captions() const {
  QStringList captions;
  for (const QString& event : events)
    if (!event.startsWith(QStringLiteral("[box "))) captions << event;
  return captions;
}

bool WaitForRequestsToEnd(const TForm1& form, int timeout_ms) {
  return QTest::qWaitFor([&] { return TForm1Probe::RequestsFinished(form); },
                         timeout_ms);
}

void DeliverQueuedEvents() {
  // Posted events of one thread are delivered in the order they were
  // posted, so this marker comes after everything queued before it.
  bool delivered = false;
  // Queued explicitly, since a direct call on this same thread would run at once and overtake
  // earlier events.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&delivered] { delivered = true; },
      Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor([&delivered] { return delivered; }, 10000));
}

namespace {

// Every test begins without the listener's settings: a volume or a choice
// one test made never reaches the next.
class FreshSettings : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    QFile::remove(SettingsFile().fileName());
  }
};

}  // namespace

int RunTests(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // The settings in a folder of the run's own, never the user's.
  QTemporaryDir settings;
  qputenv("XDG_CONFIG_HOME", settings.path().toUtf8());
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSettings);
  return RUN_ALL_TESTS();
}

}  // namespace tolvera::testing
