/*
 * Cuts pushed bytes into whole ADTS frames by following the length in each header to where the
 * next header should be. push() appends to pending_, and next() either searches for a run of
 * agreeing headers or, once in step, copies out one frame and moves start_ past it. A mismatch
 * sends it back to searching without dropping a byte. After NeedMore the caller pushes more, or
 * calls finish(), which lets the last frames out without a successor.
 */
#include "decode/aac_framer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "decode/mpeg_framer.h"

namespace tolvera::audio {
namespace {

constexpr size_t kHeaderBytes = 7;
constexpr size_t kSamplesPerBlock = 1024;
// Sampling rates by index; 12 (7350 Hz) and above are not decoded.
constexpr int kRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                            24000, 22050, 16000, 12000, 11025, 8000};
// Frames looked at for the first bitrate estimate, and the weight of each
// new frame in the running average afterwards (about a second and a half).
constexpr size_t kEstimateFrames = 64;
constexpr double kAverageWeight = 1.0 / 64;

bool starts_with(const unsigned char* data, size_t size, const char* text) {
  size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

// Sync word 0xFFF and layer 00; the MPEG version bit and the CRC flag may
// be either.
bool could_be_header(const unsigned char* data) {
  // The mask leaves out bit 3 (version) and bit 0 (CRC flag), so 0xF0, 0xF1, 0xF8 and 0xF9 pass,
  // while 0xFB, an MPEG layer III header, gives 0xF2 and fails.
  return data[0] == 0xFF && (data[1] & 0xF6) == 0xF0;
}

// A 372-byte frame of one block at 44100 Hz gives 372 * 44100 / 1024, about 16021 bytes per
// second, which bitrate_kbps() rounds to 128.
double frame_bytes_per_second(const AdtsHeader& header) {
  return static_cast<double>(header.frame_bytes) * header.rate /
         static_cast<double>(header.blocks * kSamplesPerBlock);
}

}  // namespace

std::optional<AdtsHeader> parse_adts_header(const unsigned char* data) {
  if (!could_be_header(data)) return std::nullopt;
  AdtsHeader header;
  const bool crc = (data[1] & 1) == 0;
  header.profile = data[2] >> 6;
  header.rate_index = (data[2] >> 2) & 15;
  header.channel_layout = ((data[2] & 1) << 2) | (data[3] >> 6);
  // The length has 13 bits spread over three bytes: two, eight and three. With the low bits of
  // data[3] zero, 0x2E and 0x9F give 368 + 4 = 372.
  header.frame_bytes = (static_cast<size_t>(data[3] & 3) << 11) |
                       (static_cast<size_t>(data[4]) << 3) |
                       (static_cast<size_t>(data[5]) >> 5);
  // The field stores the number of blocks less one.
  header.blocks = static_cast<size_t>(data[6] & 3) + 1;
  header.header_bytes = crc ? 9 : 7;
  // The index test keeps the kRates lookup in bounds. The length test rules out zero, so a walk
  // from header to header always moves forward.
  if (header.profile == 2 || header.rate_index >= 12 ||
      header.channel_layout == 0 || header.frame_bytes <= header.header_bytes) {
    return std::nullopt;
  }
  header.rate = kRates[header.rate_index];
  return header;
}

AdtsFramer::AdtsFramer() : AdtsFramer(Limits{}) {}

AdtsFramer::AdtsFramer(Limits limits) : limits_(limits) {}

bool AdtsFramer::push(const unsigned char* data, size_t size) {
  try {
    // Used bytes are removed here and not in next(), so the remainder is shifted once per push,
    // however many frames were cut from it.
    compact();
    pending_.insert(pending_.end(), data, data + size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void AdtsFramer::finish() { finished_ = true; }

int AdtsFramer::bitrate_kbps() const {
  return static_cast<int>(std::lround(bytes_per_second_ * 8 / 1000));
}

void AdtsFramer::compact() {
  if (start_ == 0) return;
  if (start_ == pending_.size()) {
    pending_.clear();
  } else {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  }
  start_ = 0;
}

// Junk uses up the tag allowance first, and only the rest counts against the budget: 1500 bytes
// with 1000 allowed add 500 to junk_since_frame_, but 1500 to junk_total_.
void AdtsFramer::drop(size_t count, bool junk) {
  start_ += count;
  if (!junk) return;
  size_t excused = static_cast<size_t>(std::min<uint64_t>(tag_allowance_, count));
  tag_allowance_ -= excused;
  junk_since_frame_ += count - excused;
  junk_total_ += count;
}

// Follows frame lengths from offset without changing any state. Each header must agree with wanted
// or, without it, with the first one found. NeedMore is possible only before finish().
AdtsFramer::Chain AdtsFramer::check_chain(
    size_t offset, size_t frames,
    const std::optional<AdtsHeader>& wanted) const {
  const unsigned char* data = pending_.data();
  const size_t end = pending_.size();
  std::optional<AdtsHeader> first;
  size_t position = offset;
  size_t count = 0;
  while (count < frames) {
    if (position + kHeaderBytes > end) {
      if (!finished_) return Chain::NeedMore;
      // The input has ended: a short chain counts if it is not a lone
      // frame that merely happens to parse.
      bool whole = position == end;
      // Two whole frames and 3 stray bytes are Good; one frame and 3 stray bytes are Bad.
      return count >= 2 || (count == 1 && whole) ? Chain::Good : Chain::Bad;
    }
    std::optional<AdtsHeader> header = parse_adts_header(data + position);
    if (!header) return Chain::Bad;
    const AdtsHeader& reference = wanted ? *wanted : first ? *first : *header;
    if (!header->same_stream(reference)) return Chain::Bad;
    if (!first) first = header;
    position += header->frame_bytes;
    if (position > end) {
      if (!finished_) return Chain::NeedMore;
      // The frame cut off here is not counted, so two whole ones must come before it.
      return count >= 2 ? Chain::Good : Chain::Bad;
    }
    ++count;
  }
  return Chain::Good;
}

// Needs locked_ set and start_ on the first frame. Without this start the average would climb from
// 0 by a 64th of the difference per frame.
void AdtsFramer::estimate_from_pending() {
  size_t position = start_;
  size_t bytes = 0;
  size_t samples = 0;
  for (size_t frames = 0; frames < kEstimateFrames; ++frames) {
    if (position + kHeaderBytes > pending_.size()) break;
    std::optional<AdtsHeader> header = parse_adts_header(pending_.data() + position);
    if (!header || !header->same_stream(*locked_) ||
        position + header->frame_bytes > pending_.size()) {
      break;
    }
    bytes += header->frame_bytes;
    samples += header->blocks * kSamplesPerBlock;
    position += header->frame_bytes;
  }
  if (samples > 0) {
    bytes_per_second_ = static_cast<double>(bytes) * locked_->rate /
                        static_cast<double>(samples);
  }
}

FrameResult AdtsFramer::next() {
  // Only a delivered frame resets the count, so Broken is repeated on later calls.
  if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
  for (;;) {
    const size_t available = pending_.size() - start_;
    const unsigned char* here = pending_.data() + start_;

    if (searching_) {
      // The first position where enough agreeing frames follow: frames of
      // the stream found before, or, failing that, of a new one (a station
      // may change its rate or layout between programmes).
      size_t scan = 0;
      bool found = false;
      bool need_more = false;
      // Until the input ends, a tag header (10 bytes) must fit before a
      // position is looked at.
      const size_t tail = finished_ ? kHeaderBytes : 10;
      while (scan + tail <= available) {
        const unsigned char* candidate = here + scan;
        if (available - scan >= 10) {
          if (size_t tag = id3v2_tag_size(candidate); tag > 0) {
            size_t bound = locked_ ? limits_.max_tag_once_playing : limits_.max_tag;
            // The larger value is taken, not the sum: with 500 bytes left, a tag of 800 raises the
            // allowance to 800.
            tag_allowance_ = std::max<uint64_t>(tag_allowance_, std::min(tag, bound));
          }
        }
        if (could_be_header(candidate)) {
          Chain chain = Chain::Bad;
          if (locked_) {
            chain = check_chain(start_ + scan, limits_.frames_to_resync, locked_);
          }
          // A new stream is considered only when the known one is ruled out; NeedMore from the
          // first check stands, so the known stream gets its chance when more data comes.
          if (chain == Chain::Bad) {
            chain = check_chain(start_ + scan, limits_.frames_to_identify,
                                std::nullopt);
          }
          if (chain == Chain::Good) {
            found = true;
            break;
          }
          // The scan stops at an undecided candidate. The bytes before it are dropped below, so
          // the next call starts on it again with more data.
          if (chain == Chain::NeedMore) {
            need_more = true;
            break;
          }
        }
        ++scan;
      }
      // What is left is shorter than a header and can no longer become a frame.
      if (!found && !need_more && finished_) scan = available;
      drop(scan, true);
      // Tested before the find is used, so a frame that lies beyond the budget still gives Broken.
      if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
      if (!found) {
        return finished_ && !need_more ? FrameResult::End : FrameResult::NeedMore;
      }
      std::optional<AdtsHeader> header = parse_adts_header(pending_.data() + start_);
      // After a resync to the same stream the running average is kept; only a new stream restarts
      // it.
      if (!locked_ || !header->same_stream(*locked_)) {
        locked_ = header;
        estimate_from_pending();
      }
      searching_ = false;
      continue;
    }

    // In step: the frame here must agree with the stream, be whole, and be
    // followed by another agreeing header (or a tag, or the end).
    if (available < kHeaderBytes) {
      if (!finished_) return FrameResult::NeedMore;
      drop(available, true);
      return FrameResult::End;
    }
    std::optional<AdtsHeader> header = parse_adts_header(here);
    if (!header || !header->same_stream(*locked_)) {
      searching_ = true;
      continue;
    }
    const size_t size = header->frame_bytes;
    bool last = false;
    // A frame waits until the next header is in hand too: one of 372 bytes needs 379, unless the
    // input has ended.
    if (available < size + kHeaderBytes) {
      if (!finished_) return FrameResult::NeedMore;
      if (available < size) {  // a cut-off last frame
        drop(available, true);
        return FrameResult::End;
      }
      last = true;
    }
    if (!last) {
      const unsigned char* after = here + size;
      std::optional<AdtsHeader> following = parse_adts_header(after);
      bool agrees = following && following->same_stream(*locked_);
      bool tag = starts_with(after, available - size, "ID3") ||
                 starts_with(after, available - size, "TAG");
      // The frame is held back, and the search starts again at its first byte. A tag is only
      // accepted as a neighbour here; the next call finds no header there and searches through it.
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
    header_ = *header;
    bytes_per_second_ +=
        (frame_bytes_per_second(*header) - bytes_per_second_) * kAverageWeight;
    // The frame has been copied to frame_, so it stays readable through unit() when a later push()
    // shifts pending_.
    drop(size, false);
    junk_since_frame_ = 0;
    // An allowance left over from one tag must not excuse junk after this frame.
    tag_allowance_ = 0;
    return FrameResult::Frame;
  }
}

}  // namespace tolvera::audio
