// SPDX-License-Identifier: GPL-3.0-or-later
// What the window's tests share: a recorder of everything the window shows,
// which also answers message boxes, and a look at the capture buffer.
#ifndef TOLVERA_TESTS_APP_WINDOW_HARNESS_H
#define TOLVERA_TESTS_APP_WINDOW_HARNESS_H

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <string>

#include "Unit1.h"

class TForm1Probe {
 public:
  static bool HasCapture(const TForm1& form) { return form.OutStream != nullptr; }
  // True once every request's worker has done all it will: after this no
  // worker calls the library or reports anything more.
  static bool RequestsFinished(const TForm1& form) {
    return form.requests->AllFinished();
  }
  // The newest unbroken run of the capture, with its body offsets.
  static CaptureBuffer::View CaptureRun(const TForm1& form) {
    return form.OutStream ? form.OutStream->Look() : CaptureBuffer::View();
  }
  // The listener's controls, as the desktop's media controls use them.
  static PlayRequests& Requests(TForm1& form) { return *form.requests; }
  // The capture buffer's blocks as one string; also while downloads run.
  static std::string Capture(const TForm1& form) {
    if (!form.OutStream) return {};
    return form.OutStream->Contents();
  }
};

namespace tolvera::testing {

// A message box as the recorder saw it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
};

// Records every caption of a window in order, and every message box that
// appears, as "[box <title>] <text>" in the same list. Boxes are answered
// with OK unless told to leave them open.
class WindowRecorder : public QObject {
 public:
  enum class Boxes { Answer, LeaveOpen };

  explicit WindowRecorder(Boxes boxes = Boxes::Answer);
  void Watch(QWidget* window);

  QStringList events;
  std::vector<SeenBox> boxes;

  // The box that is open, or null.
  static QMessageBox* OpenBox();
  // Waits until the last event is text; false after timeout_ms.
  bool WaitForLast(const QString& text, int timeout_ms = 10000);
  // Waits until the last event is a final caption (completion or failure).
  bool WaitForEnd(int timeout_ms = 10000);
  // The captions only, in order.
  QStringList Captions() const;

 private:
  void LookForBoxes();

  Boxes mode;
  QTimer poll;
};

// Waits until every request of form has ended; false after timeout_ms.
bool WaitForRequestsToEnd(const TForm1& form, int timeout_ms = 10000);
// Runs the events posted to the UI thread before this call: whatever was
// queued before it has been delivered when it returns.
void DeliverQueuedEvents();

// Starts a QApplication on the offscreen platform and runs the tests.
int RunTests(int argc, char** argv);

}  // namespace tolvera::testing

#endif
