/*
 * Cuts a pushed byte stream into whole MPEG audio frames. push() appends to pending_, and next()
 * works from start_, either searching for a chain of agreeing headers or, once in step, checking
 * each frame against locked_ and the bytes after it. A mismatch in step goes back to searching
 * from the same byte, with nothing consumed. Used bytes are only stepped over by start_ until the
 * next push() removes them. finish() must follow the last push(), because without it next() keeps
 * waiting for lookahead.
 */
#include "decode/mpeg_framer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvera::audio {
namespace {

// Bitrates in kbit/s by [table][index]; index 0 (free format) and 15 are
// not valid. Tables: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I; MPEG-2/2.5
// layers II and III.
constexpr int kBitrates[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
constexpr int kRates[3][3] = {
    {44100, 48000, 32000},  // MPEG-1
    {22050, 24000, 16000},  // MPEG-2
    {11025, 12000, 8000},   // MPEG-2.5
};

bool starts_with(const unsigned char* data, size_t size, const char* text) {
  size_t length = std::strlen(text);
  return size >= length && std::memcmp(data, text, length) == 0;
}

bool could_be_header(const unsigned char* data) {
  return data[0] == 0xFF && (data[1] & 0xE0) == 0xE0;
}

}  // namespace

std::optional<MpegHeader> parse_mpeg_header(const unsigned char* data) {
  if (!could_be_header(data)) return std::nullopt;
  int version_bits = (data[1] >> 3) & 3;
  int layer_bits = (data[1] >> 1) & 3;
  int bitrate_index = (data[2] >> 4) & 15;
  int rate_index = (data[2] >> 2) & 3;
  int padding = (data[2] >> 1) & 1;
  int mode = (data[3] >> 6) & 3;
  int emphasis = data[3] & 3;
  // Bitrate index 15 and rate index 3 would read past the ends of kBitrates and kRates, and
  // bitrate index 0 gives no length to step by.
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 ||
      bitrate_index == 15 || rate_index == 3 || emphasis == 2) {
    return std::nullopt;
  }
  MpegHeader header;
  int version_row = version_bits == 3 ? 0 : version_bits == 2 ? 1 : 2;
  header.version = version_row == 0 ? 10 : version_row == 1 ? 20 : 25;
  header.layer = 4 - layer_bits;
  int table = version_row == 0 ? header.layer - 1 : header.layer == 1 ? 3 : 4;
  header.bitrate_kbps = kBitrates[table][bitrate_index];
  header.rate = kRates[version_row][rate_index];
  header.channels = mode == 3 ? 1 : 2;
  const size_t bits_per_second = static_cast<size_t>(header.bitrate_kbps) * 1000;
  const size_t rate = static_cast<size_t>(header.rate);
  if (header.layer == 1) {
    header.samples = 384;
    header.frame_bytes = (12 * bits_per_second / rate + padding) * 4;
  } else if (header.layer == 3 && header.version != 10) {
    header.samples = 576;
    header.frame_bytes = 72 * bits_per_second / rate + padding;
  } else {
    header.samples = 1152;
    // Integer division drops the fraction, which padding makes up for in some frames: 144 * 128000
    // / 44100 gives 417, or 418 when padded.
    header.frame_bytes = 144 * bits_per_second / rate + padding;
  }
  if (header.frame_bytes < 4) return std::nullopt;
  return header;
}

size_t id3v2_tag_size(const unsigned char* data) {
  if (!starts_with(data, 10, "ID3")) return 0;
  // Major version 2 to 4, a revision that is not 0xFF, and a size of four
  // 7-bit bytes.
  if (data[3] < 2 || data[3] > 4 || data[4] == 0xFF) return 0;
  size_t body = 0;
  for (int i = 6; i < 10; ++i) {
    if (data[i] & 0x80) return 0;
    // Each byte adds 7 bits, so 00 00 02 01 gives 2 * 128 + 1 = 257, and 267 with the ten header
    // bytes.
    body = (body << 7) | data[i];
  }
  bool footer = data[3] == 4 && (data[5] & 0x10) != 0;
  return 10 + body + (footer ? 10 : 0);
}

MpegFramer::MpegFramer() : MpegFramer(Limits{}) {}

MpegFramer::MpegFramer(Limits limits) : limits_(limits) {}

bool MpegFramer::push(const unsigned char* data, size_t size) {
  try {
    compact();
    pending_.insert(pending_.end(), data, data + size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void MpegFramer::finish() { finished_ = true; }

// Erasing here instead of in drop() moves the remaining bytes at most once per push(), however
// many frames were taken in between.
void MpegFramer::compact() {
  if (start_ == 0) return;
  if (start_ == pending_.size()) {
    pending_.clear();
  } else {
    pending_.erase(pending_.begin(),
                   pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  }
  start_ = 0;
}

void MpegFramer::drop(size_t count, bool junk) {
  start_ += count;
  if (!junk) return;
  // What a tag declared is searched through without counting as junk.
  size_t excused = static_cast<size_t>(std::min<uint64_t>(tag_allowance_, count));
  // With an allowance of 500, dropping 800 bytes excuses 500 and counts 300 towards the limit,
  // while junk_total_ still grows by 800.
  tag_allowance_ -= excused;
  junk_since_frame_ += count - excused;
  junk_total_ += count;
}

// Walks from header to header by frame_bytes without consuming anything. NeedMore is given only
// before finish(), so afterwards the answer is final. Without a wanted stream, the header at
// offset sets the identity the rest must match.
MpegFramer::Chain MpegFramer::check_chain(
    size_t offset, size_t frames,
    const std::optional<MpegHeader>& wanted) const {
  const unsigned char* data = pending_.data();
  const size_t end = pending_.size();
  std::optional<MpegHeader> first;
  size_t position = offset;
  size_t count = 0;
  while (count < frames) {
    if (position + 4 > end) {
      if (!finished_) return Chain::NeedMore;
      // The input has ended: a short chain counts if it is not a lone
      // frame that merely happens to parse.
      bool whole = position == end;
      return count >= 2 || (count == 1 && whole) ? Chain::Good : Chain::Bad;
    }
    std::optional<MpegHeader> header = parse_mpeg_header(data + position);
    if (!header) return Chain::Bad;
    const MpegHeader& reference = wanted ? *wanted : first ? *first : *header;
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

FrameResult MpegFramer::next() {
  // Only a handed-out frame resets this count, so Broken repeats on every later call.
  if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
  for (;;) {
    const size_t available = pending_.size() - start_;
    const unsigned char* here = pending_.data() + start_;

    if (searching_) {
      // Look for the first position where enough agreeing frames follow:
      // frames of the stream found before, or, failing that, a new stream
      // (a station may change its rate between songs).
      size_t scan = 0;
      bool found = false;
      bool need_more = false;
      // Until the input ends, a tag header (10 bytes) must fit before a
      // position is looked at.
      const size_t tail = finished_ ? 4 : 10;
      while (scan + tail <= available) {
        const unsigned char* candidate = here + scan;
        if (available - scan >= 10) {
          if (size_t tag = id3v2_tag_size(candidate); tag > 0) {
            size_t bound = locked_ ? limits_.max_tag_once_playing : limits_.max_tag;
            tag_allowance_ = std::max<uint64_t>(tag_allowance_, std::min(tag, bound));
          }
        }
        if (could_be_header(candidate)) {
          Chain chain = Chain::Bad;
          // The known stream is tried first, since by default it needs fewer frames. NeedMore here
          // also holds back the check for a new stream until more bytes settle it.
          if (locked_) {
            chain = check_chain(start_ + scan, limits_.frames_to_resync, locked_);
          }
          if (chain == Chain::Bad) {
            chain = check_chain(start_ + scan, limits_.frames_to_identify,
                                std::nullopt);
          }
          if (chain == Chain::Good) {
            found = true;
            break;
          }
          if (chain == Chain::NeedMore) {
            // The undecided position becomes the new start_ and the bytes before it are dropped,
            // so the next call resumes here.
            need_more = true;
            break;
          }
        }
        ++scan;
      }
      if (!found && !need_more && finished_) scan = available;
      drop(scan, true);
      if (junk_since_frame_ > limits_.max_junk) return FrameResult::Broken;
      if (!found) {
        return finished_ && !need_more ? FrameResult::End : FrameResult::NeedMore;
      }
      std::optional<MpegHeader> header = parse_mpeg_header(pending_.data() + start_);
      if (!locked_ || !header->same_stream(*locked_)) locked_ = header;
      searching_ = false;
      continue;
    }

    // In step: the frame here must agree with the stream, be whole, and be
    // followed by another agreeing header (or a tag, or the end).
    if (available < 4) {
      if (!finished_) return FrameResult::NeedMore;
      drop(available, true);
      return FrameResult::End;
    }
    std::optional<MpegHeader> header = parse_mpeg_header(here);
    if (!header || !header->same_stream(*locked_)) {
      searching_ = true;
      continue;
    }
    const size_t size = header->frame_bytes;
    bool last = false;
    // A 417-byte frame waits for 421 bytes, so that the header after it can be checked before it
    // is handed out.
    if (available < size + 4) {
      if (!finished_) return FrameResult::NeedMore;
      if (available < size) {  // a cut-off last frame
        drop(available, true);
        return FrameResult::End;
      }
      last = true;
    }
    if (!last) {
      const unsigned char* after = here + size;
      std::optional<MpegHeader> following = parse_mpeg_header(after);
      bool agrees = following && following->same_stream(*locked_);
      bool tag = starts_with(after, available - size, "ID3") ||
                 starts_with(after, available - size, "TAG");
      // A tag vouches for this frame but is not consumed; the next call fails to parse it as a
      // header and starts searching there.
      if (!agrees && !tag) {
        searching_ = true;
        continue;
      }
    }
    try {
      // The copy comes before drop(), so if it fails the frame is still pending and a later call
      // can try it again.
      frame_.assign(here, here + size);
    } catch (const std::bad_alloc&) {
      return FrameResult::Broken;
    }
    header_ = *header;
    drop(size, false);
    junk_since_frame_ = 0;
    tag_allowance_ = 0;
    return FrameResult::Frame;
  }
}

}  // namespace tolvera::audio
