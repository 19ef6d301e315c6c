// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/playback.h"

#include <algorithm>

#include "bass.h"
#include "stream/opener.h"
#include "support/thread_name.h"

namespace tolvera::audio {
namespace {

constexpr size_t kInputChunk = 4096;
constexpr size_t kScratchFrames = 2048;
// The least the decode thread adds each time it wakes: it wakes about
// once a second.
constexpr double kChunkSeconds = 1.0;
// Junk may be searched through at the stream's own byte rate plus this
// much at once.
constexpr uint64_t kJunkHeadStart = 16 * 1024;
constexpr uint64_t kMinimumByteRate = 1000;

size_t samples_for(double seconds, PcmFormat format) {
  return static_cast<size_t>(seconds * format.rate) *
         static_cast<size_t>(format.channels);
}

}  // namespace

Playback::Playback(std::shared_ptr<DownloadBuffer> buffer, PcmFormat output)
    : buffer_(std::move(buffer)),
      output_(output),
      channels_(static_cast<size_t>(output.channels)),
      converter_(PcmFormat{output.rate, output.channels}),
      input_(kInputChunk),
      scratch_(kScratchFrames * static_cast<size_t>(output.channels)),
      ring_(samples_for(kDecodedAheadSeconds, output)),
      chunk_samples_(samples_for(kChunkSeconds, output)),
      needed_samples_(samples_for(kNeededSeconds, output)) {
  opening_units_.reserve(IdentifiedFormat::kMaxOpeningUnits);
}

Playback::~Playback() {
  cancel();
  join();
}

int Playback::adopt(IdentifiedFormat format) {
  plugin_ = format.plugin;
  framer_ = std::move(format.framer);
  decoder_ = std::move(format.decoder);
  source_format_ = format.source_format;
  bitrate_kbps_ = format.bitrate_kbps;
  link_start_ = format.first_unit_start;
  in_link_headers_ = true;
  take_opening_units(format, 0);
  return converter_.configure(source_format_) ? BASS_OK : BASS_ERROR_MEM;
}

void Playback::take_opening_units(const IdentifiedFormat& format, uint64_t body_start) {
  // Within the capacity both were reserved with: no allocation.
  opening_units_.clear();
  next_opening_unit_ = 0;
  for (uint64_t start : format.opening_units) {
    if (opening_units_.size() == opening_units_.capacity()) break;
    opening_units_.push_back(body_start + start);
  }
}

bool Playback::start_decoding(std::chrono::milliseconds stall_limit,
                              std::function<void()> on_broken,
                              std::function<void()> on_finished) {
  stall_limit_ = stall_limit;
  on_broken_ = std::move(on_broken);
  on_finished_ = std::move(on_finished);
  std::lock_guard lock(thread_mutex_);
  // Once cancelled, join() may already be under way: no thread starts.
  if (cancelled()) return false;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    return false;
  }
  started_.store(true);
  return true;
}

void Playback::cancel() {
  cancelled_.store(true);
  buffer_->cancel();
  room_signal_.fetch_add(1);
  room_signal_.notify_all();
  std::lock_guard lock(pace_mutex_);
  pace_changed_.notify_all();
}

void Playback::join() {
  {
    // Orders this join after a start_decoding() that got in first; a later
    // one sees the cancel that comes before every join.
    std::lock_guard lock(thread_mutex_);
  }
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

bool Playback::finished() const {
  return !started_.load() || finished_.load();
}

bool Playback::wait_for_room() {
  // What was read for this round may have made room for the download.
  buffer_->wake_writer();
  for (;;) {
    // Read before the look at the ring: a signal given after the look
    // changes it, so the wait below returns at once and none is lost.
    const uint32_t seen = room_signal_.load();
    if (cancelled()) return false;
    note_wait();
    if (ring_.capacity() - ring_.fill() >= chunk_samples_) return true;
    room_signal_.wait(seen);
  }
}

void Playback::run() {
  name_this_thread("tolvera-decode");
  decoding_format_ = source_format_;
  // The first unit went to the decoder while the format was identified,
  // without passing note_unit(): a title that begins with it (an HLS
  // station's first segment names its song at byte 0) is keyed to it here,
  // not to the unit after it.
  note_unit(link_start_, in_link_headers_);
  add_event(source_format_);
  // Woken once the ring has a chunk's room, it fills the ring up again.
  while (!cancelled() && wait_for_room()) {
    while (!cancelled()) {
      size_t ready = converter_.available();
      if (ready > 0) {
        size_t room = (ring_.capacity() - ring_.fill()) / channels_;
        size_t take = std::min({ready, room, kScratchFrames});
        if (take == 0) break;
        size_t got = converter_.get(scratch_.data(), take);
        ring_.write(scratch_.data(), got * channels_);
        note_wait();
        continue;
      }
      if (input_done_ || !decode_step()) break;
    }
    if (input_done_ && converter_.available() == 0) {
      decoded_all_.store(true);
      note_wait();
      break;
    }
  }
  buffer_->wake_writer();
  finished_.store(true);
  if (on_finished_) on_finished_();
}

void Playback::add_event(std::variant<StreamTag, PcmFormat> what) {
  // Out of memory, the event is lost; the audio plays on.
  events_.add(PcmEvent{converter_.next_input_position(), std::move(what)});
  if (on_event_) on_event_();
}

void Playback::note_unit(uint64_t start, bool header) {
  if (header && !in_link_headers_) link_start_ = start;
  in_link_headers_ = header;
  // Header units are never heard. A unit the opener fed whose audio has
  // not come out by now gives way to this one, as one fed here would.
  if (!header) {
    next_opening_unit_ = opening_units_.size();
    unit_trail_.add(converter_.next_input_position(), start);
  }
  for (StreamTag& tag : buffer_->take_tags_up_to(start)) {
    tag.byte = start;
    add_event(std::move(tag));
  }
}

void Playback::end_of_input() {
  input_done_ = true;
  converter_.flush();
}

bool Playback::decode_step() {
  const float* samples = nullptr;
  size_t frames = 0;
  switch (decoder_->decode(&samples, &frames)) {
    case DecodeStatus::Frame:
      if (frames > 0 && next_opening_unit_ < opening_units_.size()) {
        unit_trail_.add(converter_.next_input_position(), opening_units_[next_opening_unit_++]);
      }
      if (frames > 0 && !converter_.put(samples, frames)) end_of_input();
      return true;
    case DecodeStatus::NewFormat: {
      // A station may change its rate or channels between songs. The
      // converter gives out what it holds of the old format first, so the
      // change is keyed after that.
      const PcmFormat format = decoder_->format();
      if (!converter_.configure(format)) {
        end_of_input();
        return true;
      }
      if (format != decoding_format_) {
        decoding_format_ = format;
        add_event(format);
      }
      return true;
    }
    case DecodeStatus::NewTag: {
      StreamTag tag = decoder_->tag();
      tag.byte = link_start_;
      add_event(std::move(tag));
      return true;
    }
    case DecodeStatus::Error:
      end_of_input();
      return true;
    case DecodeStatus::NeedMore:
      break;
  }
  switch (framer_->next()) {
    case FrameResult::Frame:
      searching_ = false;
      note_unit(body_start_ + framer_->unit_start(), framer_->unit_is_header());
      if (!decoder_->feed(framer_->unit().data(), framer_->unit().size())) {
        end_of_input();
      }
      return true;
    case FrameResult::End:
      if (new_body_next_) return take_up_new_body();
      end_of_input();
      return true;
    case FrameResult::Broken:
      end_of_input();
      if (on_broken_) on_broken_();
      return true;
    case FrameResult::NeedMore:
      break;
  }
  // Junk, not a tag, is being searched through: paced to the stream, and
  // for no longer than a stalled connection may last.
  if (framer_->searching() && framer_->junk_since_unit() > 0) {
    if (!searching_) {
      searching_ = true;
      search_started_ = Clock::now();
      search_junk_from_ = framer_->junk_since_unit();
    } else if (Clock::now() - search_started_ > stall_limit_) {
      // Junk for longer than a stalled connection may last: as broken.
      end_of_input();
      if (on_broken_) on_broken_();
      return true;
    }
  }
  return feed_from_network();
}

bool Playback::feed_from_network() {
  size_t got = buffer_->read_wait(input_.data(), input_.size(), WakeWriter::Later);
  if (got == 0) {
    if (cancelled()) return false;
    if (buffer_->at_new_body()) {
      // The old body's last units come out of the framer, then End.
      framer_->finish();
      new_body_next_ = true;
    } else if (buffer_->cancelled()) {
      end_of_input();
    } else if (buffer_->drained()) {
      framer_->finish();
    }
    return true;
  }
  if (!framer_->push(input_.data(), got)) {
    end_of_input();
    return true;
  }
  if (searching_) return pace_junk();
  return true;
}

bool Playback::take_up_new_body() {
  new_body_next_ = false;
  buffer_->start_new_body();
  const uint64_t body_start = buffer_->total_read();
  IdentifiedFormat format;
  const int error = identify_format(*buffer_, {}, Clock::now() + stall_limit_, &format);
  if (cancelled()) return false;
  if (error != BASS_OK) {
    end_of_input();
    // Nothing playable on the new connection: closed as broken data is.
    if (error != BASS_ERROR_ABORTED && on_broken_) on_broken_();
    return true;
  }
  plugin_ = format.plugin;
  framer_ = std::move(format.framer);
  decoder_ = std::move(format.decoder);
  bitrate_kbps_ = format.bitrate_kbps;
  body_start_ = body_start;
  link_start_ = body_start + format.first_unit_start;
  take_opening_units(format, body_start);
  in_link_headers_ = true;
  searching_ = false;
  // The old body's audio comes out first; the new one starts the
  // resampler afresh.
  converter_.flush();
  if (!converter_.configure(format.source_format)) {
    end_of_input();
    return true;
  }
  decoding_format_ = format.source_format;
  add_event(format.source_format);
  // As at the start: the new body's first unit was fed while identifying.
  note_unit(link_start_, in_link_headers_);
  return true;
}

bool Playback::pace_junk() {
  const uint64_t junk = framer_->junk_since_unit() - std::min(framer_->junk_since_unit(), search_junk_from_);
  uint64_t byte_rate =
      std::max<uint64_t>(static_cast<uint64_t>(bitrate_kbps_) * 125, kMinimumByteRate);
  if (junk <= kJunkHeadStart) return true;
  auto due = search_started_ +
             std::chrono::microseconds((junk - kJunkHeadStart) * 1'000'000 / byte_rate);
  buffer_->wake_writer();
  std::unique_lock lock(pace_mutex_);
  pace_changed_.wait_until(lock, due, [this] { return cancelled(); });
  return !cancelled();
}

void Playback::note_wait() {
  const bool waiting = starved();
  const uint32_t percent = needed_percent();
  if (waiting == noted_waiting_ && (!waiting || percent == noted_percent_)) return;
  noted_waiting_ = waiting;
  noted_percent_ = percent;
  wait_changes_.fetch_add(1);
  if (on_event_) on_event_();
}

uint32_t Playback::needed_percent() const {
  if (!starved()) return 100;
  return static_cast<uint32_t>(std::min<size_t>(99, ring_.fill() * 100 / needed_samples_));
}

double Playback::decoded_ahead_seconds() const {
  return static_cast<double>(ring_.fill() / channels_) / output_.rate;
}

MixState Playback::mix_into(float* out, size_t frames, float gain,
                           size_t* mixed) {
  if (mixed != nullptr) *mixed = 0;
  if (ended_.load()) return MixState::Ended;
  const bool all_decoded = decoded_all_.load();
  const size_t wanted = frames * channels_;
  const size_t before = ring_.fill();
  if (waiting_.load()) {
    if (!all_decoded && before < needed_samples_) return MixState::Playing;
    waiting_.store(false);
    // The decode thread tells of the end of the wait.
    room_signal_.fetch_add(1);
    room_signal_.notify_one();
  }
  const size_t got = ring_.add_into(out, wanted, gain);
  if (mixed != nullptr) *mixed = got / channels_;
  const size_t capacity = ring_.capacity();
  // Wake the decode thread only when the ring has just gained a chunk's
  // room: it sleeps until then. The signal is an atomic the decode thread
  // waits on (a futex), so waking it takes no lock here.
  if (capacity - before < chunk_samples_ &&
      capacity - (before - got) >= chunk_samples_) {
    room_signal_.fetch_add(1);
    room_signal_.notify_one();
  }
  if (got < wanted && all_decoded && ring_.fill() == 0) {
    ended_.store(true);
    return MixState::Ended;
  }
  return MixState::Playing;
}

void Playback::ran_dry() {
  if (decoded_all_.load() || ring_.fill() >= needed_samples_ || waiting_.exchange(true)) return;
  // The decode thread tells of the wait.
  room_signal_.fetch_add(1);
  room_signal_.notify_one();
}

size_t Playback::ready_frames() const {
  const size_t fill = ring_.fill();
  if (waiting_.load() && !decoded_all_.load() && fill < needed_samples_) return 0;
  return fill / channels_;
}

bool Playback::ready(size_t frames) const {
  if (decoded_all_.load()) return true;
  const size_t fill = ring_.fill();
  return fill >= frames * channels_ && (!waiting_.load() || fill >= needed_samples_);
}

}  // namespace tolvera::audio
