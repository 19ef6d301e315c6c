// SPDX-License-Identifier: GPL-3.0-or-later
// The framer of formats whose frames start with a sync word and state
// their own length (MPEG audio, ADTS): a byte stream cut into whole,
// verified frames.
//
// It stands between the network and the decoder. A format counts as found
// only after several consecutive frames whose headers agree (the format's
// same_stream()), so that a chance sync word in other data (another
// format, a picture, noise) is never taken for it. ID3v2 tags are searched
// through without counting as junk; once locked it resyncs through junk,
// within a bounded budget, and it hands out only whole frames, each
// followed by another agreeing header (or a tag, or the end of the data),
// so that no partial frame and no junk reaches the decoder. It keeps at
// most one frame plus the lookahead it needs to verify the frames after
// it; skipped bytes are dropped as they come.
//
// A format is a type with:
//   using Header = ...;  // with size_t frame_bytes and
//                        // bool same_stream(const Header&) const
//   static constexpr size_t kHeaderBytes;  // bytes parse() reads
//   static bool could_be_header(const unsigned char*);  // the sync word
//   static std::optional<Header> parse(const unsigned char*);
// and, where a frame's header may leave its length unstated (parse() gives
// frame_bytes 0: MPEG's free format), also:
//   static constexpr size_t kMaxUnstatedFrameBytes;
//   // Where the next header of the same stream starts after the frame at
//   // frame, within size bytes; 0 when it is not there.
//   static size_t next_header_at(const unsigned char* frame, size_t size);
//   static void set_unstated_length(Header&, size_t frame_bytes);
// Such a frame ends where the next one starts, so it is handed out only
// once the next header has arrived (or the data has ended: the last frame
// runs to the end).
//
// Not thread-safe: one thread at a time uses a framer.
#ifndef TOLVERA_AUDIO_DECODE_SYNC_FRAMER_H
#define TOLVERA_AUDIO_DECODE_SYNC_FRAMER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "decoder/decoder.h"

namespace tolvera::audio {

// The size of an ID3v2 tag starting at data (header, body and footer), or
// 0 when data does not start with a well-formed ID3v2 header. Needs 10
// bytes.
size_t id3v2_tag_size(const unsigned char* data);

// Whether the size bytes at data start with text.
bool starts_with_text(const unsigned char* data, size_t size, const char* text);

struct SyncFramerLimits {
  // Consecutive agreeing frames that identify the stream at first, and
  // that resync it after a loss.
  size_t frames_to_identify = 4;
  size_t frames_to_resync = 3;
  // Junk allowed before the first frame, and between two frames once
  // playing; past it, next() gives Broken. ID3v2 tags do not count.
  size_t max_junk = 1024 * 1024;
  // An ID3v2 tag's declared size, up to this bound, is searched through
  // without counting as junk. Its content is searched rather than skipped
  // blindly, so that a tag that claims more than it holds cannot swallow
  // the audio after it. Once playing, a tag is searched through as fast as
  // it comes, so a smaller bound holds there.
  size_t max_tag = 64 * 1024 * 1024;
  size_t max_tag_once_playing = 16 * 1024 * 1024;
};

template <typename Format>
class SyncFramer : public Framer {
 public:
  using Header = typename Format::Header;
  using Limits = SyncFramerLimits;

  SyncFramer() = default;
  explicit SyncFramer(Limits limits) : limits_(limits) {}

  bool push(const unsigned char* data, size_t size) override {
    try {
      compact();
      pending_.insert(pending_.end(), data, data + size);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Frames that end exactly at the end still count.
  void finish() override { finished_ = true; }
  // On Frame, unit() holds the frame and header() describes it.
  FrameResult next() override;
  const std::vector<unsigned char>& unit() const override { return frame_; }
  uint64_t unit_start() const override { return frame_start_; }
  const Header& header() const { return header_; }
  bool searching() const override { return searching_; }

  // True once the stream has been identified.
  bool locked() const { return locked_.has_value(); }
  // The stream's identity, once locked.
  const std::optional<Header>& stream() const { return locked_; }
  // Junk skipped since the last good frame (tags not counted), and in all.
  size_t junk_since_unit() const override { return junk_since_frame_; }
  uint64_t junk_total() const { return junk_total_; }
  // Bytes held that next() has not handed out yet.
  size_t pending() const { return pending_.size() - start_; }

 protected:
  // A stream (or a new one) has just been locked; held() starts with its
  // frames.
  virtual void on_lock() {}
  // The frame about to be handed out.
  virtual void on_frame(const Header&) {}
  const unsigned char* held() const { return pending_.data() + start_; }

 private:
  // The frame whose header is at position: parsed, and its length found
  // where the header leaves it unstated. Unended: such a frame with no
  // header after it before the end of the data, which it is taken to run
  // to.
  enum class Measure { Frame, Unended, NotFrame, NeedMore };
  Measure measure(size_t position, Header* header) const;
  // How the frames from offset on check out against the wanted stream.
  enum class Chain { Good, Bad, NeedMore };
  Chain check_chain(size_t offset, size_t frames, const std::optional<Header>& wanted) const;
  // Searches for the next place where agreeing frames follow.
  std::optional<FrameResult> search();
  void drop(size_t count, bool junk);
  void compact();

  Limits limits_;
  std::vector<unsigned char> pending_;
  size_t start_ = 0;            // first byte of pending_ not yet used
  uint64_t pending_base_ = 0;   // where pending_[0] lies in the bytes pushed
  uint64_t frame_start_ = 0;    // where frame_ began in them
  uint64_t tag_allowance_ = 0;  // bytes of a tag still excused as junk
  bool finished_ = false;
  bool searching_ = true;
  std::optional<Header> locked_;
  std::vector<unsigned char> frame_;
  Header header_;
  size_t junk_since_frame_ = 0;
  uint64_t junk_total_ = 0;
};

template <typename Format>
void SyncFramer<Format>::compact() {
  if (start_ == 0) return;
  pending_base_ += start_;
  if (start_ == pending_.size()) {
    pending_.clear();
  } else {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  }
  start_ = 0;
}

template <typename Format>
void SyncFramer<Format>::drop(size_t count, bool junk) {
  start_ += count;
  if (!junk) return;
  // What a tag declared is searched through without counting as junk.
  size_t excused = static_cast<size_t>(std::min<uint64_t>(tag_allowance_, count));
  tag_allowance_ -= excused;
  junk_since_frame_ += count - excused;
  junk_total_ += count;
}

template <typename Format>
typename SyncFramer<Format>::Measure SyncFramer<Format>::measure(size_t position,
                                                                 Header* header) const {
  std::optional<Header> parsed = Format::parse(pending_.data() + position);
  if (!parsed) return Measure::NotFrame;
  *header = *parsed;
  if (header->frame_bytes > 0) return Measure::Frame;
  if constexpr (requires { Format::kMaxUnstatedFrameBytes; }) {
    const size_t available = pending_.size() - position;
    const size_t bound = Format::kMaxUnstatedFrameBytes + Format::kHeaderBytes;
    size_t length = Format::next_header_at(pending_.data() + position,
                                           std::min(available, bound));
    if (length == 0) {
      if (available >= bound) return Measure::NotFrame;
      if (!finished_) return Measure::NeedMore;
      Format::set_unstated_length(*header, available);
      return Measure::Unended;
    }
    Format::set_unstated_length(*header, length);
    return Measure::Frame;
  } else {
    return Measure::NotFrame;
  }
}

template <typename Format>
typename SyncFramer<Format>::Chain SyncFramer<Format>::check_chain(
    size_t offset, size_t frames, const std::optional<Header>& wanted) const {
  const size_t end = pending_.size();
  std::optional<Header> first;
  size_t position = offset;
  size_t count = 0;
  while (count < frames) {
    if (position + Format::kHeaderBytes > end) {
      if (!finished_) return Chain::NeedMore;
      // The input has ended: a short chain counts if it is not a lone
      // frame that merely happens to parse.
      bool whole = position == end;
      return count >= 2 || (count == 1 && whole) ? Chain::Good : Chain::Bad;
    }
    std::optional<Header> header;
    switch (measure(position, &header.emplace())) {
      case Measure::Frame:
        break;
      case Measure::Unended:  // as a frame that runs past the end
        return count >= 2 ? Chain::Good : Chain::Bad;
      case Measure::NotFrame:
        return Chain::Bad;
      case Measure::NeedMore:
        return Chain::NeedMore;
    }
    const Header& reference = wanted ? *wanted : first ? *first : *header;
    if (!header->same_stream(reference)) return Chain::Bad;
    if (!first) first = header;
    position += header->frame_bytes;
    if (position > end) {
      if (!finished_) return Chain::NeedMore;
      return count >= 2 ? Chain::Good : Chain::Bad;
    }
    ++count;
  }
  return Chain::Good;
}

// Looks for the first position where enough agreeing frames follow: frames
// of the stream found before, or, failing that, of a new stream (a station
// may change its rate or layout between songs). Gives a result for next()
// to return, or nullopt once in step at a frame.
template <typename Format>
std::optional<FrameResult> SyncFramer<Format>::search() {
  const size_t available = pending_.size() - start_;
  const unsigned char* here = pending_.data() + start_;
  size_t scan = 0;
  bool found = false;
  bool need_more = false;
  // Until the input ends, a tag header (10 bytes) must fit before a
  // position is looked at.
  const size_t tail = finished_ ? Format::kHeaderBytes : 10;
  while (scan + tail <= available) {
    const unsigned char* candidate = here + scan;
    if (available - scan >= 10) {
      if (size_t tag = id3v2_tag_size(candidate); tag > 0) {
        size_t bound = locked_ ? limits_.max_tag_once_playing : limits_.max_tag;
        tag_allowance_ = std::max<uint64_t>(tag_allowance_, std::min(tag, bound));
      }
    }
    if (Format::could_be_header(candidate)) {
      Chain chain = Chain::Bad;
      if (locked_) chain = check_chain(start_ + scan, limits_.frames_to_resync, locked_);
      if (chain == Chain::Bad) {
        chain = check_chain(start_ + scan, limits_.frames_to_identify, std::nullopt);
      }
      if (chain == Chain::Good) {
        found = true;
        break;
      }
      if (chain == Chain::NeedMore) {
        need_more = true;
        break;
      }
    }
    ++scan;
  }
  if (!found && !need_more && finished_) scan = available;
  drop(scan, true);
  if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
  if (!found) return finished_ && !need_more ? FrameResult::End : FrameResult::NeedMore;
  std::optional<Header> header;
  measure(start_, &header.emplace());  // checked by check_chain()
  if (!locked_ || !header->same_stream(*locked_)) {
    locked_ = header;
    on_lock();
  }
  searching_ = false;
  return std::nullopt;
}

template <typename Format>
FrameResult SyncFramer<Format>::next() {
  if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
  for (;;) {
    if (searching_) {
      if (std::optional<FrameResult> result = search()) return *result;
      continue;
    }
    const size_t available = pending_.size() - start_;
    const unsigned char* here = pending_.data() + start_;
    // In step: the frame here must agree with the stream, be whole, and be
    // followed by another agreeing header (or a tag, or the end).
    if (available < Format::kHeaderBytes) {
      if (!finished_) return FrameResult::NeedMore;
      drop(available, true);
      return FrameResult::End;
    }
    std::optional<Header> header;
    const Measure measured = measure(start_, &header.emplace());
    if (measured == Measure::NeedMore) return FrameResult::NeedMore;
    if (measured == Measure::NotFrame || !header->same_stream(*locked_)) {
      searching_ = true;
      continue;
    }
    const size_t size = header->frame_bytes;
    bool last = false;
    if (available < size + Format::kHeaderBytes) {
      if (!finished_) return FrameResult::NeedMore;
      if (available < size) {  // a cut-off last frame
        drop(available, true);
        return FrameResult::End;
      }
      last = true;
    }
    if (!last) {
      const unsigned char* after = here + size;
      std::optional<Header> following = Format::parse(after);
      bool agrees = following && following->same_stream(*locked_);
      bool tag = starts_with_text(after, available - size, "ID3") ||
                 starts_with_text(after, available - size, "TAG");
      if (!agrees && !tag) {
        searching_ = true;
        continue;
      }
    }
    try {
      frame_.assign(here, here + size);
    } catch (const std::bad_alloc&) {
      return FrameResult::Broken;
    }
    frame_start_ = pending_base_ + start_;
    header_ = *header;
    on_frame(*header);
    drop(size, false);
    junk_since_frame_ = 0;
    tag_allowance_ = 0;
    return FrameResult::Frame;
  }
}

}  // namespace tolvera::audio

#endif
