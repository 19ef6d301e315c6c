// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/NowPlayingLine.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QTextDocument>

// Keeps the station's text whole in line and displays a copy cut to the label's width. New text, a
// new mark and a resize all lead to Elide, which works out the label's text and tooltip afresh
// from Shown(). Copying reads line instead, so neither the mark nor the cut reaches the clipboard.
QString PlainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

NowPlayingLine::NowPlayingLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("NowPlaying"));
  setFocusPolicy(Qt::NoFocus);
  setTextFormat(Qt::PlainText);  // a station's title is never markup
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void NowPlayingLine::SetLine(const QString& text) {
  if (text == line) return;
  line = text;
  Elide();
}

void NowPlayingLine::SetMark(Mark shown) {
  if (shown == mark) return;
  mark = shown;
  Elide();
}

QString NowPlayingLine::Shown() const {
  if (mark == Mark::Recording) return tr("● 录制中") + u' ' + line;
  return line;
}

void NowPlayingLine::AddMenuAction(QAction* action) { actions.append(action); }

QString NowPlayingLine::Copy() {
  if (line.isEmpty()) return {};
  QGuiApplication::clipboard()->setText(line);
  emit copied(line);
  return line;
}

void NowPlayingLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void NowPlayingLine::Elide() {
  const QString whole = Shown();
  QString shown = fontMetrics().elidedText(whole, Qt::ElideRight,
                                           contentsRect().width());
  setText(shown);
  // Compared with the mark included, so a text that fits only without its mark still gets the
  // tooltip.
  setToolTip(shown == whole ? QString() : PlainToolTip(whole));
}

void NowPlayingLine::contextMenuEvent(QContextMenuEvent* event) {
  if (line.isEmpty()) return;
  // Not exec(): the menu must not run a loop of its own inside the event.
  auto* menu = new QMenu(this);
  // popup() returns at once, so the menu has to delete itself; otherwise each right-click would
  // leave one behind until the label goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // The text the menu opened on, even if a new title arrives meanwhile.
  QString shownAtOpen = line;
  menu->addAction(tr("复制"), this, [this, shownAtOpen] {
    QGuiApplication::clipboard()->setText(shownAtOpen);
    emit copied(shownAtOpen);
  });
  // The actions belong to others; a QPointer turns null when its action is deleted, and such an
  // entry is skipped.
  for (const QPointer<QAction>& action : actions)
    if (action) menu->addAction(action.data());
  menu->popup(event->globalPos());
}
