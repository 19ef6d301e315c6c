// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of libogg's two states, so that each is cleared on every path:
// the sync state (bytes in, whole pages with good checksums out) and a
// logical stream's state (pages in, packets out). libogg's own calls take
// them through get().
//
// Not thread-safe: one thread at a time uses each.
#ifndef TOLVERA_AUDIO_DECODER_OGG_STATE_H
#define TOLVERA_AUDIO_DECODER_OGG_STATE_H

#include <ogg/ogg.h>

namespace tolvera::audio {

class OggSyncState {
 public:
  // ogg_sync_init() only sets fields: it cannot fail.
  OggSyncState() { ogg_sync_init(&state_); }
  ~OggSyncState() { ogg_sync_clear(&state_); }
  OggSyncState(const OggSyncState&) = delete;
  OggSyncState& operator=(const OggSyncState&) = delete;

  ogg_sync_state* get() { return &state_; }

 private:
  ogg_sync_state state_{};
};

class OggStreamState {
 public:
  // ready() is false when libogg could not allocate the state.
  explicit OggStreamState(int serial) : ready_(ogg_stream_init(&state_, serial) == 0) {}
  ~OggStreamState() {
    if (ready_) ogg_stream_clear(&state_);
  }
  OggStreamState(const OggStreamState&) = delete;
  OggStreamState& operator=(const OggStreamState&) = delete;

  bool ready() const { return ready_; }
  ogg_stream_state* get() { return &state_; }

 private:
  ogg_stream_state state_{};
  bool ready_;
};

}  // namespace tolvera::audio

#endif
