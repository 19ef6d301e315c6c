// Tolvera: a small player for internet radio streams.
#include <QApplication>

#include "AppIdentity.h"
#include "Translations.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
  QApplication Application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral("1.0.0.0"));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
  InstallTranslations();
  TForm1 form;  // runs FormCreate
  if (!form.Initialised()) return 0;  // the message has been shown
  form.show();
  QApplication::exec();
  return 0;
}
