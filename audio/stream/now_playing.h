// SPDX-License-Identifier: GPL-3.0-or-later
// What the listener of one stream hears now: the texts of the song and of
// the station, how far the stream has been heard, and where in the body
// the unit heard now began.
//
// The decode thread keys each tag to the output frame at which its song
// begins (pcm/pcm_event.h), seconds before that frame is heard. A
// NowPlaying takes those events as they are decoded, holds them until the
// output says their frame has been heard, and only then makes them
// current: so a title changes at the first sample of its song, wherever
// the reader asks from. Texts sent as the station sent them
// (TagEncoding::AsSent) and the station's own texts are decoded by the
// stream's StationText each time the state is brought up to date, so a
// better guess of the station's encoding changes what is shown, and
// changes() says so.
//
// Thread-safe: advance() and the readers take one small lock, held while
// events are moved and texts are decoded, never while waiting for the
// output, the network or a callback. The output's audio thread never
// calls in.
#ifndef TOLVERA_AUDIO_STREAM_NOW_PLAYING_H
#define TOLVERA_AUDIO_STREAM_NOW_PLAYING_H

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pcm/pcm_event.h"
#include "tags/station_text.h"

namespace tolvera::audio {

// The texts a stream shows, all UTF-8.
enum class ShownText { Title, Artist, Station, Genre, StationUrl, StreamUrl, PlaylistName };
inline constexpr size_t kShownTexts = 7;

class NowPlaying {
 public:
  // Events held at most, each way: heard but not yet taken by
  // take_heard_events(), and decoded but not yet heard (a stream holds a
  // few seconds of audio ahead, with one or two events a song). Past it the
  // oldest is dropped.
  static constexpr size_t kMaxHeld = 256;

  explicit NowPlaying(std::shared_ptr<StationText> station);

  // What advance() found.
  struct Progress {
    uint64_t changes = 0;  // changes() after the call
    bool changed = false;  // by this call
    // The frame of the next title not yet heard, if one has been decoded.
    std::optional<uint64_t> next_title_frame;
  };
  // Brings the state up to date: take_decoded() gives the events decoded
  // since it was last called (it is called under this object's lock, so
  // that events are applied in their order); heard is how many of the
  // stream's frames have been heard, if the output says so now. An event
  // takes effect once the frame it is keyed to has been heard.
  // take_unit_byte(frames) gives the body byte of the last unit whose
  // audio begins before that many frames, if one has begun since it was
  // last asked (pcm/unit_trail.h); it is asked with the frames heard.
  Progress advance(const std::function<std::vector<PcmEvent>()>& take_decoded,
                   const std::function<std::optional<uint64_t>(uint64_t)>& take_unit_byte,
                   std::optional<uint64_t> heard);

  // As of the last advance().
  std::string text(ShownText which) const;
  // Every shown text and title_byte(), read under one hold of the lock.
  struct Snapshot {
    std::array<std::string, kShownTexts> texts;
    uint64_t title_byte = 0;
  };
  Snapshot snapshot() const;
  // Frames heard, the most the output has said (kept after the stream
  // stops playing).
  uint64_t heard_frames() const;
  // The StreamTag::byte of the tag heard now; 0 before any.
  uint64_t title_byte() const;
  // Where the unit heard now begins in the body (the numbering of
  // StreamTag::byte): the last one whose first frame has been heard; 0
  // before any. It stays once the stream stops playing.
  uint64_t heard_byte() const;
  // Counts the changes of the shown texts.
  uint64_t changes() const;
  // The events heard since the last call, in order, each once.
  std::vector<PcmEvent> take_heard_events();

 private:
  // With mutex_ held: the texts from the current tag and the station.
  std::array<std::string, kShownTexts> decode_texts() const;

  const std::shared_ptr<StationText> station_;
  mutable std::mutex mutex_;
  std::deque<PcmEvent> pending_;
  std::deque<PcmEvent> heard_events_;
  StreamTag tag_;
  std::array<std::string, kShownTexts> shown_;
  uint64_t heard_frames_ = 0;
  uint64_t heard_byte_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace tolvera::audio

#endif
