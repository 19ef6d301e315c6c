// SPDX-License-Identifier: GPL-3.0-or-later
// The player's one identity on the desktop: the name of its desktop file
// (without ".desktop"), which is also its AppStream id and its icon's name,
// so that a compositor matches the window to its icon; and its name on the
// session bus for the desktop's media controls.
#ifndef TOLVERA_APP_APPIDENTITY_H
#define TOLVERA_APP_APPIDENTITY_H

inline constexpr char kApplicationId[] = "io.github.tolvera.Tolvera";
inline constexpr char kMprisBusName[] = "org.mpris.MediaPlayer2.tolvera";

#endif
