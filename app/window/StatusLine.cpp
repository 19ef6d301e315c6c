// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/StatusLine.h"

#include <QDesktopServices>

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("StatusLine"));
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);  // file names and paths are never markup
  noticeTime.setSingleShot(true);
  connect(&noticeTime, &QTimer::timeout, this, &StatusLine::NoticeOver);
  // A linked notice is the only markup shown; the label opens nothing by
  // itself and stays out of the tab order.
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  setFocusPolicy(Qt::NoFocus);
  connect(this, &QLabel::linkActivated, this, &StatusLine::OpenPlace);
}

void StatusLine::ShowFailure(const QString& text) {
  failure = text;
  noticeTime.stop();
  notice.clear();
  noticePlace.clear();
  Elide();
}

void StatusLine::ClearFailure() {
  failure.clear();
  Elide();
}

void StatusLine::ShowNotice(const QString& text,
                            std::chrono::milliseconds duration) {
  ShowLinkedNotice(text, QUrl(), duration);
}

void StatusLine::ShowLinkedNotice(const QString& text, const QUrl& place,
                                  std::chrono::milliseconds duration) {
  notice = text;
  noticePlace = place;
  noticeTime.start(duration);
  Elide();
}

QUrl StatusLine::ShownPlace() const {
  return noticeTime.isActive() ? noticePlace : QUrl();
}

void StatusLine::OpenPlace() {
  const QUrl place = ShownPlace();
  if (!place.isEmpty()) QDesktopServices::openUrl(place);
}

const QString& StatusLine::Shown() const {
  return noticeTime.isActive() ? notice : failure;
}

void StatusLine::NoticeOver() {
  notice.clear();
  noticePlace.clear();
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
  setToolTip(shown == whole ? QString() : whole);
  const QUrl place = ShownPlace();
  if (place.isEmpty()) {
    setTextFormat(Qt::PlainText);  // file names and paths are never markup
    setText(shown);
    return;
  }
  // The text escaped, so that a file's name stays text inside the link.
  setTextFormat(Qt::RichText);
  setText(QStringLiteral("<a href=\"%1\">%2</a>")
              .arg(place.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped()));
}
