// SPDX-License-Identifier: GPL-3.0-or-later
// The stream registry: the library's state from BASS_Init to BASS_Free.
//
// It holds the session (the output the streams play on, the output's
// format and the network settings), the handles, the table of live
// streams, the streams still being opened and the retired streams, whose
// threads are left for the housekeeper to join.
//
// Opening and closing: the registry is Closed, Opening (BASS_Init is
// opening an output), Open, or Closing (BASS_Free is closing the output).
// begin_opening() waits while another opening or closing is under way, on
// a condition variable, with no lock held: so BASS_Init and BASS_Free are
// serialised without anyone holding a lock while an output opens or
// closes, which waits for the output's thread. Only the output's own
// thread is ever waited for there, and that thread waits for no one, so
// begin_opening() is safe inside a download callback too. begin_closing()
// never waits: a second BASS_Free finds nothing to close.
//
// Locking: one mutex guards everything here. It is never held while
// calling into an output, or into a stream beyond reading its handle, its
// auto-free flag and whether its threads have finished, nor while waiting
// for a thread, the network or a callback; every call returns promptly. A stream is created
// under it (its constructor only sets fields), so that its handle is
// taken and the stream counted as being opened at once.
//
// Handles count up for the life of the process, across BASS_Free and
// BASS_Init, so that a stale handle never names a newer stream.
#ifndef TOLVERA_AUDIO_API_REGISTRY_H
#define TOLVERA_AUDIO_API_REGISTRY_H

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "bass.h"
#include "input/input.h"
#include "output/output.h"
#include "stream/stream.h"

namespace tolvera::audio {

using Streams = std::vector<std::shared_ptr<Stream>>;

class Registry {
 public:
  // BASS_OK, then the caller opens an output and ends with finish_opening()
  // or abandon_opening(); BASS_ERROR_ALREADY while open. Waits while another
  // opening or closing is under way.
  int begin_opening();
  // Now open, on this output, with default network settings.
  void finish_opening(std::shared_ptr<Output> output, PcmFormat format);
  void abandon_opening();

  // What begin_closing() hands over: every live stream and every stream
  // being opened, and the output, all to be stopped by the caller.
  struct Closing {
    bool was_open = false;
    Streams streams;
    std::shared_ptr<Output> output;
  };
  // When open: nothing is live any more and the output is the caller's;
  // end with finish_closing() once it is closed. Otherwise was_open is
  // false and nothing is handed over.
  Closing begin_closing();
  void finish_closing();

  bool is_open() const;
  // Applies change to the network settings while open and gives its
  // result; BASS_ERROR_INIT when not open.
  int change_settings(const std::function<int(NetSettings&)>& change);

  // A new stream with the next handle, counted as being opened; *settings
  // gets the session's network settings. Null with *error set
  // (BASS_ERROR_INIT, BASS_ERROR_MEM) when none can be made.
  std::shared_ptr<Stream> begin_stream(AutoFree auto_free, std::function<void()> on_finished,
                                       NetSettings* settings, int* error);
  // Makes an opened stream live; false (with *error set) when the library
  // was closed meanwhile or memory ran out.
  bool publish(const std::shared_ptr<Stream>& stream, int* error);
  // The open is over, published or not: BASS_Free no longer stops it.
  void end_opening(const std::shared_ptr<Stream>& stream);

  // The live stream with this handle, and the output; null with *error set
  // (BASS_ERROR_INIT, BASS_ERROR_HANDLE) when there is none.
  std::shared_ptr<Stream> find(HSTREAM handle, int* error,
                               std::shared_ptr<Output>* output = nullptr) const;
  // As find(), and the stream is no longer live.
  std::shared_ptr<Stream> take(HSTREAM handle, int* error, std::shared_ptr<Output>* output);
  std::shared_ptr<Output> output() const;
  // The live streams that are auto-free among these sources that played
  // out, taken out of the table.
  Streams take_played_out(const std::vector<std::shared_ptr<MixerInput>>& ended);
  Streams live_streams() const;

  // Streams whose threads are left for the housekeeper to join.
  void retire(const Streams& streams);
  enum class Which { All, Finished };
  Streams take_retired(Which which);

 private:
  enum class State { Closed, Opening, Open, Closing };

  void settle(State state);

  mutable std::mutex mutex_;
  std::condition_variable settled_;
  State state_ = State::Closed;
  PcmFormat format_;
  NetSettings settings_;
  // Shared so that a call can use it outside the lock while BASS_Free
  // closes it: a closed output refuses to play.
  std::shared_ptr<Output> output_;
  std::map<HSTREAM, std::shared_ptr<Stream>> streams_;
  std::set<std::shared_ptr<Stream>> opening_;
  Streams retired_;
  HSTREAM last_handle_ = 0;
};

// The process's registry; never destroyed, as streams may still be ending
// when the process exits.
Registry& registry();

}  // namespace tolvera::audio

#endif
