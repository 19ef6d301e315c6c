// SPDX-License-Identifier: GPL-3.0-or-later
// The listener's choices, kept across runs: $XDG_CONFIG_HOME/tolvera/tolvera.ini
// (~/.config/tolvera/tolvera.ini without the variable), in QSettings' INI
// format. Each part keeps its own keys under a group of its own.
//
// Threads: the UI thread (QSettings objects are made and dropped per use).
#ifndef TOLVERA_APP_WINDOW_SETTINGSFILE_H
#define TOLVERA_APP_WINDOW_SETTINGSFILE_H

#include <QSettings>

inline QSettings SettingsFile() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("tolvera"),
                   QStringLiteral("tolvera"));
}

#endif
