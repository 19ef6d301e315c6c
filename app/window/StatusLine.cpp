#include "window/StatusLine.h"

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("StatusLine"));
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);  // file names and paths are never markup
  noticeTime.setSingleShot(true);
  connect(&noticeTime, &QTimer::timeout, this, &StatusLine::NoticeOver);
}

void StatusLine::ShowFailure(const QString& text) {
  failure = text;
  noticeTime.stop();
  notice.clear();
  Elide();
}

void StatusLine::ClearFailure() {
  failure.clear();
  Elide();
}

void StatusLine::ShowNotice(const QString& text,
                            std::chrono::milliseconds duration) {
  notice = text;
  noticeTime.start(duration);
  Elide();
}

const QString& StatusLine::Shown() const {
  return noticeTime.isActive() ? notice : failure;
}

void StatusLine::NoticeOver() {
  notice.clear();
  Elide();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void StatusLine::Elide() {
  const QString& whole = Shown();
  const QString shown =
      fontMetrics().elidedText(whole, Qt::ElideRight, contentsRect().width());
  setText(shown);
  setToolTip(shown == whole ? QString() : whole);
}
