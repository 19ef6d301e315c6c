// SPDX-License-Identifier: GPL-3.0-or-later
// The events of one stream's decoded audio (see pcm/pcm_event.h), held from
// when the decode thread meets them until a reader asks for them by frame.
//
// Thread-safe: the decode thread adds, any other thread takes, each under a
// small lock held only to move events in or out. The output's audio thread
// never touches it (it must not lock or allocate); readers ask by the frame
// the output has reached instead.
#ifndef TOLVERA_AUDIO_PCM_PCM_EVENT_QUEUE_H
#define TOLVERA_AUDIO_PCM_PCM_EVENT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "pcm/pcm_event.h"

namespace tolvera::audio {

class PcmEventQueue {
 public:
  // Events held at most: a stream adds one or two a song, so a reader that
  // asks now and then never loses one, and one that never asks holds the
  // queue within a few tens of kilobytes. Past it the oldest is dropped.
  static constexpr size_t kMaxHeld = 256;

  // Adds an event; its frame must not be before the last one added's.
  // False when out of memory (the event is dropped).
  bool add(PcmEvent event);
  // Takes the events at or before frame, in the order they were added;
  // each event is taken once. Empty when there are none (or no memory).
  std::vector<PcmEvent> take_up_to(uint64_t frame);

 private:
  std::mutex mutex_;
  std::deque<PcmEvent> events_;
};

}  // namespace tolvera::audio

#endif
