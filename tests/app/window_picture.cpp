// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the window as a listener sees it while a station plays, to a PNG:
// the stand-in library plays a station whose title shows on the now-playing
// line, and the window's caption is drawn in a plain title bar above what
// the window paints (an offscreen window has no frame of its own). The
// window's own language, Chinese, is shown whatever the locale: no
// translation is installed.
// tools/window-picture.sh runs it to make the README's picture.
//
//   window_picture OUT.png
//
// Exits nonzero when the station does not play with its title on the line,
// or the picture cannot be written.
#include <QApplication>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <cstdio>

#include "Unit1.h"
#include "fake_bass.h"

namespace {

const QString Done = QStringLiteral("缓冲完成，正在播放。");
// A song as stations send it: "Artist - Title".
const char* const Title = "王菲 - 红豆";
const char* const Station = "经典音乐台";

constexpr int TitleBarHeight = 22;
constexpr int Border = 1;
constexpr int FrameButton = 13;

// The window's picture in a plain frame: a border, and a title bar with the
// caption and three frame buttons.
QImage Framed(QWidget& window) {
  const QPixmap inside = window.grab();
  const int width = inside.width() + 2 * Border;
  const int height = inside.height() + TitleBarHeight + 2 * Border;
  QImage picture(width, height, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.fillRect(picture.rect(), QColor(0x4a, 0x6e, 0xa9));
  QLinearGradient bar(0, 0, 0, TitleBarHeight);
  bar.setColorAt(0, QColor(0x7f, 0xa2, 0xd6));
  bar.setColorAt(1, QColor(0x4a, 0x6e, 0xa9));
  painter.fillRect(QRect(Border, Border, width - 2 * Border, TitleBarHeight), bar);

  QFont caption = window.font();
  caption.setPixelSize(12);
  caption.setBold(true);
  painter.setFont(caption);
  painter.setPen(Qt::white);
  const int buttons = 3 * (FrameButton + 3) + 4;
  painter.drawText(QRect(Border, Border, width - 2 * Border - buttons, TitleBarHeight),
                   Qt::AlignCenter, window.windowTitle());
  for (int button = 0; button < 3; ++button) {
    QRect box(width - Border - 4 - (3 - button) * (FrameButton + 3),
              Border + (TitleBarHeight - FrameButton) / 2, FrameButton, FrameButton);
    painter.fillRect(box, QColor(0xe8, 0xec, 0xf4));
    painter.setPen(QColor(0x2d, 0x44, 0x6b));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
  }
  painter.drawPixmap(Border, Border + TitleBarHeight, inside);
  painter.end();
  // The frame is drawn by hand: a palette of few colours keeps the file small.
  return picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_picture OUT.png\n");
    return 2;
  }
  fake_bass::Opening station;
  station.passes = {{1000, 1000, 1}};  // a full buffer at once, as icecast sends
  station.title = Title;
  station.station = Station;
  fake_bass::Reset(true, {station});

  int result = 0;
  {
    TForm1 window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    window.Button1->click();
    const QString title = QString::fromUtf8(Title);
    const bool playing = QTest::qWaitFor([&] {
      return window.windowTitle() == Done && window.NowPlayingLabel->Line() == title;
    });
    if (!playing) {
      std::fprintf(stderr, "window_picture: the station did not play with its title\n");
      result = 1;
    } else if (!Framed(window).save(QString::fromLocal8Bit(argv[1]), "PNG", 9)) {
      std::fprintf(stderr, "window_picture: cannot write %s\n", argv[1]);
      result = 1;
    }
  }
  Channel = 0;
  return result;
}
