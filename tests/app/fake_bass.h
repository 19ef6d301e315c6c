// SPDX-License-Identifier: GPL-3.0-or-later
// A scripted stand-in for the audio library, for the window's tests.
//
// Each stream the window opens follows an Opening script: whether the open
// succeeds, how long it blocks, and the answers of the buffering loop's
// position queries, one Pass per query of the total length. Every call is
// recorded in order, with the thread that made it. As in the real library,
// BASS_Free aborts every open still blocked (it returns 0 with
// BASS_ERROR_ABORTED) and frees every stream, and an open or a free after
// it fails with BASS_ERROR_INIT.
// The library's own operations (tolvera.h) are scripted too: a stream's
// texts are what its Opening names until SendTexts changes them, which
// also calls the stream's text callback as the library would; pause, stop
// and the heard position act on the stream's state. Naming the text
// callback and reading texts are not recorded as calls; the others are
// ("Pause", "Stop", "Active", "Position").
// All functions here, in bass.h and in tolvera.h may be called from any
// thread.
#ifndef TOLVERA_TESTS_APP_FAKE_BASS_H
#define TOLVERA_TESTS_APP_FAKE_BASS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "api/tolvera.h"

namespace fake_bass {

// One pass of the buffering loop: what END, BUFFER and CONNECTED answer.
struct Pass {
  QWORD end;
  QWORD buffer;
  QWORD connected;
};

struct Opening {
  int error = BASS_OK;  // nonzero: the open fails with this code
  // How long the open blocks, unless BASS_Free or ReleaseOpens ends it.
  std::chrono::milliseconds delay{0};
  std::vector<Pass> passes;  // the last one repeats
  BOOL play = TRUE;          // what BASS_ChannelPlay answers
  // How long BASS_ChannelPlay waits first, as the library waits for a
  // sound server that is away, unless the stream is freed, BASS_Free is
  // called or ReleaseOpens ends it.
  std::chrono::milliseconds playDelay{0};
  int playError = BASS_ERROR_ENDED;
  int pauseError = BASS_OK;  // nonzero: TOLVERA_ChannelPause fails with it
  // The texts known once the open returns, as UTF-8.
  std::string title;
  std::string station;
  std::string playlist;  // TOLVERA_TEXT_PLAYLIST_NAME
};

// A stream's texts, as UTF-8.
struct Texts {
  std::string title;
  std::string artist;
  std::string station;
  std::string playlist = {};  // which most cases leave out
};

// One BASS_StreamCreateURL, from the moment it was called.
struct Open {
  std::u16string url;
  DOWNLOADPROC* proc = nullptr;
  void* user = nullptr;
  HSTREAM handle = 0;  // 0 while it blocks, and when it failed
  bool returned = false;
};

struct Call {
  std::string name;  // "Init", "Free", "StreamFree", "Open", "Play", ...
  std::uint64_t argument = 0;  // the handle, option or mode
  std::thread::id thread;
};

// Forgets every call and stream; BASS_Init will answer init (and
// BASS_ERROR_DEVICE when it fails). Openings are used in order; once they
// run out, every open succeeds with an endless 50 % connected stream.
void Reset(bool init = true, std::vector<Opening> openings = {});

std::vector<Call> Calls();
// The calls as words: "Open", "End", "Buf", "Play", "Conn", "Free",
// "StreamFree:<handle>", from the first call named from on.
std::string Trace(const std::string& from = "");
// The agent text given to BASS_SetConfigPtr, up to its zero byte, and
// whether there was one within 256 bytes.
std::string Agent();
bool AgentTerminated();
// The address of each open, in order.
std::vector<std::u16string> OpenedURLs();
// Every open, in the order they were called.
std::vector<Open> Opens();
// Ends the blocking of every open that blocks now; each goes on as scripted.
void ReleaseOpens();
// The handles opened, and which of them are still live.
std::vector<HSTREAM> Opened();
std::vector<HSTREAM> Live();
// The most streams live at one time.
int MostLive();
// The streams playing (started and not freed), and the most at one time.
std::vector<HSTREAM> Playing();
int MostPlaying();
// Marks a stream as ended on its own and freed by the library.
void EndOnItsOwn(HSTREAM handle);
// Sets the stream's texts and calls its text callback, if it has one, on
// the calling thread, as the library calls it on a thread of its own.
// False when the stream is not live or has no callback.
bool SendTexts(HSTREAM handle, const Texts& texts);
// Whether the stream has a text callback named.
bool HasTextProc(HSTREAM handle);
// The streams paused now.
std::vector<HSTREAM> Paused();
// What TOLVERA_POS_HEARD answers for the stream from now on.
void SetHeard(HSTREAM handle, QWORD frames);
// The volume last set on the stream; -1 if none.
float VolumeOf(HSTREAM handle);
// The download callback of the most recent open.
DOWNLOADPROC* Callback();
// Runs inside BASS_Free, before it returns.
void OnFree(std::function<void()> hook);

}  // namespace fake_bass

#endif
