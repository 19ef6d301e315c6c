// SPDX-License-Identifier: GPL-3.0-or-later
// The player's texts in the listener's language. The player's own language
// is Chinese: its texts are written in Chinese in the code (through tr()),
// and the English translation is used for every other language, and for the
// C and POSIX locales. The texts Qt's command-line parser adds to --help
// ("Usage:", "Options:", its own options) are English in Qt, and get a
// Chinese translation of their own for Chinese locales. Qt's other texts
// are left as they are, so the window's original texts ("play", "Form1",
// the captions, the failure box with its OK button, the library's start-up
// message) read the same in every locale.
//
// The locale is Qt's default one, which follows LC_ALL, else LC_MESSAGES,
// else LANG.
//
// Threads: the UI thread, after the QApplication exists and before any
// window is made.
#ifndef TOLVERA_APP_TRANSLATIONS_H
#define TOLVERA_APP_TRANSLATIONS_H

#include <QLocale>

// Installs the translations for locale into the application, in place of
// those this installed before; the translators live as long as the
// application. Returns whether one was installed.
bool InstallTranslations(const QLocale& locale = QLocale());

#endif
