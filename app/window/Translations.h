// The player's texts in the listener's language. The window's own language
// is Chinese: texts are written in Chinese in the code (through tr()), and
// an English translation is used when the system's language is English.
//
// Threads: the UI thread, once, after the QApplication exists and before
// any window is made.
#ifndef TOLVERA_APP_TRANSLATIONS_H
#define TOLVERA_APP_TRANSLATIONS_H

#include <QLocale>

// Installs the translations for locale into the application, if it has
// any; the translators live as long as the application. Returns whether
// one was installed.
bool InstallTranslations(const QLocale& locale = QLocale());

#endif
