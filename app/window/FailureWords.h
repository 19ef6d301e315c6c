// SPDX-License-Identifier: GPL-3.0-or-later
// What a failed request says to the listener in words: what went wrong and
// what the listener can do about it, one text for each of the library's
// error codes (bass.h), and 0 for a station that sent nothing playable.
// The window shows them in its status line beside the failure's box and
// caption, which keep only the code.
//
// The texts are Chinese in the code and English in failure_en.ts, like
// every text of the player apart from the window's own original ones.
//
// Threads: any; the texts follow the translators installed.
#ifndef TOLVERA_APP_WINDOW_FAILUREWORDS_H
#define TOLVERA_APP_WINDOW_FAILUREWORDS_H

#include <QString>

#include "player/PlayerModel.h"

// The words for state's failure; empty unless its phase is Failed.
QString FailureWords(const PlayerModel::State& state);

#endif
