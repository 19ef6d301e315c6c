// The window's now-playing line: one line of text that shows what the
// station plays, elided at its end when it does not fit, with the whole
// text as its tooltip then. A right-click offers to copy the whole text.
// It takes no focus, so the window's tab order stays the button's and the
// edit box's.
//
// Threads: the UI thread.
#ifndef TOLVERA_APP_NOWPLAYINGLINE_H
#define TOLVERA_APP_NOWPLAYINGLINE_H

#include <QLabel>
#include <QString>

class QMenu;

class NowPlayingLine : public QLabel {
  Q_OBJECT

 public:
  explicit NowPlayingLine(QWidget* parent = nullptr);

  // The whole text; empty shows nothing.
  void SetLine(const QString& text);
  const QString& Line() const { return line; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Elide();

  QString line;
};

#endif
