// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/splice/splice.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace tolvera::audio {
namespace {

// The first connection's first units, kept for good: a later connection
// that begins with all of them starts the resource over.
constexpr size_t kOpeningUnits = 4;

// FNV-1a, 64 bits: units are a few hundred bytes and arrive a few dozen
// times a second, so a simple hash is plenty; two different units of one
// stream colliding is too unlikely to matter.
uint64_t hash_of(const std::vector<unsigned char>& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

Splicer::Splicer(Sink sink, std::span<const DecoderPlugin* const> formats,
                 SpliceLimits limits)
    : sink_(std::move(sink)), formats_(formats), limits_(limits) {}

Splicer::~Splicer() = default;

uint64_t Splicer::next_byte() const {
  if (!resumed_ || progress_ == Progress::NewData) return handed_on_ + held();
  return handed_on_;
}

void Splicer::start(BodyFraming framing, LengthNamed length) {
  started_ = true;
  framing_ = framing;
  length_named_ = length;
  connection_ = 0;
  resumed_ = false;
  progress_ = Progress::Waiting;
  connection_found_units_ = false;
  if (framing_ == BodyFraming::Bytes) return;
  phase_ = Phase::Identifying;
  try {
    for (const DecoderPlugin* plugin : formats_) {
      sniffers_.push_back(plugin->make_framer());
      sniffer_formats_.push_back(plugin);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
  if (sniffers_.empty()) pass_through_unframed();
}

void Splicer::resume(uint64_t already_had) {
  ++connection_;
  resumed_ = true;
  progress_ = Progress::Waiting;
  connection_found_units_ = false;
  own_framer_broken_ = false;
  if (framing_ == BodyFraming::Bytes) {
    skip_ = already_had;
    return;
  }
  if (unframed_ || format_ == nullptr) {
    phase_ = Phase::Unframed;
    connection_found_units_ = true;
    return;
  }
  try {
    framer_ = format_->make_framer();
    for (const DecoderPlugin* plugin : formats_) {
      if (plugin == format_) continue;
      sniffers_.push_back(plugin->make_framer());
      sniffer_formats_.push_back(plugin);
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return;
  }
  phase_ = Phase::Matching;
  begins_as_opening_ = true;
}

bool Splicer::spliceable() const {
  if (!started_) return false;
  if (framing_ == BodyFraming::Bytes) return true;
  return format_ != nullptr && !unframed_;
}

bool Splicer::push(const unsigned char* data, size_t size, Clock::time_point now) {
  if (stopped_ || out_of_memory_) return false;
  now_ = now;
  if (framing_ == BodyFraming::Bytes) {
    connection_found_units_ = true;
    size_t skipped = static_cast<size_t>(std::min<uint64_t>(skip_, size));
    skip_ -= skipped;
    // It has sent again all the stream had: whether it brings more tells
    // whether the resource goes on.
    if (skipped > 0 && skip_ == 0 && progress_ == Progress::Waiting) {
      progress_ = Progress::NothingNew;
    }
    if (skipped == size) return true;
    progress_ = Progress::NewData;
    return hand_on(data + skipped, size - skipped);
  }
  switch (phase_) {
    case Phase::Unframed:
      if (progress_ == Progress::Waiting) progress_ = Progress::NewData;
      return hand_on(data, size);
    case Phase::Finished:
      return false;
    case Phase::Identifying:
      if (!hold(data, size)) return false;
      identify(data, size);
      break;
    case Phase::Passing:
      if (!hold(data, size)) return false;
      if (!framer_->push(data, size)) {
        out_of_memory_ = true;
        return false;
      }
      cut_units();
      break;
    case Phase::Matching:
      if (!hold(data, size)) return false;
      if (!own_framer_broken_) {
        if (!framer_->push(data, size)) {
          out_of_memory_ = true;
          return false;
        }
        cut_units();
      }
      if (phase_ == Phase::Matching && !connection_found_units_) {
        look_for_other_format(data, size);
        // Nothing of any format among this much: an error page, or noise.
        if (phase_ == Phase::Matching && !connection_found_units_ &&
            held_.size() - held_start_ > limits_.max_unidentified) {
          progress_ = Progress::Unusable;
          phase_ = Phase::Finished;
        }
      }
      break;
  }
  compact();
  return !stopped_ && !out_of_memory_ && phase_ != Phase::Finished;
}

bool Splicer::hold(const unsigned char* data, size_t size) {
  try {
    held_.insert(held_.end(), data, data + size);
    return true;
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return false;
  }
}

void Splicer::identify(const unsigned char* data, size_t size) {
  // Every sniffer sees the same bytes; the first to find its format wins,
  // as when the decoder finds the format (Playback::find_framer).
  for (auto& sniffer : sniffers_) {
    if (!sniffer) continue;
    if (size > 0 && !sniffer->push(data, size)) {
      out_of_memory_ = true;
      return;
    }
    FrameResult result = sniffer->next();
    if (result == FrameResult::Frame) {
      format_ = sniffer_formats_[static_cast<size_t>(&sniffer - sniffers_.data())];
      framer_ = std::move(sniffer);
      sniffers_.clear();
      sniffer_formats_.clear();
      phase_ = Phase::Passing;
      take_unit(*framer_);
      cut_units();
      return;
    }
    if (result != FrameResult::NeedMore) sniffer.reset();
  }
  bool any_left = std::any_of(sniffers_.begin(), sniffers_.end(),
                              [](const auto& sniffer) { return sniffer != nullptr; });
  if (!any_left || held_.size() - held_start_ > limits_.max_unidentified) {
    pass_through_unframed();
  }
}

void Splicer::look_for_other_format(const unsigned char* data, size_t size) {
  for (size_t index = 0; index < sniffers_.size(); ++index) {
    std::unique_ptr<Framer>& sniffer = sniffers_[index];
    if (!sniffer) continue;
    if (!sniffer->push(data, size)) {
      out_of_memory_ = true;
      return;
    }
    FrameResult result = sniffer->next();
    if (result == FrameResult::Frame) {
      take_up_format(index);
      return;
    }
    if (result != FrameResult::NeedMore) sniffer.reset();
  }
  const bool any_left = std::any_of(sniffers_.begin(), sniffers_.end(),
                                    [](const auto& sniffer) { return sniffer != nullptr; });
  if (own_framer_broken_ && !any_left) {
    progress_ = Progress::Unusable;
    phase_ = Phase::Finished;
  }
}

void Splicer::take_up_format(size_t sniffer) {
  format_ = sniffer_formats_[sniffer];
  framer_ = std::move(sniffers_[sniffer]);
  sniffers_.clear();
  sniffer_formats_.clear();
  // Units of another format have nothing in common with the old ones: the
  // stream starts anew, its opening units included.
  history_.clear();
  history_bytes_ = 0;
  header_units_.clear();
  opening_.clear();
  matched_.clear();
  candidates_.clear();
  connection_ = 0;
  own_framer_broken_ = false;
  phase_ = Phase::Passing;
  changing_format_ = true;
  take_unit(*framer_);
  cut_units();
}

void Splicer::pass_through_unframed() {
  sniffers_.clear();
  sniffer_formats_.clear();
  framer_.reset();
  unframed_ = true;
  connection_found_units_ = true;
  phase_ = Phase::Unframed;
  if (held_.size() > held_start_) {
    if (progress_ == Progress::Waiting) progress_ = Progress::NewData;
    hand_on_held(held_.size());
  }
}

void Splicer::cut_units() {
  // The whole units of what arrived go on in one piece, as the bytes came
  // from the network, not unit by unit.
  while (phase_ == Phase::Passing || phase_ == Phase::Matching) {
    if (stopped_ || out_of_memory_) return;
    switch (framer_->next()) {
      case FrameResult::Frame:
        take_unit(*framer_);
        continue;
      case FrameResult::NeedMore:
      case FrameResult::End:
        hand_on_whole_units();
        return;
      case FrameResult::Broken:
        if (phase_ == Phase::Matching && !connection_found_units_ &&
            std::any_of(sniffers_.begin(), sniffers_.end(),
                        [](const auto& sniffer) { return sniffer != nullptr; })) {
          // Not the stream's format; another one may still be found.
          own_framer_broken_ = true;
          return;
        }
        if (phase_ == Phase::Matching) {
          // A new connection that sends no units of the stream (an error
          // page, another format): of no use.
          progress_ = Progress::Unusable;
          phase_ = Phase::Finished;
        } else {
          // Junk in the stream itself: handed on as it is, so that the
          // decoder finds the stream broken as it would have without us.
          pass_through_unframed();
        }
        return;
    }
  }
}

void Splicer::take_unit(const Framer& framer) {
  const std::vector<unsigned char>& bytes = framer.unit();
  // The unit is a run of the held bytes, normally right where the last one
  // ended; after junk, further on.
  auto found = held_.begin() + static_cast<std::ptrdiff_t>(next_unit_);
  if (static_cast<size_t>(held_.end() - found) < bytes.size() ||
      std::memcmp(&*found, bytes.data(), bytes.size()) != 0) {
    found = std::search(found, held_.end(),
                        std::boyer_moore_horspool_searcher(bytes.begin(), bytes.end()));
  }
  if (found == held_.end()) {
    // Cannot happen with a framer that keeps its contract; hand on what is
    // held as it is rather than lose it.
    pass_through_unframed();
    return;
  }
  const size_t start = static_cast<size_t>(found - held_.begin());
  const size_t end = start + bytes.size();
  next_unit_ = end;
  const Unit unit{hash_of(bytes), bytes.size(), framer.unit_is_header()};
  connection_found_units_ = true;
  if (changing_format_) {
    // The new format's bytes begin at its first unit.
    changing_format_ = false;
    drop_held(start);
    if (new_format_ && !new_format_(*format_)) {
      stopped_ = true;
      return;
    }
  }

  if (phase_ == Phase::Matching) {
    // The header units a server sends first on every connection are
    // skipped when the stream has them; any other unit, a header among the
    // audio too (a chained Ogg stream's next link), is matched.
    const bool seen =
        unit.header && std::find(header_units_.begin(), header_units_.end(), unit.hash) !=
                           header_units_.end();
    if (seen && matched_.empty()) {
      drop_held(end);
      return;
    }
    match(unit, start, end);
    return;
  }
  // Passing: everything up to the unit's end goes on, junk included, once
  // the units of these bytes are cut (hand_on_whole_units()).
  whole_end_ = end;
  progress_ = Progress::NewData;
  remember(unit);
}

void Splicer::hand_on_whole_units() {
  if (whole_end_ > held_start_) hand_on_held(whole_end_);
}

void Splicer::match(const Unit& unit, size_t start, size_t end) {
  if (matched_.empty()) {
    drop_held(start);  // junk before the first unit
    matching_since_ = now_;
  }
  const size_t index = matched_.size();
  try {
    matched_.push_back(unit);
    if (index == 0) {
      candidates_.clear();
      for (size_t position = 0; position < history_.size(); ++position) {
        if (history_[position].hash == unit.hash &&
            history_[position].size == unit.size) {
          candidates_.push_back(position);
        }
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return;
  }
  if (index > 0) {
    std::erase_if(candidates_, [&](size_t position) {
      const Unit& had = history_[position + index];
      return had.hash != unit.hash || had.size != unit.size;
    });
  }
  if (index < opening_.size() && opening_[index] != unit.hash) begins_as_opening_ = false;

  // Candidates reach the history's end in order of their position, the
  // latest first: at most one reaches it with this unit.
  const bool confirmed = std::any_of(
      candidates_.begin(), candidates_.end(),
      [&](size_t position) { return position + index + 1 == history_.size(); });
  if (confirmed) {
    drop_held(end);
    matched_.clear();
    candidates_.clear();
    phase_ = Phase::Passing;
    progress_ = Progress::NothingNew;
    return;
  }
  const bool too_much = end - held_start_ > limits_.max_matching ||
                        now_ - matching_since_ > limits_.max_matching_time;
  if (!candidates_.empty() && !too_much) return;
  const bool may_start_over = (previous_end_ == ConnectionEnd::Closed ||
                               length_named_ == LengthNamed::Yes) &&
                              opening_.size() == kOpeningUnits && begins_as_opening_;
  if (may_start_over) {
    if (index + 1 >= kOpeningUnits) {
      progress_ = Progress::StartedOver;
      phase_ = Phase::Finished;
      drop_held(end);
      matched_.clear();
      return;
    }
    if (!too_much) return;  // not decided yet
  }
  // No overlap: the stream goes on at this connection's first unit.
  std::vector<Unit> units;
  units.swap(matched_);
  candidates_.clear();
  phase_ = Phase::Passing;
  if (!hand_on_held(end)) return;
  progress_ = Progress::NewData;
  for (const Unit& kept : units) remember(kept);
}

bool Splicer::hand_on_held(size_t end) {
  const size_t start = held_start_;
  held_start_ = end;
  if (next_unit_ < end) next_unit_ = end;
  return hand_on(held_.data() + start, end - start);
}

bool Splicer::hand_on(const unsigned char* data, size_t size) {
  if (size == 0) return !stopped_;
  if (stopped_) return false;
  if (!sink_(data, size)) {
    stopped_ = true;
    return false;
  }
  handed_on_ += size;
  return true;
}

void Splicer::drop_held(size_t end) {
  held_start_ = std::max(held_start_, end);
  if (next_unit_ < held_start_) next_unit_ = held_start_;
}

void Splicer::remember(const Unit& unit) {
  try {
    if (unit.header) {
      if (std::find(header_units_.begin(), header_units_.end(), unit.hash) ==
          header_units_.end()) {
        header_units_.push_back(unit.hash);
      }
    } else if (connection_ == 0 && opening_.size() < kOpeningUnits) {
      opening_.push_back(unit.hash);
    }
    history_.push_back(unit);
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
    return;
  }
  history_bytes_ += unit.size;
  while (history_.size() > 1 &&
         (history_bytes_ > limits_.history_bytes ||
          history_.size() > limits_.history_units)) {
    history_bytes_ -= history_.front().size;
    history_.pop_front();
  }
}

void Splicer::compact() {
  if (held_start_ == 0) return;
  if (held_start_ < held_.size() / 2 && held_start_ < 64 * 1024) return;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(held_start_));
  next_unit_ -= held_start_;
  whole_end_ = whole_end_ > held_start_ ? whole_end_ - held_start_ : 0;
  held_start_ = 0;
}

void Splicer::end_connection(ConnectionEnd end) {
  if (framing_ == BodyFraming::Units && !stopped_ && !out_of_memory_) {
    switch (phase_) {
      case Phase::Identifying:
        for (auto& sniffer : sniffers_) {
          if (sniffer) sniffer->finish();
        }
        identify(nullptr, 0);
        // Nothing identified it: what came is handed on as it is, for the
        // decoder to refuse.
        if (phase_ == Phase::Identifying) pass_through_unframed();
        if (phase_ != Phase::Passing) break;
        [[fallthrough]];
      case Phase::Passing:
      case Phase::Matching:
        framer_->finish();
        cut_units();
        // The rest is an incomplete unit (or junk after the last one): the
        // end of the stream when the body is complete, else lost with the
        // connection.
        if (phase_ == Phase::Passing && end == ConnectionEnd::Complete) {
          hand_on_held(held_.size());
        }
        break;
      case Phase::Unframed:
      case Phase::Finished:
        break;
    }
  }
  previous_end_ = end;
  held_.clear();
  held_start_ = 0;
  next_unit_ = 0;
  whole_end_ = 0;
  sniffers_.clear();
  sniffer_formats_.clear();
  framer_.reset();
  matched_.clear();
  candidates_.clear();
  if (phase_ != Phase::Unframed) phase_ = Phase::Finished;
}

}  // namespace tolvera::audio
