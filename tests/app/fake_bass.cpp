// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_bass.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace fake_bass {
namespace {

// What the fake knows of one live stream. It exists only as an entry of State::live, so freeing
// the stream drops its script, texts and volume together.
struct Stream {
  Opening script;
  Texts texts;
  // Null until TOLVERA_ChannelSetTextProc names one; SendTexts then has something to call.
  TOLVERA_TEXTPROC* textProc = nullptr;
  void* textUser = nullptr;
  bool paused = false;
  bool stopped = false;
  QWORD heard = 0;
  float volume = -1;
  std::size_t pass = 0;  // the pass the last END query chose
  std::size_t endQueries = 0;
};

// Everything the fake shares between threads, guarded by mutex. The functions that block wait on
// changed, which gives the mutex up meanwhile, so other calls go on during a slow open or play.
struct State {
  std::mutex mutex;
  std::condition_variable changed;  // a free or a release of the opens
  bool init = true;
  bool initialised = false;  // BASS_Init succeeded, BASS_Free not yet called
  // Counts instead of flags: a blocked call compares them with the values it saw on entry, so a
  // BASS_Free followed at once by a BASS_Init is still noticed.
  std::uint64_t frees = 0;
  std::uint64_t releases = 0;
  std::vector<Open> opens;
  std::vector<Opening> openings;
  std::size_t nextOpening = 0;
  std::vector<Call> calls;
  std::string agent;
  bool agentTerminated = false;
  std::vector<std::u16string> urls;
  std::vector<HSTREAM> opened;
  std::map<HSTREAM, Stream> live;
  int mostLive = 0;
  std::set<HSTREAM> playing;
  int mostPlaying = 0;
  // Starts at 1 because 0 means a failed open. Reset leaves it running, so a handle from an
  // earlier test never names a new stream.
  HSTREAM nextHandle = 1;
  DOWNLOADPROC* callback = nullptr;
  std::function<void()> onFree;
};

State& state() {
  static State instance;
  return instance;
}

// One code per thread, as BASS keeps it: a failure on a worker thread does not change what the
// window's thread reads.
thread_local int lastError = BASS_OK;

// The caller must hold the mutex. The calls below record themselves before they check anything, so
// failed ones are in the trace as well.
int Record(const char* name, std::uint64_t argument = 0) {
  state().calls.push_back({name, argument, std::this_thread::get_id()});
  return 0;
}

BOOL Succeed() {
  lastError = BASS_OK;
  return TRUE;
}

BOOL Fail(int code) {
  lastError = code;
  return FALSE;
}

// Empties the texts, keeping their size.
void ClearTexts(TOLVERA_TEXTS& texts) {
  // The caller sets size to say how large its struct is, and TOLVERA_ChannelGetTexts refuses one
  // that is too small; zeroing it would make the next use of the same struct fail.
  const DWORD size = texts.size;
  texts = {};
  texts.size = size;
}

Opening EndlessHalf() {
  Opening opening;
  opening.passes = {{1000, 500, 1}};
  return opening;
}

}  // namespace

// No open or play may be blocked when this runs, since a blocked open still holds an index into
// opens. The counts of frees and releases and the next handle carry on. Opens fail until BASS_Init
// is called again.
void Reset(bool init, std::vector<Opening> openings) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.init = init;
  s.initialised = false;
  s.openings = std::move(openings);
  s.opens.clear();
  s.nextOpening = 0;
  s.calls.clear();
  s.agent.clear();
  s.agentTerminated = false;
  s.urls.clear();
  s.opened.clear();
  s.live.clear();
  s.mostLive = 0;
  s.playing.clear();
  s.mostPlaying = 0;
  s.callback = nullptr;
  s.onFree = nullptr;
}

std::vector<Call> Calls() {
  std::lock_guard lock(state().mutex);
  return state().calls;
}

// Works on the copy Calls() returns and takes no lock itself, because the mutex is not recursive.
// With the calls Open, StreamFree on 3, Free and from "StreamFree", the result is "StreamFree:3
// Free".
std::string Trace(const std::string& from) {
  std::ostringstream out;
  bool started = from.empty();
  for (const Call& call : Calls()) {
    if (!started && call.name != from) continue;
    started = true;
    if (out.tellp() > 0) out << ' ';
    out << call.name;
    if (call.name == "StreamFree") out << ':' << call.argument;
  }
  return out.str();
}

std::string Agent() {
  std::lock_guard lock(state().mutex);
  return state().agent;
}

bool AgentTerminated() {
  std::lock_guard lock(state().mutex);
  return state().agentTerminated;
}

std::vector<std::u16string> OpenedURLs() {
  std::lock_guard lock(state().mutex);
  return state().urls;
}

std::vector<Open> Opens() {
  std::lock_guard lock(state().mutex);
  return state().opens;
}

// Raises the count that the blocked calls compare with theirs. An open called later starts from
// the new count and blocks for its full delay. A BASS_ChannelPlay in its playDelay is let go too.
void ReleaseOpens() {
  std::lock_guard lock(state().mutex);
  ++state().releases;
  state().changed.notify_all();
}

std::vector<HSTREAM> Opened() {
  std::lock_guard lock(state().mutex);
  return state().opened;
}

// The map is sorted by handle and handles only grow, so the order is that of opening.
std::vector<HSTREAM> Live() {
  std::lock_guard lock(state().mutex);
  std::vector<HSTREAM> handles;
  for (const auto& entry : state().live) handles.push_back(entry.first);
  return handles;
}

int MostLive() {
  std::lock_guard lock(state().mutex);
  return state().mostLive;
}

std::vector<HSTREAM> Playing() {
  std::lock_guard lock(state().mutex);
  return {state().playing.begin(), state().playing.end()};
}

int MostPlaying() {
  std::lock_guard lock(state().mutex);
  return state().mostPlaying;
}

// Leaves no StreamFree in the trace. Later calls with the handle fail with BASS_ERROR_HANDLE.
void EndOnItsOwn(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  state().live.erase(handle);
  state().playing.erase(handle);
}

// The new texts are stored even when there is no callback and the answer is false.
bool SendTexts(HSTREAM handle, const Texts& texts) {
  TOLVERA_TEXTPROC* proc = nullptr;
  void* user = nullptr;
  {
    std::lock_guard lock(state().mutex);
    auto found = state().live.find(handle);
    if (found == state().live.end()) return false;
    found->second.texts = texts;
    proc = found->second.textProc;
    user = found->second.textUser;
  }
  // From here on the mutex is free: the callback may read the texts, and TOLVERA_ChannelGetText
  // takes the same mutex, so calling it under the lock would deadlock.
  if (proc == nullptr) return false;
  proc(handle, user);
  return true;
}

bool HasTextProc(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  auto found = state().live.find(handle);
  return found != state().live.end() && found->second.textProc != nullptr;
}

std::vector<HSTREAM> Paused() {
  std::lock_guard lock(state().mutex);
  std::vector<HSTREAM> handles;
  for (const auto& entry : state().live)
    if (entry.second.paused) handles.push_back(entry.first);
  return handles;
}

void SetHeard(HSTREAM handle, QWORD frames) {
  std::lock_guard lock(state().mutex);
  auto found = state().live.find(handle);
  if (found != state().live.end()) found->second.heard = frames;
}

// Also -1 once the stream is freed, so ask while it is live.
float VolumeOf(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  auto found = state().live.find(handle);
  return found == state().live.end() ? -1.0f : found->second.volume;
}

// Only an open that succeeded sets it, and it outlives its stream until the next success or Reset.
DOWNLOADPROC* Callback() {
  std::lock_guard lock(state().mutex);
  return state().callback;
}

void OnFree(std::function<void()> hook) {
  std::lock_guard lock(state().mutex);
  state().onFree = std::move(hook);
}

}  // namespace fake_bass

using namespace fake_bass;

extern "C" {

// A device of -1 is recorded as the largest 64-bit value, since the argument is unsigned.
BOOL BASS_Init(int device, DWORD, DWORD, void*, const void*) {
  std::lock_guard lock(state().mutex);
  Record("Init", static_cast<std::uint64_t>(device));
  if (!state().init) return Fail(BASS_ERROR_DEVICE);
  state().initialised = true;
  return Succeed();
}

BOOL BASS_Free() {
  std::function<void()> hook;
  {
    std::lock_guard lock(state().mutex);
    State& s = state();
    Record("Free");
    s.initialised = false;
    ++s.frees;
    // Both are emptied before the waiters wake, so a woken call finds no stream left.
    s.live.clear();
    s.playing.clear();
    hook = s.onFree;
    s.changed.notify_all();
  }
  // Run on a copy and outside the lock, so the hook can call the fake's functions itself; by now
  // no stream is live and the blocked opens have been told.
  if (hook) hook();
  return Succeed();
}

BOOL BASS_SetConfig(DWORD option, DWORD) {
  std::lock_guard lock(state().mutex);
  Record("SetConfig", option);
  return Succeed();
}

BOOL BASS_SetConfigPtr(DWORD option, const void* value) {
  std::lock_guard lock(state().mutex);
  Record(option == BASS_CONFIG_NET_PROXY ? "Proxy" : "Agent",
         value == nullptr ? 0 : 1);
  if (option == BASS_CONFIG_NET_AGENT && value != nullptr) {
    const char* text = static_cast<const char*>(value);
    // Reads 256 bytes at most, so a text without a zero byte is not read further. 255 characters
    // and a zero give length 255 and count as terminated; 256 characters without one do not.
    std::size_t length = strnlen(text, 256);
    state().agent.assign(text, length);
    state().agentTerminated = length < 256;
  }
  return Succeed();
}

// Listed in opens before it blocks, so a test can see an open that is still under way. It then
// waits out the script's delay and ends as aborted, failed or live.
HSTREAM BASS_StreamCreateURL(const void* url, DWORD, DWORD flags,
                             DOWNLOADPROC* proc, void* user) {
  std::unique_lock lock(state().mutex);
  State& s = state();
  Record("Open", flags);
  s.urls.emplace_back(static_cast<const char16_t*>(url));
  // An index, not a reference: other threads may open during the wait and make the vector move its
  // elements.
  std::size_t index = s.opens.size();
  s.opens.push_back({s.urls.back(), proc, user});
  if (!s.initialised) {
    s.opens[index].returned = true;
    Fail(BASS_ERROR_INIT);
    return 0;
  }
  Opening script = EndlessHalf();
  // Taken before the wait, so scripts are handed out in the order of the calls, whichever open
  // finishes first.
  if (s.nextOpening < s.openings.size()) script = s.openings[s.nextOpening++];
  std::uint64_t frees = s.frees;
  std::uint64_t releases = s.releases;
  s.changed.wait_for(lock, script.delay, [&] {
    return s.frees != frees || s.releases != releases;
  });
  s.opens[index].returned = true;
  // Looked at before the script's error: an open cut off by BASS_Free reports the abort, whatever
  // was scripted. A release only ends the delay.
  if (s.frees != frees) {
    Fail(BASS_ERROR_ABORTED);
    return 0;
  }
  if (script.error != BASS_OK) {
    Fail(script.error);
    return 0;
  }
  HSTREAM handle = s.nextHandle++;
  s.opens[index].handle = handle;
  s.opened.push_back(handle);
  Stream opened;
  opened.script = script;
  s.live[handle] = opened;
  s.live[handle].texts.title = script.title;
  s.live[handle].texts.station = script.station;
  s.live[handle].texts.playlist = script.playlist;
  s.mostLive = std::max(s.mostLive, static_cast<int>(s.live.size()));
  s.callback = proc;
  Succeed();
  return handle;
}

// A second free of the same handle finds nothing to erase and fails with BASS_ERROR_HANDLE.
BOOL BASS_StreamFree(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  Record("StreamFree", handle);
  if (!state().initialised) return Fail(BASS_ERROR_INIT);
  state().playing.erase(handle);
  const bool freed = state().live.erase(handle) != 0;
  state().changed.notify_all();  // ends a play that waits
  return freed ? Succeed() : Fail(BASS_ERROR_HANDLE);
}

// Only END moves through the script; BUFFER and CONNECTED answer from the pass it chose last, or
// from the first before any END.
QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  std::lock_guard lock(state().mutex);
  State& s = state();
  Record(mode == BASS_FILEPOS_END      ? "End"
         : mode == BASS_FILEPOS_BUFFER ? "Buf"
                                       : "Conn");
  auto found = s.live.find(handle);
  if (found == s.live.end()) {
    Fail(BASS_ERROR_HANDLE);
    return QW_ERROR;
  }
  Stream& stream = found->second;
  const std::vector<Pass>& passes = stream.script.passes;
  if (mode == BASS_FILEPOS_END) {
    // With two passes, the END queries choose 0, 1, 1 and so on. The script needs at least one
    // pass, as the last index is size minus one.
    stream.pass = std::min(stream.endQueries, passes.size() - 1);
    ++stream.endQueries;
  }
  // Still this call's own record, as the lock has been held since Record. A query on a handle that
  // is not live keeps 0.
  s.calls.back().argument = handle;
  const Pass& pass = passes.at(stream.pass);
  QWORD answer = mode == BASS_FILEPOS_END      ? pass.end
                 : mode == BASS_FILEPOS_BUFFER ? pass.buffer
                                               : pass.connected;
  // A script can put QW_ERROR in a pass to make that one query fail.
  lastError = answer == QW_ERROR ? BASS_ERROR_HANDLE : BASS_OK;
  return answer;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  std::lock_guard lock(state().mutex);
  // The trace says "Vol" only for a volume of exactly 0.5, which a float holds without rounding;
  // other volumes and attributes are "Attribute".
  Record(attrib == BASS_ATTRIB_VOL && value == 0.5f ? "Vol" : "Attribute",
         handle);
  auto found = state().live.find(handle);
  if (found == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  if (attrib == BASS_ATTRIB_VOL) found->second.volume = value;
  return Succeed();
}

// Starts or resumes a stream, after the scripted wait if there is one. The restart argument is
// ignored.
BOOL BASS_ChannelPlay(DWORD handle, BOOL) {
  std::unique_lock lock(state().mutex);
  State& s = state();
  Record("Play", handle);
  auto found = s.live.find(handle);
  if (found == s.live.end()) return Fail(BASS_ERROR_HANDLE);
  if (found->second.script.playDelay.count() > 0) {
    const std::uint64_t frees = s.frees;
    const std::uint64_t releases = s.releases;
    s.changed.wait_for(lock, found->second.script.playDelay, [&] {
      return s.frees != frees || s.releases != releases || s.live.count(handle) == 0;
    });
    // Checked before the handle, because BASS_Free also empties live and would otherwise be
    // reported as BASS_ERROR_HANDLE.
    if (s.frees != frees) return Fail(BASS_ERROR_INIT);
    // Looked up again, since the stream may have been freed during the wait and the old iterator
    // with it.
    found = s.live.find(handle);
    if (found == s.live.end()) return Fail(BASS_ERROR_HANDLE);
  }
  const Opening& script = found->second.script;
  if (found->second.stopped) return Fail(BASS_ERROR_ENDED);
  if (!script.play) return Fail(script.playError);
  found->second.paused = false;
  // A set, so playing a stream that already plays does not raise mostPlaying.
  state().playing.insert(handle);
  state().mostPlaying =
      std::max(state().mostPlaying, static_cast<int>(state().playing.size()));
  return Succeed();
}

int BASS_ErrorGetCode() { return lastError; }

// Returns the text's full length in bytes even when the buffer is too small. "Hoy, sí" is 8 bytes
// in UTF-8: with size 5 the buffer gets "Hoy," and a zero, and the answer is 8. With size 0 it
// only measures, and buffer may be null.
int TOLVERA_ChannelGetText(HSTREAM handle, DWORD which, char* buffer,
                           DWORD size) {
  std::lock_guard lock(state().mutex);
  auto found = state().live.find(handle);
  if (found == state().live.end()) {
    Fail(BASS_ERROR_HANDLE);
    return -1;
  }
  const Texts& texts = found->second.texts;
  const std::string* text = which == TOLVERA_TEXT_TITLE    ? &texts.title
                            : which == TOLVERA_TEXT_ARTIST  ? &texts.artist
                            : which == TOLVERA_TEXT_STATION ? &texts.station
                            : which == TOLVERA_TEXT_PLAYLIST_NAME ? &texts.playlist
                                                            : nullptr;
  if (text == nullptr) {
    Fail(BASS_ERROR_OPTION);
    return -1;
  }
  if (buffer == nullptr && size > 0) {
    Fail(BASS_ERROR_PARAM);
    return -1;
  }
  if (size > 0) {
    std::size_t copied = std::min<std::size_t>(text->size(), size - 1);
    std::memcpy(buffer, text->data(), copied);
    buffer[copied] = '\0';
  }
  Succeed();
  return static_cast<int>(text->size());
}

// The texts as one block, the title first (which TOLVERA_TextsFree frees),
// then the artist, the station and the playlist's name; the others are
// empty.
BOOL TOLVERA_ChannelGetTexts(HSTREAM handle, TOLVERA_TEXTS* texts) {
  if (texts == nullptr || texts->size < sizeof(TOLVERA_TEXTS)) return Fail(BASS_ERROR_PARAM);
  std::lock_guard lock(state().mutex);
  // Done before the lookup, so after a failure title is null and TOLVERA_TextsFree has nothing to
  // free.
  ClearTexts(*texts);
  auto found = state().live.find(handle);
  if (found == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  const Texts& now = found->second.texts;
  std::string block = now.title + '\0' + now.artist + '\0' + now.station + '\0' +
                      now.playlist + '\0';
  char* copy = static_cast<char*>(std::malloc(block.size()));
  if (copy == nullptr) return Fail(BASS_ERROR_MEM);
  std::memcpy(copy, block.data(), block.size());
  texts->title = copy;
  // Each text starts one past the zero of the one before. Title "B", artist "A", station "Uno" and
  // no playlist make 9 bytes, with the starts at 0, 2, 4 and 8.
  texts->artist = texts->title + now.title.size() + 1;
  texts->station = texts->artist + now.artist.size() + 1;
  texts->playlist_name = texts->station + now.station.size() + 1;
  // Points at the zero that ends the playlist's name, which reads as an empty text.
  texts->genre = texts->playlist_name + now.playlist.size();
  texts->station_url = texts->genre;
  texts->stream_url = texts->genre;
  return Succeed();
}

// Frees the one block through title; the other pointers lead into it. Clearing the struct makes a
// second call do nothing.
void TOLVERA_TextsFree(TOLVERA_TEXTS* texts) {
  if (texts == nullptr || texts->title == nullptr) return;
  std::free(const_cast<char*>(texts->title));
  ClearTexts(*texts);
}

// A null proc removes the callback. Texts the stream already has do not trigger a call.
BOOL TOLVERA_ChannelSetTextProc(HSTREAM handle, TOLVERA_TEXTPROC* proc,
                                void* user) {
  std::lock_guard lock(state().mutex);
  auto found = state().live.find(handle);
  if (found == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  found->second.textProc = proc;
  found->second.textUser = user;
  return Succeed();
}

// Checks the handle only; the callback is not kept and never called.
BOOL TOLVERA_ChannelSetWaitProc(HSTREAM handle, TOLVERA_WAITPROC*, void*) {
  std::lock_guard lock(state().mutex);
  if (state().live.find(handle) == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  return Succeed();
}

// The fake's streams never wait.
int TOLVERA_ChannelGetWait(HSTREAM handle, DWORD what) {
  std::lock_guard lock(state().mutex);
  if (state().live.find(handle) == state().live.end()) {
    Fail(BASS_ERROR_HANDLE);
    return -1;
  }
  Succeed();
  return what == TOLVERA_WAIT_BUFFERED ? 100 : 0;
}

// With a scripted pauseError the stream plays on unchanged.
BOOL TOLVERA_ChannelPause(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  Record("Pause", handle);
  auto found = state().live.find(handle);
  if (found == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  if (found->second.script.pauseError != BASS_OK)
    return Fail(found->second.script.pauseError);
  // Only a playing stream becomes paused; for one not started the call succeeds and changes
  // nothing.
  if (state().playing.erase(handle) > 0) found->second.paused = true;
  return Succeed();
}

// The stream stays live until it is freed, but stopped is never taken back, so BASS_ChannelPlay
// then fails with BASS_ERROR_ENDED.
BOOL TOLVERA_ChannelStop(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  Record("Stop", handle);
  auto found = state().live.find(handle);
  if (found == state().live.end()) return Fail(BASS_ERROR_HANDLE);
  found->second.stopped = true;
  found->second.paused = false;
  state().playing.erase(handle);
  return Succeed();
}

// The stand-in has no network part to open.
BOOL TOLVERA_NetPrepare() { return TRUE; }

// A handle that is not live and a stream that does not play both answer stopped; only the error
// code tells them apart.
DWORD TOLVERA_ChannelIsActive(HSTREAM handle) {
  std::lock_guard lock(state().mutex);
  Record("Active", handle);
  auto found = state().live.find(handle);
  if (found == state().live.end()) {
    Fail(BASS_ERROR_HANDLE);
    return TOLVERA_ACTIVE_STOPPED;
  }
  Succeed();
  if (found->second.paused) return TOLVERA_ACTIVE_PAUSED;
  return state().playing.count(handle) ? TOLVERA_ACTIVE_PLAYING
                                       : TOLVERA_ACTIVE_STOPPED;
}

// Only the heard position can be scripted, through SetHeard; the two byte modes answer 0, and
// other modes fail.
QWORD TOLVERA_ChannelGetPosition(HSTREAM handle, DWORD mode) {
  std::lock_guard lock(state().mutex);
  Record("Position", handle);
  auto found = state().live.find(handle);
  if (found == state().live.end()) {
    Fail(BASS_ERROR_HANDLE);
    return QW_ERROR;
  }
  if (mode != TOLVERA_POS_HEARD && mode != TOLVERA_POS_TITLE_BYTE &&
      mode != TOLVERA_POS_HEARD_BYTE) {
    Fail(BASS_ERROR_OPTION);
    return QW_ERROR;
  }
  Succeed();
  return mode == TOLVERA_POS_HEARD ? found->second.heard : 0;
}

}  // extern "C"
