/*
 * Keeps the whole text apart from the shortened one the label shows. SetLine and each resize cut
 * it afresh from the whole, so a wider line brings back text that was elided before.
 */
#include "NowPlayingLine.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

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

void NowPlayingLine::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  Elide();
}

void NowPlayingLine::Elide() {
  QString shown = fontMetrics().elidedText(line, Qt::ElideRight,
                                           contentsRect().width());
  setText(shown);
  setToolTip(shown == line ? QString() : line);
}

void NowPlayingLine::contextMenuEvent(QContextMenuEvent* event) {
  if (line.isEmpty()) return;
  // Not exec(): the menu must not run a loop of its own inside the event.
  auto* menu = new QMenu(this);
  // Without this each right-click would leave another menu behind as a child of the line.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Taken by value: a new title arriving while the menu is open does not change what gets copied.
  QString copied = line;
  menu->addAction(tr("复制"), this, [copied] {
    QGuiApplication::clipboard()->setText(copied);
  });
  menu->popup(event->globalPos());
}
