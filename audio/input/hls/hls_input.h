// SPDX-License-Identifier: GPL-3.0-or-later
// A segmented station's input (HLS, RFC 8216), on the thread its base owns
// (input/threaded_input.h; see input/input.h for the contract every input
// keeps).
//
// The thread fetches the address's playlist. A master playlist's variants
// are tried best first (input/hls/hls_playlist.h, choose_variants), one
// level deep: a variant that is itself a master playlist is refused. The
// media playlist's segments are fetched in turn over one kept-alive
// connection (input/hls/hls_fetch.h), each whole, and the audio inside them
// (input/hls/segment_demux.h: MPEG-TS, packed audio, fragmented MP4 after
// its EXT-X-MAP initialisation section, fetched once) goes to the download callback and the
// DownloadBuffer as one elementary stream, so that the stream, the
// decoders and a recording see a station of ADTS or MPEG frames.
//
// A live playlist (no EXT-X-ENDLIST) starts three target durations from
// its end and is reloaded a target duration after the last reload, half of
// one when the reload brought nothing new. Every segment plays once, in
// media sequence order; segments that left the playlist before their turn
// are skipped; a playlist whose numbering began anew (its segments all
// further back than its length) is joined again. A failing reload is made again on the reconnect schedule
// (input/http/reconnect.h), and so is one that finds the playlist grown by
// nothing for longer than the network timeout beyond a target duration;
// connected() is false meanwhile. A finished playlist plays to its end, and
// the input then ends as a file does.
//
// A segment that cannot be fetched is tried once more, then skipped. Until
// some segment has played, a playlist whose segments all failed ends the
// input with the last one's error. Limits: a playlist of
// kMaxHlsPlaylistBytes, a segment of kMaxSegmentBytes, an initialisation
// section of kMaxInitSectionBytes. A variant whose segments all fail
// before any has played gives way to the master playlist's next one.
//
// AES-128 segments (input/hls/segment_cipher.h) are decrypted on their way
// to the demuxer. Each key is fetched once per key address, over the same
// connection and settings as the segments; a key that is not 16 bytes
// fails its segments with BASS_ERROR_FORMAT, and a segment that does not
// decrypt (a wrong key: its padding is wrong) is skipped as a failing one
// is. SAMPLE-AES and methods we do not know are refused at the open with
// BASS_ERROR_FORMAT.
//
// Titles in the segments' ID3 tags (input/hls/segment_demux.h) become the
// stream's tags, keyed to the byte of the elementary stream where their
// audio begins, as an ICY station's titles are; a title the station
// repeats is not a new one.
//
// wait_for_headers() returns once the first segment's audio has been handed
// on; the status block (BASS_STREAM_STATUS) is that segment's response
// head, delivered once. cancel() is prompt in every phase: fetching (the
// fetcher's wake-up and progress callback), sleeping until a reload, and
// waiting for room in the buffer.
#ifndef TOLVERA_AUDIO_INPUT_HLS_HLS_INPUT_H
#define TOLVERA_AUDIO_INPUT_HLS_HLS_INPUT_H

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "input/hls/fmp4_demux.h"
#include "input/hls/hls_fetch.h"
#include "input/hls/hls_playlist.h"
#include "input/hls/segment_cipher.h"
#include "input/hls/segment_demux.h"
#include "input/threaded_input.h"

namespace tolvera::audio {

inline constexpr size_t kMaxSegmentBytes = 16 * 1024 * 1024;
// An initialisation section (EXT-X-MAP) may have at most this many bytes.
inline constexpr size_t kMaxInitSectionBytes = 1024 * 1024;

class HlsInput final : public ThreadedInput {
 public:
  // Starts the input's thread. Returns null and sets *error on failure.
  static std::shared_ptr<HlsInput> start(DownloadRequest request,
                                         std::shared_ptr<DownloadBuffer> buffer, int* error);
  ~HlsInput() override;
  HlsInput(const HlsInput&) = delete;
  HlsInput& operator=(const HlsInput&) = delete;

  // A segmented station has no length, whether or not its playlist ends.
  int64_t known_length() const override { return -1; }
  // The station is read by its own playlists, never as a list of entries.
  std::string final_address() const override { return request_.url; }
  // Segments are handed on whole, a few seconds of audio at a time already.
  void set_read_batch(size_t) override {}

 private:
  HlsInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer);
  // Sets the fetcher's handles up.
  int prepare() override { return fetcher_.configure(); }
  // The whole life of the station; returns the error the input ends with.
  int fill() override;
  // Ends the fetcher's transfer or sleep.
  void wake() override { fetcher_.wake(); }
  // Fetches the address's playlist and, from a master one, a variant's,
  // into *media; *address is the media playlist's, for its segments'.
  int open_media_playlist(HlsMediaPlaylist* media, std::string* address);
  // Opens the first of untried_variants_ that is a playable media
  // playlist, taking each tried off the list; the last one's error when
  // none is.
  int open_next_variant(HlsMediaPlaylist* media, std::string* address);
  // Fetches and parses one playlist.
  int load_playlist(const std::string& address, HlsPlaylist* playlist, std::string* answered);
  // Reloads a live playlist until it has something new, on the reconnect
  // schedule while it fails; returns its error once the schedule gives up.
  int reload(const std::string& address, HlsMediaPlaylist* media);
  // Fetches one segment (once more when that fails), and hands its audio
  // on; returns BASS_OK, or why the segment was skipped or the input must
  // end (BASS_ERROR_ABORTED, BASS_ERROR_MEM, BASS_ERROR_NET when broken).
  int play_segment(const HlsSegment& segment, const std::string& playlist_address);
  // Sleeps until when, delivering calls released meanwhile; false once
  // cancelled.
  bool wait_until(std::chrono::steady_clock::time_point when);
  // Fetches a segment (once more when that fails) or its initialisation
  // section into *response.
  int fetch_with_retry(const std::string& address, size_t limit,
                       std::optional<HlsByteRange> range, HlsResponse* response);
  // The initialisation section segment names, fetched once while the
  // segments name the same one; BASS_OK with init_ set.
  int load_init_section(const HlsSegment& segment, const std::string& playlist_address);
  // The key an AES-128 segment names, fetched the first time; BASS_OK with
  // *key set.
  int load_key(const HlsSegment& segment, const std::string& playlist_address, AesKey* key);
  // Adds the segment's new titles to the buffer, keyed from where its
  // audio (not yet written) begins.
  void add_titles(std::vector<SegmentDemux::Title> titles);
  // The callback, then the buffer, a piece at a time; false when the
  // input must stop.
  bool pass_on(const std::string& elementary);

  HlsFetcher fetcher_;

  // Input thread only.
  bool audio_started_ = false;  // the first segment's audio was handed on
  // When the playlist last grew, and when it was last fetched.
  std::chrono::steady_clock::time_point last_growth_;
  std::chrono::steady_clock::time_point last_reload_;
  bool last_reload_changed_ = true;
  // The latest initialisation section: where it came from, its bytes, and
  // the audio track it describes (for fragmented MP4).
  std::string init_address_;
  std::optional<HlsByteRange> init_range_;
  std::string init_bytes_;
  std::optional<Fmp4Track> init_track_;
  // The AES-128 keys fetched, by their addresses.
  std::map<std::string, AesKey> keys_;
  // A master playlist's variants not tried yet, best first, by address.
  std::deque<std::string> untried_variants_;
  // The title the station last gave.
  std::optional<Id3Title> last_title_;
};

}  // namespace tolvera::audio

#endif
