// SPDX-License-Identifier: GPL-3.0-or-later
// The window's status line, under the edit box: one line of text that says
// what went wrong or what just happened, elided at its end when it does not
// fit (the window's free band between the edit box and the button holds one
// line, not two), with the whole text as its tooltip then.
//
// It holds two kinds of message:
// - a failure lasts: it stays until it is cleared or another failure takes
//   its place (a request that failed, a song that could not be kept);
// - a notice passes: it shows for a few seconds (something saved, a
//   station added, the volume), and then the failure, if one is held,
//   comes back.
// A failure shows at once, also while a notice is shown, and ends the
// notice: what went wrong is never hidden behind what just happened. A
// notice shown while another one runs replaces it and starts its own time.
//
// A notice may name a place (the file a song was saved to): its text is
// then a link, and a click on it opens the place with the desktop's own
// program (QDesktopServices), a folder in the file manager.
//
// It takes no focus, so the window's tab order stays the button's and the
// edit box's.
//
// Threads: the UI thread.
#ifndef TOLVERA_APP_WINDOW_STATUSLINE_H
#define TOLVERA_APP_WINDOW_STATUSLINE_H

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>

class StatusLine : public QLabel {
  Q_OBJECT

 public:
  // How long a notice shows unless its caller says otherwise.
  static constexpr std::chrono::milliseconds NoticeDuration{4000};

  explicit StatusLine(QWidget* parent = nullptr);

  // Shows text from now on, until ClearFailure or the next failure.
  void ShowFailure(const QString& text);
  // Forgets the failure; a notice being shown runs its time.
  void ClearFailure();
  // Shows text for duration, then the failure held, if any.
  void ShowNotice(const QString& text,
                  std::chrono::milliseconds duration = NoticeDuration);
  // Shows text for duration as a link that opens place when clicked.
  void ShowLinkedNotice(const QString& text, const QUrl& place,
                        std::chrono::milliseconds duration = NoticeDuration);

  // The failure held; empty without one. Shown unless a notice runs.
  const QString& Failure() const { return failure; }
  // The whole text shown now, before eliding: the notice while it runs,
  // else the failure.
  const QString& Shown() const;
  // The place the notice shown now opens; empty unless one does.
  QUrl ShownPlace() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Elide();
  void NoticeOver();
  void OpenPlace();

  QString failure;
  QString notice;
  QUrl noticePlace;
  QTimer noticeTime;
};

#endif
