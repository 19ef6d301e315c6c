// SPDX-License-Identifier: GPL-3.0-or-later
// Where in the body each decoded unit's audio begins: checkpoints of
// (output frame, body byte), so that the byte of the unit heard at any
// moment can be found from how many frames have been heard.
//
// The decode thread adds a checkpoint before it feeds each unit, keyed to
// the output frame at which the first sample decoded after it comes out
// (the numbering of pcm/pcm_event.h); a reader takes the checkpoints the
// output has passed. A unit that gives no audio of its own before the next
// one is fed shares its frame with that one, and the later unit stands for
// the frame: its samples are the ones that begin there.
//
// Bounded: a stream holds only a little decoded audio ahead, but a reader
// may not ask for a long time. Once kMaxHeld checkpoints are held, every
// other one of the older half is dropped, so that the audio just decoded
// keeps its fine granularity and the older checkpoints become coarser;
// nothing is allocated after construction, and the decode thread is never
// kept waiting longer than it takes a reader to move a few kilobytes.
//
// Thread-safe: one thread adds, any other takes, each under a small lock.
// The output's audio thread never touches it.
#ifndef TOLVERA_AUDIO_PCM_UNIT_TRAIL_H
#define TOLVERA_AUDIO_PCM_UNIT_TRAIL_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvera::audio {

class UnitTrail {
 public:
  // About 13 s of MPEG frames at 44.1 kHz, far more than is decoded ahead;
  // 8 KiB of checkpoints.
  static constexpr size_t kMaxHeld = 512;

  UnitTrail();

  // Adds the checkpoint of a unit that starts at byte and whose audio
  // comes out from frame on; frame must not be before the last one
  // added's.
  void add(uint64_t frame, uint64_t byte);
  // The byte of the last checkpoint keyed before frame (frames 0 to
  // frame - 1 have been heard), and drops every checkpoint up to it; none
  // when no checkpoint has been passed since the last call.
  std::optional<uint64_t> take_before(uint64_t frame);

 private:
  struct Checkpoint {
    uint64_t frame;
    uint64_t byte;
  };

  std::mutex mutex_;
  std::vector<Checkpoint> checkpoints_;
};

}  // namespace tolvera::audio

#endif
