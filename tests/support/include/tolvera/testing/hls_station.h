// SPDX-License-Identifier: GPL-3.0-or-later
// An HLS station of the tests' own on a LoopbackServer, for the library's
// and the window's tests: segments made from
// the fixtures in tests/fixtures/hls, served under names of their own, and
// a media playlist that lists them (with EXT-X-MAP before fragmented MP4
// ones), finished or as a live sliding window
// that the test moves on (append()). Every change replaces the playlist's
// reply at once, so a client's next reload sees it.
#ifndef TOLVERA_TESTING_HLS_STATION_H
#define TOLVERA_TESTING_HLS_STATION_H

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tolvera/testing/loopback_server.h"

namespace tolvera::testing {

// The fixture sets (tools/make-hls-fixtures.sh), each three segments of
// about a second and a short fourth.
inline constexpr const char* kTsAac44k1 = "ts_aac_44k1";    // 440 Hz
inline constexpr const char* kTsAac22k05 = "ts_aac_22k05";  // 660 Hz, mono
inline constexpr const char* kTsMp3 = "ts_mp3_44k1";        // 550 Hz
// kTsAac44k1 encrypted with AES-128 under the key in hls/aes.key: with the
// IV kAesIvAttribute gives, and with each segment's index as its IV (the
// IV of a segment at that media sequence number without an IV attribute).
inline constexpr const char* kTsAesIv = "ts_aes_iv";
inline constexpr const char* kTsAesSequence = "ts_aes_sequence";
inline constexpr const char* kAesIvAttribute = "IV=0x000102030405060708090A0B0C0D0E0F";
inline constexpr const char* kPackedAac = "aac_44k1";       // 880 Hz
inline constexpr const char* kFmp4Aac = "fmp4_aac_44k1";    // 770 Hz, after init.mp4

// The bytes of fixture set's segment number `index` (0 to 3).
std::string hls_segment(const std::string& set, int index);
// What a packed-audio segment holds without its leading ID3 tag.
std::string without_id3(const std::string& segment);
// An ID3v2.4 tag of text frames, each given as its frame id and body (the
// encoding byte, then the text as encoded).
std::string id3_text_tag(const std::vector<std::pair<std::string, std::string>>& frames);
// A fixture segment carrying tag where its format carries titles: as the
// leading tag of packed audio, in a timed-metadata PES stream of MPEG-TS
// (listed in its PMT, the packets put at the start of its audio), in an
// emsg box before the first moof of fragmented MP4.
std::string with_id3(const std::string& set, const std::string& segment, const std::string& tag);

struct StationSegment {
  std::string set;  // a fixture set
  int index = 0;    // its segment
  bool missing = false;         // listed, but answered with 404
  bool discontinuity = false;   // EXT-X-DISCONTINUITY before it
  std::string id3 = {};         // a tag it carries (with_id3), if any
};

class HlsStation {
 public:
  // The playlist goes at path ("/live/index.m3u8"), segments beside it as
  // "seg<sequence>.<ext>". Target duration 1 s.
  HlsStation(LoopbackServer& server, std::string path);

  // Keeps at most this many segments listed while live (0: all).
  void set_window(size_t segments) { window_ = segments; }
  // Adds a segment at the end (sliding the window) and publishes.
  void append(const StationSegment& segment);
  // Adds EXT-X-ENDLIST and publishes.
  void finish();
  // Extra lines right after #EXTM3U (keys, say); publishes.
  void set_header_lines(std::string lines);

  std::string url() const { return server_.url(path_); }
  // The path of the segment with this sequence number.
  std::string segment_path(uint64_t sequence) const;
  // How many requests the server had for the segment.
  size_t requests_for(uint64_t sequence) const;
  // The newest sequence number listed.
  uint64_t last_sequence() const;
  // What the listed segments' audio is, in order, from `from` on: a
  // packed-audio set's bytes without their tags (missing ones left out).
  std::string elementary_from(uint64_t from) const;

 private:
  struct Listed {
    uint64_t sequence;
    StationSegment segment;
  };
  void publish();

  LoopbackServer& server_;
  const std::string path_;
  std::string directory_;
  mutable std::mutex mutex_;
  std::vector<Listed> all_;  // every segment ever listed
  size_t window_ = 0;
  bool finished_ = false;
  std::string header_lines_;
};

}  // namespace tolvera::testing

#endif
