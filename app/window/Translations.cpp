#include "window/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

bool InstallTranslations(const QLocale& locale) {
  if (locale.language() != QLocale::English) return false;
  // Each part of the player keeps its English texts in a file of its own,
  // built into the program under :/i18n as <part>_en.qm.
  bool installed = false;
  const QDir translations(QStringLiteral(":/i18n"));
  for (const QString& name :
       translations.entryList({QStringLiteral("*_en.qm")}, QDir::Files, QDir::Name)) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(translations.filePath(name))) {
      QCoreApplication::installTranslator(translator);
      installed = true;
    } else {
      delete translator;
    }
  }
  return installed;
}
