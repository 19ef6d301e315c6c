// SPDX-License-Identifier: GPL-3.0-or-later
#include "window/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QTranslator>

namespace {

const QString TranslatorName = QStringLiteral("TolveraTranslation");

}  // namespace

bool InstallTranslations(const QLocale& locale) {
  QCoreApplication* application = QCoreApplication::instance();
  for (QTranslator* installed :
       application->findChildren<QTranslator*>(TranslatorName, Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  // Each part of the player keeps its English texts in a file of its own,
  // built into the program under :/i18n as <part>_en.qm; Qt's own texts
  // that the player shows have their Chinese in <part>_zh.qm files.
  const QString files = locale.language() == QLocale::Chinese ? QStringLiteral("*_zh.qm")
                                                              : QStringLiteral("*_en.qm");
  bool installed = false;
  const QDir translations(QStringLiteral(":/i18n"));
  for (const QString& name : translations.entryList({files}, QDir::Files, QDir::Name)) {
    auto* translator = new QTranslator(application);
    if (translator->load(translations.filePath(name))) {
      translator->setObjectName(TranslatorName);
      QCoreApplication::installTranslator(translator);
      installed = true;
    } else {
      delete translator;
    }
  }
  return installed;
}
