// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up benchmark's reference: the least a Qt 6 Widgets program
// with the player's two controls costs. A 296x109 window with an edit box
// and a button at the player's places, and nothing else: no audio library,
// no font choice, no signal connected.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Form1"));
  window.resize(296, 109);
  auto* button = new QPushButton(QStringLiteral("play"), &window);
  button->setGeometry(88, 64, 129, 33);
  auto* edit = new QLineEdit(QStringLiteral("http://127.0.0.1/"), &window);
  edit->setGeometry(48, 24, 233, 21);
  window.show();
  return QApplication::exec();
}
