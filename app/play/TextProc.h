// SPDX-License-Identifier: GPL-3.0-or-later
// The text callback: how what the library says is heard reaches the player
// model.
//
// The library calls TextProc on a thread of its own whenever a stream's
// texts change as the listener hears them (a new song, or a text decoded
// anew). Each play request passes its number as the callback's user
// pointer (UserOf, as for the download callback), and TextProc reads the
// texts heard, in one call so that they are all of one moment, and hands
// them, with that number, to the UI thread through the hand-over queue,
// where the model drops them unless the request is still current.
//
// WaitProc, the wait callback, does the same with what the stream waits
// for (rebuffering, reconnecting), which the library tells when it
// changes, so that a steadily playing station costs the player nothing.
//
// Threads: TextProc, WaitProc and ReadHeard on any thread; SetTextReceiver on the UI
// thread. The window names the receiver before any stream opens and clears
// it only once the library can call back no more (after BASS_Free).
#ifndef TOLVERA_APP_TEXTPROC_H
#define TOLVERA_APP_TEXTPROC_H

#include "play/HandOverQueue.h"
#include "player/NowPlaying.h"
#include "player/PlayerModel.h"
#include "api/tolvera.h"

// Where TextProc hands its texts; both null for nowhere. Both outlive every
// call of TextProc made while they are named.
void SetTextReceiver(HandOverQueue* handOvers, PlayerModel* model);

// The stream's title, artist, station name, playlist name and title byte
// as heard now, all of one moment; all empty when the library cannot give
// them.
NowPlaying ReadHeard(HSTREAM handle);

// Text callback: reads the stream's texts and hands them over for the
// request named by user; returns without waiting for the UI thread.
void TextProc(HSTREAM handle, void* user);

// What the stream waits for now (TOLVERA_ChannelGetWait); a figure the
// library cannot give counts as waiting for nothing.
PlayerModel::Waiting ReadWaiting(HSTREAM handle);

// Wait callback: reads what the stream waits for and hands it over for the
// request named by user; returns without waiting for the UI thread.
void WaitProc(HSTREAM handle, void* user);

#endif
