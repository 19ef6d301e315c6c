// SPDX-License-Identifier: GPL-3.0-or-later
// The window's now-playing line: one line of text that shows what the
// station plays, elided at its end when it does not fit, with the whole
// text as its tooltip then (as plain text, whatever a station sends). A
// right-click offers to copy the whole text, and the window's own actions
// on the song after it. While the window
// records, a mark stands before the text.
// It takes no focus, so the window's tab order stays the button's and the
// edit box's.
//
// Threads: the UI thread.
#ifndef TOLVERA_APP_NOWPLAYINGLINE_H
#define TOLVERA_APP_NOWPLAYINGLINE_H

#include <QAction>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QString>

class QMenu;

// text as a tooltip that shows it as it is: Qt renders a tooltip that looks
// like markup ("<b>Radio</b>") as rich text, so such a text is escaped and
// wrapped; any other comes back unchanged.
QString PlainToolTip(const QString& text);

class NowPlayingLine : public QLabel {
  Q_OBJECT

 public:
  explicit NowPlayingLine(QWidget* parent = nullptr);

  // The whole text; empty shows nothing.
  void SetLine(const QString& text);
  const QString& Line() const { return line; }

  enum class Mark { None, Recording };
  void SetMark(Mark shown);
  // The text shown, the mark included.
  QString Shown() const;

  // Offered in the right-click menu after "copy"; action stays the caller's.
  void AddMenuAction(QAction* action);

  // Puts the whole text on the clipboard, as the menu's "copy" does, and
  // returns it; nothing is copied while the line is empty.
  QString Copy();

 signals:
  // The menu's "copy", or Copy, put text on the clipboard.
  void copied(const QString& text);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Elide();

  QString line;
  Mark mark = Mark::None;
  QList<QPointer<QAction>> actions;
};

#endif
