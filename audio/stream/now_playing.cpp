// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/now_playing.h"

#include <algorithm>
#include <new>
#include <variant>

namespace tolvera::audio {
namespace {

// Holds decoded events in pending_ until their frame has been heard, then makes their tags current
// and moves them to heard_events_ for take_heard_events(). advance() drives this and refreshes the
// shown texts and the change count; the readers return what it last stored, so they give nothing
// new until it runs again. mutex_ guards this state, and the callbacks passed to advance() run
// with it held, so they must not call back into this object.
void push_bounded(std::deque<PcmEvent>& events, PcmEvent event) {
  // Making room first keeps the queue at 256 events: the 257th pushes out the first.
  if (events.size() >= NowPlaying::kMaxHeld) events.pop_front();
  events.push_back(std::move(event));
}

}  // namespace

NowPlaying::NowPlaying(std::shared_ptr<StationText> station) : station_(std::move(station)) {}

NowPlaying::Progress NowPlaying::advance(
    const std::function<std::vector<PcmEvent>()>& take_decoded,
    const std::function<std::optional<uint64_t>(uint64_t)>& take_unit_byte,
    std::optional<uint64_t> heard) {
  std::lock_guard lock(mutex_);
  Progress progress;
  try {
    for (PcmEvent& event : take_decoded()) push_bounded(pending_, std::move(event));
    // Two readers may ask the output at once and arrive in either order:
    // the heard position only grows.
    if (heard) heard_frames_ = std::max(heard_frames_, *heard);
    // Asked with the stored maximum, so it works even when heard is empty; no answer leaves the
    // previous byte in place.
    if (std::optional<uint64_t> byte = take_unit_byte(heard_frames_)) heard_byte_ = *byte;
    // Frames 0 to heard_frames_ - 1 have been heard.
    while (!pending_.empty() && pending_.front().frame < heard_frames_) {
      // Copied before the event is moved away below. With heard_frames_ at 100, a tag at frame 99
      // is applied and one at 100 waits; if several are due, the last one stays current.
      if (const auto* tag = std::get_if<StreamTag>(&pending_.front().what)) tag_ = *tag;
      push_bounded(heard_events_, std::move(pending_.front()));
      pending_.pop_front();
    }
    // Decoded on every call, even without a new tag, because the station's texts or its encoding
    // guess may have changed meanwhile.
    std::array<std::string, kShownTexts> texts = decode_texts();
    // Several tags applied in one call count as a single change, and a tag that repeats the same
    // texts counts as none.
    if (texts != shown_) {
      shown_ = std::move(texts);
      ++changes_;
      progress.changed = true;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory the state stays as it was; the next call tries again.
  }
  // Also runs after an allocation failure, so the caller still learns which tag comes next.
  for (const PcmEvent& event : pending_) {
    if (std::holds_alternative<StreamTag>(event.what)) {
      progress.next_title_frame = event.frame;
      break;
    }
  }
  progress.changes = changes_;
  return progress;
}

std::array<std::string, kShownTexts> NowPlaying::decode_texts() const {
  const StationInfo info = station_->info();
  auto from_tag = [&](const std::string& text) {
    // Only text marked AsSent goes through the station's decoder; other tag text is used
    // unchanged.
    return tag_.encoding == TagEncoding::AsSent ? station_->decode(text) : text;
  };
  std::array<std::string, kShownTexts> texts;
  texts[static_cast<size_t>(ShownText::Title)] = from_tag(tag_.title);
  texts[static_cast<size_t>(ShownText::Artist)] = from_tag(tag_.artist);
  // The station's own name from its response head comes first; an Ogg
  // stream may name itself in its comments.
  texts[static_cast<size_t>(ShownText::Station)] =
      info.name.empty() ? from_tag(tag_.station) : station_->decode(info.name);
  texts[static_cast<size_t>(ShownText::Genre)] = station_->decode(info.genre);
  texts[static_cast<size_t>(ShownText::StationUrl)] = station_->decode(info.url);
  texts[static_cast<size_t>(ShownText::StreamUrl)] = from_tag(tag_.stream_url);
  texts[static_cast<size_t>(ShownText::PlaylistName)] = station_->playlist_name();
  return texts;
}

std::string NowPlaying::text(ShownText which) const {
  std::lock_guard lock(mutex_);
  return shown_[static_cast<size_t>(which)];
}

NowPlaying::Snapshot NowPlaying::snapshot() const {
  std::lock_guard lock(mutex_);
  return Snapshot{shown_, tag_.byte};
}

uint64_t NowPlaying::heard_frames() const {
  std::lock_guard lock(mutex_);
  return heard_frames_;
}

uint64_t NowPlaying::title_byte() const {
  std::lock_guard lock(mutex_);
  return tag_.byte;
}

uint64_t NowPlaying::heard_byte() const {
  std::lock_guard lock(mutex_);
  return heard_byte_;
}

uint64_t NowPlaying::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

std::vector<PcmEvent> NowPlaying::take_heard_events() {
  std::lock_guard lock(mutex_);
  std::vector<PcmEvent> taken;
  try {
    // The vector gets its storage before any event is moved, so a failed allocation leaves
    // heard_events_ intact.
    taken.assign(std::make_move_iterator(heard_events_.begin()),
                 std::make_move_iterator(heard_events_.end()));
  } catch (const std::bad_alloc&) {
    return {};  // left for a later call
  }
  // What remains here has been moved from; without clearing, the next call would hand it out
  // again.
  heard_events_.clear();
  return taken;
}

}  // namespace tolvera::audio
