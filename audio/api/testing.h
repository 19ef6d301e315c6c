// SPDX-License-Identifier: GPL-3.0-or-later
// Hooks for the library's own tests. They are not part of bass.h and the
// shared library does not export them: tests link the static bass_internal.
#ifndef TOLVERA_AUDIO_TESTING_H
#define TOLVERA_AUDIO_TESTING_H

#include <chrono>
#include <cstddef>
#include <string>

#include "bass.h"
#include "input/http/reconnect.h"
#include "output/sink.h"

namespace tolvera::audio::testing {

// Trust this CA bundle (PEM) instead of the system's store for streams
// created from now on; empty restores the system's store.
void set_ca_file(std::string path);

// Make BASS_Init open this sink instead of the SDL device; an empty
// factory restores SDL.
void set_output_factory(OutputFactory factory);

// Reconnect with this timing in streams created from now on; a default
// ReconnectTiming restores the library's own.
void set_reconnect_timing(ReconnectTiming timing);

// Streams created from now on call watcher at each step of their
// reconnections, on their download thread; an empty watcher restores none.
void set_reconnect_watcher(ReconnectWatcher watcher);

// A paused stream downloads into this many bytes at most, for streams
// paused from now on; 0 restores the library's own (kTimeShiftBytes).
void set_time_shift_bytes(size_t bytes);
size_t time_shift_bytes();

// Waits until every playing stream has at least frames frames of decoded
// audio ready (or has decoded all it will), so that manual pulls of a test
// sink find audio as a real device would. False at the timeout.
bool wait_until_decoded(size_t frames, std::chrono::milliseconds timeout);

// The bytes in the stream's download buffer, not yet decoded; 0 for no
// such stream.
size_t download_buffer_fill(HSTREAM handle);

// What the hooks set, as the library reads it: the CA bundle (empty: the
// system's store), the reconnect timing and watcher, and the sink factory
// (empty: the real outputs).
std::string ca_file();
ReconnectTiming reconnect_timing();
ReconnectWatcher reconnect_watcher();
OutputFactory output_factory();

}  // namespace tolvera::audio::testing

#endif
