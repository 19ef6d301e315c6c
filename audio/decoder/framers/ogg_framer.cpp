// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder/framers/ogg_framer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvera::audio {
namespace {

// The page's first packet, as libogg's stream layer reads it; empty when no
// packet ends on the page (a codec's first header always does).
std::vector<unsigned char> first_packet(ogg_page* page) {
  std::vector<unsigned char> bytes;
  // The scratch stream takes the page's own serial number because ogg_stream_pagein() refuses a
  // page with any other.
  OggStreamState stream(ogg_page_serialno(page));
  ogg_packet packet;
  if (stream.ready() && ogg_stream_pagein(stream.get(), page) == 0 &&
      ogg_stream_packetout(stream.get(), &packet) == 1) {
    // Copied because the packet points into memory held by the scratch stream, which goes away on
    // return.
    bytes.assign(packet.packet, packet.packet + packet.bytes);
  }
  return bytes;
}

}  // namespace

OggFramer::OggFramer() : OggFramer(Limits{}) {}

OggFramer::OggFramer(Limits limits) : limits_(limits) {}

OggFramer::~OggFramer() = default;

bool OggFramer::push(const unsigned char* data, size_t size) {
  if (size == 0) return true;
  char* buffer = ogg_sync_buffer(sync_.get(), static_cast<long>(size));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, data, size);
  return ogg_sync_wrote(sync_.get(), static_cast<long>(size)) == 0;
}

// Sets only the flag: whole pages still buffered keep coming out, and read_page() gives End once
// the sync layer finds no more.
void OggFramer::finish() { finished_ = true; }

int OggFramer::bitrate_kbps() const { return bitrate_.kbps(); }

bool OggFramer::bitrate_known() const { return bitrate_kbps() > 0; }

OggFramer::Read OggFramer::read_page(Page* page, bool* skipped) {
  for (;;) {
    if (junk_since_page_ > limits_.max_junk) return Read::Failed;
    ogg_page raw;
    // Negative is a count of bytes skipped, zero means no whole page yet, positive is the size of
    // the page found.
    long result = ogg_sync_pageseek(sync_.get(), &raw);
    if (result < 0) {
      consumed_ += static_cast<uint64_t>(-result);
      junk_since_page_ += static_cast<size_t>(-result);
      *skipped = true;
      searching_ = true;
      continue;
    }
    if (result == 0) return finished_ ? Read::End : Read::NeedMore;
    // Taken before the page is added: after 100 bytes of junk, a 4000-byte page starts at 100 and
    // consumed_ moves on to 4100.
    page->start = consumed_;
    consumed_ += static_cast<uint64_t>(result);
    try {
      // raw points into the sync layer's buffer, which the next push() may move or overwrite, so
      // the page needs its own copy.
      page->bytes.assign(raw.header, raw.header + raw.header_len);
      page->bytes.insert(page->bytes.end(), raw.body, raw.body + raw.body_len);
    } catch (const std::bad_alloc&) {
      return Read::Failed;
    }
    page->serial = ogg_page_serialno(&raw);
    page->sequence = ogg_page_pageno(&raw);
    page->granule = ogg_page_granulepos(&raw);
    page->beginning = ogg_page_bos(&raw) != 0;
    try {
      page->first_packet.clear();
      if (page->beginning) page->first_packet = first_packet(&raw);
    } catch (const std::bad_alloc&) {
      return Read::Failed;
    }
    // This call updates in_headers_, so it must run once for each page, in the order read, even
    // for pages later dropped as junk.
    page->header = is_header_page(*page);
    return Read::Page;
  }
}

bool OggFramer::is_header_page(const Page& page) {
  auto stream = std::find_if(in_headers_.begin(), in_headers_.end(),
                             [&](const auto& entry) { return entry.first == page.serial; });
  if (page.beginning) {
    try {
      if (stream == in_headers_.end()) {
        in_headers_.emplace_back(page.serial, true);
      } else {
        stream->second = true;
      }
    } catch (const std::bad_alloc&) {
      // Untracked: the stream's later header pages count as audio.
    }
    return true;
  }
  if (stream == in_headers_.end() || !stream->second) return false;
  if (page.granule == 0 || page.granule == -1) return true;
  // From here on the stream's pages count as audio, even those with granule position -1, until a
  // new beginning page with this serial number.
  stream->second = false;
  return false;
}

bool OggFramer::continues_lookahead(const Page& page) const {
  const Page* latest = nullptr;
  // No early exit: the last match is the stream's newest held page.
  for (const Page& held : lookahead_) {
    if (held.serial == page.serial) latest = &held;
  }
  // A new stream's first page: one multiplexed with the first, or the next
  // link of a chain. Otherwise the stream's pages in order (a station may
  // leave out pages between its headers and the audio it sends now).
  if (page.beginning) return latest == nullptr;
  // Gaps pass, repeats and steps back do not: after page 2, page 5000 is accepted but page 2 or 1
  // is not.
  return latest != nullptr && page.sequence > latest->sequence;
}

void OggFramer::drop_lookahead_as_junk() {
  // consumed_ stays as it is, since read_page() already counted these bytes.
  for (const Page& held : lookahead_) junk_since_page_ += held.bytes.size();
  lookahead_.clear();
}

void OggFramer::note_page(const Page& page) {
  if (page.beginning) {
    bitrate_.note_beginning(page.serial, page.sequence, page.first_packet);
  } else {
    bitrate_.note_page(page.serial, page.sequence, page.granule, page.bytes.size());
  }
}

FrameResult OggFramer::next() {
  // Once over budget the framer stays Broken, because only handing out a page resets the count.
  if (junk_since_page_ > limits_.max_junk) return FrameResult::Broken;
  while (!locked_) {
    // A stated bitrate locks at two pages. An Opus stream can lock at its third: after two header
    // pages, a 16000-byte page with granule position 48000 gives 128 kbit/s.
    if (lookahead_.size() >= 2 &&
        (bitrate_known() || lookahead_.size() >= limits_.max_pages_to_identify)) {
      locked_ = true;
      break;
    }
    Page page;
    bool skipped = false;
    Read read = read_page(&page, &skipped);
    if (read == Read::Failed) return FrameResult::Broken;
    if (read == Read::NeedMore) return FrameResult::NeedMore;
    if (read == Read::End) {
      // With no more data to come, two pages are enough even if the bitrate is unknown; a lone
      // page is given up.
      if (lookahead_.size() >= 2) {
        locked_ = true;
        break;
      }
      drop_lookahead_as_junk();
      return FrameResult::End;
    }
    // Junk between two pages, or a page of no stream begun here, starts
    // the search again.
    if (skipped || (!lookahead_.empty() && !continues_lookahead(page))) {
      // The page in hand survives this: if it begins a stream it opens the new lookahead,
      // otherwise it is counted as junk below.
      drop_lookahead_as_junk();
    }
    if (lookahead_.empty() && !page.beginning) {
      junk_since_page_ += page.bytes.size();
      if (junk_since_page_ > limits_.max_junk) return FrameResult::Broken;
      continue;
    }
    // Must come before the move below, which empties the page's bytes.
    note_page(page);
    try {
      lookahead_.push_back(std::move(page));
    } catch (const std::bad_alloc&) {
      return FrameResult::Broken;
    }
  }

  // Held pages go out first, one per call, and are not noted again because the bitrate figure
  // already has them.
  if (!lookahead_.empty()) {
    page_ = std::move(lookahead_.front().bytes);
    page_start_ = lookahead_.front().start;
    page_is_header_ = lookahead_.front().header;
    lookahead_.pop_front();
  } else {
    Page page;
    bool skipped = false;
    Read read = read_page(&page, &skipped);
    if (read == Read::Failed) return FrameResult::Broken;
    if (read == Read::NeedMore) return FrameResult::NeedMore;
    if (read == Read::End) return FrameResult::End;
    note_page(page);
    page_ = std::move(page.bytes);
    page_start_ = page.start;
    page_is_header_ = page.header;
  }
  junk_since_page_ = 0;
  searching_ = false;
  return FrameResult::Frame;
}

}  // namespace tolvera::audio
