// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg pages: a framer that cuts a byte stream into whole pages whose
// checksums hold, with libogg's sync layer doing the search and the check.
//
// The format counts as found at a beginning-of-stream page followed by at
// least one more page of the same stream (or of a stream multiplexed with
// it) with no junk between them, or by the end of the data. Where the
// codec's headers state no bitrate (Opus always, Vorbis sometimes), a few
// more pages are read ahead before the first page is handed out, so that
// bitrate_kbps() is known by the time the stream opens. A stream joined
// between two beginning-of-stream pages cannot be decoded (its headers are
// missing): its pages are skipped as junk until the next one. Once found,
// the framer searches through junk for the next page, within a bounded
// budget, and hands out whole pages only (header and body, as on the wire).
// unit_is_header() tells a stream's header pages (see is_header_page()),
// which icecast sends again on every connection.
//
// Not thread-safe: one thread at a time uses a framer.
#ifndef TOLVERA_AUDIO_DECODE_OGG_FRAMER_H
#define TOLVERA_AUDIO_DECODE_OGG_FRAMER_H

#include <ogg/ogg.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/framers/ogg_bitrate.h"
#include "decoder/ogg_state.h"

namespace tolvera::audio {

class OggFramer final : public Framer {
 public:
  struct Limits {
    // Pages read ahead at most while the bitrate is still unknown.
    size_t max_pages_to_identify = 8;
    // Junk allowed before the first page, and between two pages once
    // playing; past it, next() gives Broken.
    size_t max_junk = 1024 * 1024;
  };

  OggFramer();
  explicit OggFramer(Limits limits);
  ~OggFramer() override;
  OggFramer(const OggFramer&) = delete;
  OggFramer& operator=(const OggFramer&) = delete;

  bool push(const unsigned char* data, size_t size) override;
  void finish() override;
  FrameResult next() override;
  const std::vector<unsigned char>& unit() const override { return page_; }
  uint64_t unit_start() const override { return page_start_; }
  bool searching() const override { return searching_; }
  // See framers/ogg_bitrate.h.
  int bitrate_kbps() const override;

  bool unit_is_header() const override { return page_is_header_; }

  bool locked() const { return locked_; }
  // Junk skipped since the last page handed out.
  size_t junk_since_unit() const override { return junk_since_page_; }

 private:
  struct Page {
    std::vector<unsigned char> bytes;
    uint64_t start = 0;  // where it began in the bytes pushed
    int serial = 0;
    long sequence = 0;
    int64_t granule = -1;
    bool beginning = false;
    // Of a beginning-of-stream page: its first packet, the codec's
    // identification header.
    std::vector<unsigned char> first_packet;
    bool header = false;
  };
  enum class Read { Page, NeedMore, End, Failed };
  // The next page with a good checksum; junk before it is counted. Failed:
  // past the junk budget, or out of memory.
  Read read_page(Page* page, bool* skipped);
  // Whether a page may follow the pages in lookahead_ while identifying.
  bool continues_lookahead(const Page& page) const;
  // Tells the bitrate figure about a page checked and kept.
  void note_page(const Page& page);
  // Whether the page, read in stream order, is one of its stream's header
  // pages: the beginning-of-stream page and the pages after it until one
  // ends a packet past the headers. Vorbis and Opus give their header pages
  // the granule position 0, or -1 where a header packet goes on to the next
  // page; the first page of audio has a greater one.
  bool is_header_page(const Page& page);
  bool bitrate_known() const;
  void drop_lookahead_as_junk();

  Limits limits_;
  OggSyncState sync_;
  bool finished_ = false;
  bool locked_ = false;
  bool searching_ = true;
  std::deque<Page> lookahead_;  // checked, not yet handed out
  std::vector<unsigned char> page_;
  uint64_t page_start_ = 0;
  bool page_is_header_ = false;
  // Bytes the sync layer has gone through, pages and junk.
  uint64_t consumed_ = 0;
  size_t junk_since_page_ = 0;
  // Streams by serial number, and whether their header pages go on.
  std::vector<std::pair<int, bool>> in_headers_;

  OggBitrate bitrate_;
};

}  // namespace tolvera::audio

#endif
