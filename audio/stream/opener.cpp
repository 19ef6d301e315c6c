// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/opener.h"

#include <algorithm>
#include <new>
#include <set>

#include "input/http/url.h"
#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "playlist/utf16.h"

namespace tolvera::audio {
namespace {

using Clock = std::chrono::steady_clock;
using ReadStatus = DownloadBuffer::ReadStatus;

// Playlists inside playlists are followed this many levels deep, the
// first address's playlist counting as the first.
constexpr size_t kMaxPlaylistLevels = 3;
// At most this many entries are tried in all, over every level.
constexpr size_t kMaxEntriesTried = 16;
// How much is read from the buffer at a time while opening.
constexpr size_t kReadChunk = 4096;
// A whole open, its playlists and entries together, takes at most this
// many network timeouts.
constexpr int kTimeoutsPerOpen = 3;

// The entry as a request address, a relative one resolved against the
// playlist's address, or empty when it is not an http or https address
// (file: or any other scheme, or a malformed one).
std::string entry_address(const std::string& playlist, const std::string& entry) {
  std::string prepared;
  if (resolve_entry(playlist, entry, &prepared) != BASS_OK) return {};
  return prepared;
}

std::vector<PlaylistEntry> entries_of(std::string_view body, BodyKind kind) {
  switch (kind) {
    case BodyKind::Pls:
      return pls_entries(body);
    case BodyKind::M3u:
      return m3u_entries(body);
    case BodyKind::Hls:
    case BodyKind::Undecided:
    case BodyKind::NotPlaylist:
      break;
  }
  return {};
}

struct Candidate {
  const DecoderPlugin* plugin;
  std::unique_ptr<Framer> framer;
};

// Offers the body to every plugin's framer until one finds a frame.
int find_framer(DownloadBuffer& buffer, std::string_view start, Clock::time_point deadline,
                IdentifiedFormat* format) {
  std::vector<Candidate> candidates;
  try {
    for (const DecoderPlugin* plugin : decoder_plugins()) {
      candidates.push_back({plugin, plugin->make_framer()});
    }
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  }
  auto push_to_all = [&candidates](const unsigned char* data, size_t size) {
    for (auto& candidate : candidates) {
      if (!candidate.framer->push(data, size)) return false;
    }
    return true;
  };
  if (!start.empty() &&
      !push_to_all(reinterpret_cast<const unsigned char*>(start.data()), start.size())) {
    return BASS_ERROR_MEM;
  }
  unsigned char chunk[kReadChunk];
  for (;;) {
    for (auto candidate = candidates.begin(); candidate != candidates.end();) {
      switch (candidate->framer->next()) {
        case FrameResult::Frame:
          format->plugin = candidate->plugin;
          format->framer = std::move(candidate->framer);
          return BASS_OK;
        case FrameResult::Broken:
        case FrameResult::End:
          candidate = candidates.erase(candidate);
          continue;
        case FrameResult::NeedMore:
          ++candidate;
          continue;
      }
    }
    if (candidates.empty()) {
      int error = buffer.error();
      return buffer.finished() && error != BASS_OK ? error : BASS_ERROR_FORMAT;
    }
    DownloadBuffer::ReadResult read = buffer.read_until(chunk, sizeof chunk, deadline);
    switch (read.status) {
      case ReadStatus::Data:
        if (!push_to_all(chunk, read.size)) return BASS_ERROR_MEM;
        continue;
      case ReadStatus::Ended:
        for (auto& candidate : candidates) candidate.framer->finish();
        continue;
      case ReadStatus::Cancelled:
        return BASS_ERROR_ABORTED;
      case ReadStatus::TimedOut:
        return BASS_ERROR_TIMEOUT;
    }
  }
}

}  // namespace

int identify_format(DownloadBuffer& buffer, std::string_view start,
                    Clock::time_point deadline, IdentifiedFormat* format) {
  int found = find_framer(buffer, start, deadline, format);
  if (found != BASS_OK) return found;
  Framer& framer = *format->framer;
  format->first_unit_start = framer.unit_start();
  format->decoder = format->plugin->make_decoder();
  if (!format->decoder) return BASS_ERROR_MEM;
  Decoder& decoder = *format->decoder;
  // Reserved at once, so that noting a unit never allocates (this also
  // runs on a decode thread, which must not throw).
  try {
    format->opening_units.reserve(IdentifiedFormat::kMaxOpeningUnits);
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  }
  auto feed = [&] {
    if (!framer.unit_is_header() &&
        format->opening_units.size() < IdentifiedFormat::kMaxOpeningUnits) {
      format->opening_units.push_back(framer.unit_start());
    }
    return decoder.feed(framer.unit().data(), framer.unit().size());
  };
  if (!feed()) return BASS_ERROR_MEM;
  unsigned char chunk[kReadChunk];
  bool finishing = false;
  for (;;) {
    const float* samples = nullptr;
    size_t frames = 0;
    // The decoder gets checked units until it names the format; what it
    // decodes after that is played.
    switch (decoder.decode(&samples, &frames)) {
      case DecodeStatus::NewFormat:
        format->source_format = decoder.format();
        format->bitrate_kbps = framer.bitrate_kbps();
        return BASS_OK;
      case DecodeStatus::Error:
        return BASS_ERROR_FORMAT;
      case DecodeStatus::Frame:
      case DecodeStatus::NeedMore:
      case DecodeStatus::NewTag:
        break;
    }
    switch (framer.next()) {
      case FrameResult::Frame:
        if (!feed()) return BASS_ERROR_MEM;
        continue;
      case FrameResult::Broken:
        return BASS_ERROR_FORMAT;
      case FrameResult::End: {
        int error = buffer.error();
        return error == BASS_OK ? BASS_ERROR_FORMAT : error;
      }
      case FrameResult::NeedMore:
        break;
    }
    if (finishing) return BASS_ERROR_FORMAT;
    DownloadBuffer::ReadResult read = buffer.read_until(chunk, sizeof chunk, deadline);
    switch (read.status) {
      case ReadStatus::Data:
        if (!framer.push(chunk, read.size)) return BASS_ERROR_MEM;
        continue;
      case ReadStatus::Ended:
        framer.finish();
        finishing = true;
        continue;
      case ReadStatus::Cancelled:
        return BASS_ERROR_ABORTED;
      case ReadStatus::TimedOut:
        return BASS_ERROR_TIMEOUT;
    }
  }
}

Opener::Opener(CurrentInput& current, std::shared_ptr<DownloadBuffer> buffer)
    : current_(current), buffer_(std::move(buffer)) {}

int Opener::open(const DownloadRequest& first, const TakeFormat& take_format) {
  timeout_ = first.settings.timeout();
  open_deadline_ = Clock::now() + kTimeoutsPerOpen * timeout_;
  Attempt opened = attempt(first, take_format);
  if (opened.kind == BodyKind::NotPlaylist || opened.error != BASS_OK) {
    return opened.error;
  }
  struct Level {
    std::string address;  // the playlist came from, after redirects
    std::vector<PlaylistEntry> entries;
    size_t next = 0;
  };
  // The name of the entry being tried, else of the one above it that led
  // to its playlist; empty when no playlist names it.
  auto entry_name = [](const std::vector<Level>& tried) {
    for (auto level = tried.rbegin(); level != tried.rend(); ++level) {
      if (level->next > 0 && !level->entries[level->next - 1].name.empty()) {
        return level->entries[level->next - 1].name;
      }
    }
    return std::string();
  };
  std::vector<Level> levels;
  levels.push_back({std::move(opened.address), std::move(opened.entries)});
  std::set<std::string> visited{first.url};
  // A playlist without a usable entry is data the library does not play.
  int last_error = BASS_ERROR_FORMAT;
  size_t tried = 0;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.entries.size()) {
      levels.pop_back();
      continue;
    }
    std::string address = entry_address(level.address, level.entries[level.next++].address);
    if (address.empty()) continue;
    if (!visited.insert(address).second) {
      last_error = BASS_ERROR_REDIRECT;  // a playlist loop
      continue;
    }
    if (tried == kMaxEntriesTried) break;
    // Out of time with entries left: the open ended for want of time, not
    // for what its entries are, whatever the last one failed with.
    if (Clock::now() >= open_deadline_) return BASS_ERROR_TIMEOUT;
    ++tried;
    DownloadRequest request = first;
    request.url = address;
    Attempt entry = attempt(std::move(request), take_format);
    if (entry.error == BASS_OK && entry.kind == BodyKind::NotPlaylist) {
      std::string name = entry_name(levels);
      if (first.station_text && !name.empty()) {
        first.station_text->set_playlist_name(std::move(name));
      }
      return BASS_OK;
    }
    if (entry.error == BASS_ERROR_ABORTED) return entry.error;
    if (entry.error != BASS_OK) {
      last_error = entry.error;
    } else if (levels.size() == kMaxPlaylistLevels) {
      last_error = BASS_ERROR_REDIRECT;  // nested too deep
    } else {
      last_error = BASS_ERROR_FORMAT;  // until one of its entries says more
      levels.push_back({std::move(entry.address), std::move(entry.entries)});
    }
  }
  return last_error;
}

Opener::Attempt Opener::attempt(DownloadRequest request, const TakeFormat& take_format,
                                std::optional<Clock::time_point> until) {
  const auto deadline = std::min(until.value_or(Clock::now() + timeout_), open_deadline_);
  Attempt result;
  const DownloadRequest asked = request;
  // A name that the HLS input of an entry that did not play found is not
  // this one's.
  if (request.station_text && request.source == SourceKind::Body) {
    request.station_text->set_playlist_name({});
  }
  // The input's calls wait here until this attempt has found the stream.
  std::shared_ptr<CallbackHold> hold = std::make_shared<CallbackHold>(CallbackMode::Hold);
  request.hold = hold;
  std::shared_ptr<Input> started = current_.start(std::move(request), kOpeningBuffer,
                                                  &result.error);
  if (!started) return result;
  result.error = started->wait_for_headers(deadline);
  std::string start;
  if (result.error == BASS_OK) {
    result.kind = sniff_body(deadline, &start, &result.error);
  }
  if (result.error == BASS_OK) {
    if (result.kind == BodyKind::NotPlaylist) {
      IdentifiedFormat format;
      result.error = identify_format(*buffer_, start, deadline, &format);
      // Identified: the held calls must stay whole until released.
      if (result.error == BASS_OK && !hold->settle()) result.error = BASS_ERROR_FORMAT;
      if (result.error == BASS_OK) result.error = take_format(std::move(format));
    } else {
      result.address = started->final_address();
      result.error = read_playlist(deadline, started->known_length(), std::move(start), &result);
    }
  }
  // Unidentified within what a hold keeps: whatever it is, it is not played.
  if (hold->gave_up()) result.error = BASS_ERROR_FORMAT;
  if (current_.cancelled()) result.error = BASS_ERROR_ABORTED;
  if (result.error == BASS_OK && result.kind == BodyKind::NotPlaylist) {
    started->release();
    return result;
  }
  // Not the stream: its held calls go, and so does its thread, which never
  // calls back while it holds and so never waits for the caller.
  started->cancel();
  started->join();
  if (result.error == BASS_OK && result.kind == BodyKind::Hls &&
      asked.source == SourceKind::Body) {
    // The playlist lists the station's segments: the HLS input reads it
    // again and plays them, within what is left of this address's time.
    DownloadRequest segmented = asked;
    segmented.source = SourceKind::Segmented;
    return attempt(std::move(segmented), take_format, deadline);
  }
  return result;
}

BodyKind Opener::sniff_body(Clock::time_point deadline, std::string* start, int* error) {
  unsigned char chunk[kReadChunk];
  for (;;) {
    DownloadBuffer::ReadResult read = buffer_->read_until(chunk, sizeof chunk, deadline);
    switch (read.status) {
      case ReadStatus::Data: {
        start->append(reinterpret_cast<const char*>(chunk), read.size);
        BodyKind kind = sniff_playlist(*start, BodyEnd::MayFollow);
        if (kind != BodyKind::Undecided) return kind;
        continue;
      }
      case ReadStatus::Ended:
        return sniff_playlist(*start, BodyEnd::Complete);
      case ReadStatus::Cancelled:
        *error = BASS_ERROR_ABORTED;
        return BodyKind::Undecided;
      case ReadStatus::TimedOut:
        *error = BASS_ERROR_TIMEOUT;
        return BodyKind::Undecided;
    }
  }
}

int Opener::read_playlist(Clock::time_point deadline, int64_t known_length, std::string body,
                          Attempt* attempt) {
  unsigned char chunk[kReadChunk];
  for (;;) {
    // HLS is told as soon as a tag shows it, not when its body ends; its
    // input reads it again, with a limit of its own.
    if (attempt->kind == BodyKind::M3u &&
        is_hls(playlist_as_utf8(body, BodyEnd::MayFollow))) {
      attempt->kind = BodyKind::Hls;
      return BASS_OK;
    }
    if (known_length > static_cast<int64_t>(kMaxPlaylistBytes) ||
        body.size() > kMaxPlaylistBytes) {
      return BASS_ERROR_FORMAT;
    }
    DownloadBuffer::ReadResult read = buffer_->read_until(chunk, sizeof chunk, deadline);
    switch (read.status) {
      case ReadStatus::Data:
        body.append(reinterpret_cast<const char*>(chunk), read.size);
        continue;
      case ReadStatus::Ended:
        if (buffer_->error() != BASS_OK) return buffer_->error();
        attempt->entries = entries_of(playlist_as_utf8(body), attempt->kind);
        return BASS_OK;
      case ReadStatus::Cancelled:
        return BASS_ERROR_ABORTED;
      case ReadStatus::TimedOut:
        return BASS_ERROR_TIMEOUT;
    }
  }
}

}  // namespace tolvera::audio
