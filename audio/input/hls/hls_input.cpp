// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/hls_input.h"

#include <algorithm>
#include <new>

#include "input/hls/segment_demux.h"
#include "input/http/url.h"

namespace tolvera::audio {
namespace {

using Clock = std::chrono::steady_clock;

// How much of a segment's audio goes to the callback and the buffer at a
// time: the buffer is a few seconds long, a segment often longer.
constexpr size_t kPassOnBytes = 4096;
// An encrypted segment is decrypted and demuxed this many bytes at a time;
// the first piece is enough to tell its format by.
constexpr size_t kDecryptPieceBytes = 16 * 1024;

std::chrono::milliseconds seconds(double value) {
  return std::chrono::milliseconds(static_cast<int64_t>(value * 1000.0));
}

// The segment a live playlist is joined at: the latest one that starts at
// least three target durations before its end (RFC 8216 6.3.3), or the
// first. A finished playlist plays from its first segment.
uint64_t first_sequence_to_play(const HlsMediaPlaylist& media) {
  if (media.segments.empty()) return media.media_sequence;
  if (media.ended) return media.segments.front().sequence;
  const double wanted = 3 * media.target_duration_seconds;
  double from_end = 0;
  for (auto segment = media.segments.rbegin(); segment != media.segments.rend(); ++segment) {
    from_end += segment->duration_seconds;
    if (from_end >= wanted) return segment->sequence;
  }
  return media.segments.front().sequence;
}

// Plain segments and AES-128 ones play; SAMPLE-AES (which encrypts inside
// the audio frames) and methods we do not know never do.
bool segments_playable(const HlsMediaPlaylist& media) {
  return std::all_of(media.segments.begin(), media.segments.end(),
                     [](const HlsSegment& segment) {
                       return segment.key.method == HlsKeyMethod::None ||
                              (segment.key.method == HlsKeyMethod::Aes128 &&
                               !segment.key.uri.empty());
                     });
}

uint64_t last_sequence(const HlsMediaPlaylist& media) {
  return media.segments.empty() ? media.media_sequence : media.segments.back().sequence;
}

// Whether a station has begun its numbering anew (a restarted packager):
// the whole playlist lies further back than its own length from the last
// sequence number seen. A cache's copy a reload or two old does not.
bool numbered_anew(const HlsMediaPlaylist& media, uint64_t last_seen) {
  return !media.segments.empty() && last_sequence(media) + media.segments.size() < last_seen;
}

// Whether a later fetch of a live playlist has a segment the last one had
// not.
bool grew(const HlsMediaPlaylist& before, const HlsMediaPlaylist& after) {
  if (after.segments.empty()) return false;
  return before.segments.empty() || last_sequence(after) > last_sequence(before) ||
         after.ended || numbered_anew(after, last_sequence(before));
}

uint64_t seed_for(const void* input) {
  return static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
         reinterpret_cast<uintptr_t>(input);
}

}  // namespace

HlsInput::HlsInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer)
    : ThreadedInput(std::move(request), std::move(buffer)), fetcher_(request_, cancelled_) {}

HlsInput::~HlsInput() = default;

std::shared_ptr<HlsInput> HlsInput::start(DownloadRequest request,
                                          std::shared_ptr<DownloadBuffer> buffer, int* error) {
  std::shared_ptr<HlsInput> input;
  try {
    input.reset(new HlsInput(std::move(request), std::move(buffer)));
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  *error = input->start_thread();
  return *error == BASS_OK ? input : nullptr;
}

int HlsInput::fill() {
  HlsMediaPlaylist media;
  std::string address;
  int error = open_media_playlist(&media, &address);
  if (error != BASS_OK) return error;
  last_growth_ = last_reload_ = Clock::now();
  uint64_t next = first_sequence_to_play(media);
  int segment_error = BASS_OK;
  for (;;) {
    for (const HlsSegment& segment : media.segments) {
      if (segment.sequence < next) continue;
      next = segment.sequence + 1;
      const int played = play_segment(segment, address);
      const int stop = stop_reason();
      if (stop != BASS_OK) return stop;
      if (played == BASS_ERROR_MEM) return played;
      if (played != BASS_OK) segment_error = played;
    }
    // Before anything played, a playlist whose segments all failed is not
    // a station that plays: the master playlist's next variant may be.
    if (!audio_started_ && segment_error != BASS_OK) {
      error = open_next_variant(&media, &address);
      if (error == BASS_ERROR_ABORTED) return error;
      if (error != BASS_OK) return segment_error;
      segment_error = BASS_OK;
      last_growth_ = last_reload_ = Clock::now();
      last_reload_changed_ = true;
      next = first_sequence_to_play(media);
      continue;
    }
    if (media.ended) {
      connected_.store(false);
      return BASS_OK;
    }
    error = reload(address, &media);
    if (error != BASS_OK) return error;
    if (next > 0 && numbered_anew(media, next - 1)) {
      // Joined again, as at the start.
      next = first_sequence_to_play(media);
    } else {
      // Segments that expired while the earlier ones played are skipped.
      next = std::max(next, media.media_sequence);
    }
  }
}

int HlsInput::load_playlist(const std::string& address, HlsPlaylist* playlist,
                            std::string* answered) {
  HlsResponse response = fetcher_.fetch(address, kMaxHlsPlaylistBytes);
  if (response.error != BASS_OK) return response.error;
  *answered = std::move(response.address);
  return parse_hls_playlist(response.body, playlist);
}

int HlsInput::open_media_playlist(HlsMediaPlaylist* media, std::string* address) {
  HlsPlaylist playlist;
  std::string answered;
  int error = load_playlist(request_.url, &playlist, &answered);
  if (error != BASS_OK) return error;
  if (playlist.kind == HlsPlaylistKind::Media) {
    if (!segments_playable(playlist.media)) return BASS_ERROR_FORMAT;
    *media = std::move(playlist.media);
    *address = std::move(answered);
    return BASS_OK;
  }
  // A master playlist: the best variant that opens, the others kept for
  // when its segments do not play.
  if (request_.station_text && !playlist.master.title.empty()) {
    request_.station_text->set_playlist_name(playlist.master.title);
  }
  untried_variants_.clear();
  for (const HlsVariant& variant : choose_variants(playlist.master)) {
    std::string variant_address;
    if (resolve_entry(answered, variant.uri, &variant_address) != BASS_OK) continue;
    untried_variants_.push_back(std::move(variant_address));
  }
  return open_next_variant(media, address);
}

int HlsInput::open_next_variant(HlsMediaPlaylist* media, std::string* address) {
  int last_error = BASS_ERROR_FORMAT;
  while (!untried_variants_.empty()) {
    const std::string variant_address = std::move(untried_variants_.front());
    untried_variants_.pop_front();
    HlsPlaylist chosen;
    std::string variant_answered;
    const int error = load_playlist(variant_address, &chosen, &variant_answered);
    if (error == BASS_ERROR_ABORTED) return error;
    if (error != BASS_OK) {
      last_error = error;
      continue;
    }
    // One level of master playlist, and no encryption we cannot decrypt.
    if (chosen.kind != HlsPlaylistKind::Media || !segments_playable(chosen.media)) {
      last_error = BASS_ERROR_FORMAT;
      continue;
    }
    *media = std::move(chosen.media);
    *address = std::move(variant_answered);
    return BASS_OK;
  }
  return last_error;
}

int HlsInput::reload(const std::string& address, HlsMediaPlaylist* media) {
  const std::chrono::milliseconds target = seconds(media->target_duration_seconds);
  const std::chrono::milliseconds timeout = request_.settings.timeout();
  ReconnectSchedule schedule(request_.reconnect, seed_for(this));
  Clock::time_point when = last_reload_ + (last_reload_changed_ ? target : target / 2);
  for (;;) {
    if (!wait_until(when)) return BASS_ERROR_ABORTED;
    last_reload_ = Clock::now();
    HlsPlaylist playlist;
    std::string answered;
    int error = load_playlist(address, &playlist, &answered);
    if (error == BASS_ERROR_ABORTED) return error;
    if (error == BASS_OK &&
        (playlist.kind != HlsPlaylistKind::Media || !segments_playable(playlist.media))) {
      error = BASS_ERROR_FORMAT;
    }
    if (error == BASS_OK) {
      const Clock::time_point now = Clock::now();
      if (grew(*media, playlist.media)) {
        last_growth_ = now;
        last_reload_changed_ = true;
        *media = std::move(playlist.media);
        connected_.store(true);
        return BASS_OK;
      }
      last_reload_changed_ = false;
      if (now - last_growth_ <= target + timeout) {
        when = last_reload_ + target / 2;
        continue;
      }
      // Grown by nothing for the network timeout beyond when a segment was
      // due: the station has stopped, as a broken connection does.
      error = BASS_ERROR_TIMEOUT;
    }
    connected_.store(false);
    std::optional<Clock::time_point> next = schedule.next_attempt(Brought::Nothing, Clock::now());
    if (!next) return error;
    when = *next;
  }
}

int HlsInput::play_segment(const HlsSegment& segment, const std::string& playlist_address) {
  std::string address;
  int error = resolve_entry(playlist_address, segment.uri, &address);
  if (error != BASS_OK) return error;
  std::unique_ptr<SegmentDecryptor> decryptor;
  if (segment.key.method == HlsKeyMethod::Aes128) {
    AesKey key;
    error = load_key(segment, playlist_address, &key);
    if (error != BASS_OK) return error;
    decryptor = SegmentDecryptor::start(
        key, segment.key.iv ? *segment.key.iv : iv_from_sequence(segment.sequence));
    if (!decryptor) return BASS_ERROR_MEM;
  }
  HlsResponse response;
  error = fetch_with_retry(address, kMaxSegmentBytes, segment.range, &response);
  if (error != BASS_OK) return error;
  const auto* body = reinterpret_cast<const unsigned char*>(response.body.data());
  const size_t body_size = response.body.size();
  // An encrypted segment's first piece, decrypted, tells its format; the
  // rest is decrypted piece by piece on its way to the demuxer.
  std::string plain;
  size_t decrypted = 0;
  if (decryptor) {
    decrypted = std::min(body_size, kDecryptPieceBytes);
    if (!decryptor->push(body, decrypted, &plain)) return BASS_ERROR_FORMAT;
    if (decrypted == body_size && !decryptor->finish(&plain)) return BASS_ERROR_FORMAT;
  }
  const SegmentFormat format = segment_format_of(decryptor ? std::string_view(plain)
                                                           : std::string_view(response.body));
  const bool initialised = format == SegmentFormat::Fmp4 ||
                           (format == SegmentFormat::MpegTs && !segment.map_uri.empty());
  if (initialised) {
    error = load_init_section(segment, playlist_address);
    if (error != BASS_OK) return error;
  }
  std::unique_ptr<SegmentDemux> demux =
      make_segment_demux(format, init_track_ ? &*init_track_ : nullptr);
  if (!demux) return BASS_ERROR_FORMAT;
  std::string elementary;
  if (format == SegmentFormat::MpegTs && initialised) {
    // Its PAT and PMT, which the segments then need not repeat.
    demux->push(reinterpret_cast<const unsigned char*>(init_bytes_.data()), init_bytes_.size(),
                &elementary);
  }
  if (decryptor) {
    for (;;) {
      demux->push(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                  &elementary);
      if (decrypted == body_size) break;
      plain.clear();
      const size_t piece = std::min(body_size - decrypted, kDecryptPieceBytes);
      if (!decryptor->push(body + decrypted, piece, &plain)) return BASS_ERROR_FORMAT;
      decrypted += piece;
      // A wrong key shows at the end, as padding that is not PKCS7's: the
      // segment is skipped, whatever the demuxer made of it.
      if (decrypted == body_size && !decryptor->finish(&plain)) return BASS_ERROR_FORMAT;
    }
  } else {
    demux->push(body, body_size, &elementary);
  }
  demux->finish(&elementary);
  if (elementary.empty()) return BASS_ERROR_FORMAT;
  add_titles(demux->take_titles());
  if (!audio_started_) {
    audio_started_ = true;
    if (!announce_head(response.head_block)) {
      return stop_reason() != BASS_OK ? stop_reason() : BASS_ERROR_NET;
    }
  }
  connected_.store(true);
  return pass_on(elementary) ? BASS_OK : BASS_ERROR_NET;
}

int HlsInput::fetch_with_retry(const std::string& address, size_t limit,
                               std::optional<HlsByteRange> range, HlsResponse* response) {
  // A request that fails is made once more: a server may not have the
  // segment quite yet, or a connection kept alive may have gone stale.
  for (int attempt = 0; attempt < 2; ++attempt) {
    *response = fetcher_.fetch(address, limit, range);
    if (response->error == BASS_OK || response->error == BASS_ERROR_ABORTED) break;
  }
  return response->error;
}

int HlsInput::load_init_section(const HlsSegment& segment, const std::string& playlist_address) {
  if (segment.map_uri.empty()) return BASS_ERROR_FORMAT;
  std::string address;
  int error = resolve_entry(playlist_address, segment.map_uri, &address);
  if (error != BASS_OK) return error;
  const bool same_range =
      init_range_.has_value() == segment.map_range.has_value() &&
      (!init_range_ || (init_range_->offset == segment.map_range->offset &&
                        init_range_->length == segment.map_range->length));
  if (!init_address_.empty() && address == init_address_ && same_range) {
    return init_bytes_.empty() ? BASS_ERROR_FORMAT : BASS_OK;
  }
  init_address_ = address;
  init_range_ = segment.map_range;
  init_bytes_.clear();
  init_track_.reset();
  HlsResponse response;
  error = fetch_with_retry(address, kMaxInitSectionBytes, segment.map_range, &response);
  if (error != BASS_OK) {
    init_address_.clear();  // tried again with the next segment
    return error;
  }
  if (segment_format_of(response.body) != SegmentFormat::MpegTs) {
    init_track_ = parse_fmp4_init(response.body);
    if (!init_track_) return BASS_ERROR_FORMAT;
  }
  init_bytes_ = std::move(response.body);
  return BASS_OK;
}

int HlsInput::load_key(const HlsSegment& segment, const std::string& playlist_address,
                       AesKey* key) {
  std::string address;
  int error = resolve_entry(playlist_address, segment.key.uri, &address);
  if (error != BASS_OK) return error;
  if (auto known = keys_.find(address); known != keys_.end()) {
    *key = known->second;
    return BASS_OK;
  }
  // A longer answer fails at its seventeenth byte; one that failed is
  // asked for again with the next segment that needs it.
  HlsResponse response;
  error = fetch_with_retry(address, kAesKeyBytes, std::nullopt, &response);
  if (error != BASS_OK) return error;
  if (response.body.size() != kAesKeyBytes) return BASS_ERROR_FORMAT;
  std::copy(response.body.begin(), response.body.end(), key->begin());
  keys_.emplace(address, *key);
  return BASS_OK;
}

void HlsInput::add_titles(std::vector<SegmentDemux::Title> titles) {
  // Where this segment's audio will begin in the stream.
  const uint64_t start = buffer_->total_written();
  for (SegmentDemux::Title& found : titles) {
    // Stations repeat the current title in every segment: only a change is
    // a new one.
    if (last_title_ && *last_title_ == found.text) continue;
    last_title_ = found.text;
    StreamTag tag;
    tag.byte = start + found.elementary_offset;
    tag.title = std::move(found.text.title);
    tag.artist = std::move(found.text.artist);
    tag.encoding = TagEncoding::Utf8;
    buffer_->add_tag(std::move(tag));  // out of memory, the title is lost
  }
}

bool HlsInput::wait_until(Clock::time_point when) {
  while (!cancelled_.load()) {
    // Calls released while the thread sleeps go out now, not at the next
    // segment.
    deliver_released();
    if (Clock::now() >= when) return true;
    fetcher_.sleep_until(when);
  }
  return false;
}

bool HlsInput::pass_on(const std::string& elementary) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(elementary.data());
  for (size_t at = 0; at < elementary.size(); at += kPassOnBytes) {
    if (stop_reason() != BASS_OK) return false;
    deliver_released();
    if (!hand_on(bytes + at, std::min(kPassOnBytes, elementary.size() - at))) return false;
  }
  return true;
}

}  // namespace tolvera::audio
