#include "stream/stream.h"

#include <algorithm>
#include <new>
#include <set>

#include "input/http/url.h"

namespace tolvera::audio {
namespace {

// A stream of unknown length holds this much while its format is not yet
// known, and at least this much afterwards.
constexpr size_t kMinimumBuffer = 16 * 1024;
// Once the bitrate is known, it holds this many seconds of audio, but no
// more than this many bytes, less what the decode thread holds decoded
// ahead: a station sends a new listener a burst (64 KiB with icecast's
// defaults), and that burst must fill both even at high bitrates and with
// playback already running, or a listener's buffering never completes
// while the station is on the air.
constexpr size_t kBufferSeconds = 5;
constexpr size_t kMaximumBuffer = 48 * 1024;

// Playlists inside playlists are followed this many levels deep, the
// first address's playlist counting as the first.
constexpr size_t kMaxPlaylistLevels = 3;
// At most this many entries are tried in all, over every level.
constexpr size_t kMaxEntriesTried = 16;

using Clock = std::chrono::steady_clock;

// The entry as a request address, or empty when it is not an absolute
// http or https address (a relative one, file: or any other scheme).
std::string entry_address(const std::string& entry) {
  std::string prepared;
  if (prepare_url(entry.c_str(), TextEncoding::Utf8, &prepared) != BASS_OK) return {};
  return prepared;
}
}  // namespace

Stream::Stream(HSTREAM handle, AutoFree auto_free, PcmFormat output,
               std::function<void()> on_finished)
    : handle_(handle),
      auto_free_(auto_free),
      on_finished_(std::move(on_finished)),
      buffer_(std::make_shared<DownloadBuffer>(kMinimumBuffer)),
      playback_(buffer_, output) {}

Stream::~Stream() {
  cancel();
  join();
}

int Stream::open(DownloadRequest request) {
  offset_ = request.offset;
  timeout_ = std::chrono::milliseconds(
      std::min(request.settings.timeout_ms, kMaxTimeoutMs));
  const auto timeout = timeout_;
  request.on_finished = on_finished_;
  request.callbacks = CallbackMode::Hold;
  // A live stream's connections are spliced by the units of its format.
  request.formats = decoder_plugins();
  int error = BASS_OK;
  try {
    error = resolve(request);
  } catch (const std::bad_alloc&) {
    // The caller cancels the stream, which discards a held download.
    return BASS_ERROR_MEM;
  }
  if (error != BASS_OK) return error;
  std::shared_ptr<Input> started = download();
  if (started->known_length() < 0) {
    size_t per_second = static_cast<size_t>(playback_.bitrate_kbps()) * 125;
    size_t decoded_ahead = static_cast<size_t>(
        static_cast<double>(per_second) * Playback::kDecodedAheadSeconds);
    size_t wanted = std::clamp(per_second * kBufferSeconds, kMinimumBuffer,
                               kMaximumBuffer);
    buffer_->set_capacity(std::max(kMinimumBuffer, wanted - std::min(wanted, decoded_ahead)));
    // Wake the download thread for about a second of data at a time rather
    // than for every packet.
    started->set_read_batch(std::clamp<size_t>(per_second, 1, kMinimumBuffer));
  }
  auto on_broken = [this] { close_connection(); };
  if (!playback_.start_decoding(timeout, on_broken, on_finished_)) {
    // A cancel (BASS_Free, maybe from the stream's own callback once its
    // held calls were released) keeps the decode thread from starting.
    std::lock_guard lock(mutex_);
    return cancelled_ ? BASS_ERROR_ABORTED : BASS_ERROR_MEM;
  }
  return BASS_OK;
}

int Stream::resolve(const DownloadRequest& first) {
  Attempt opened = attempt(first);
  if (opened.kind == BodyKind::NotPlaylist || opened.error != BASS_OK) {
    return opened.error;
  }
  struct Level {
    std::vector<std::string> entries;
    size_t next = 0;
  };
  std::vector<Level> levels;
  levels.push_back({std::move(opened.entries)});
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
    std::string address = entry_address(level.entries[level.next++]);
    if (address.empty()) continue;
    if (!visited.insert(address).second) {
      last_error = BASS_ERROR_REDIRECT;  // a playlist loop
      continue;
    }
    if (tried == kMaxEntriesTried) break;
    ++tried;
    DownloadRequest request = first;
    request.url = std::move(address);
    Attempt entry = attempt(std::move(request));
    if (entry.error == BASS_OK && entry.kind == BodyKind::NotPlaylist) return BASS_OK;
    if (entry.error == BASS_ERROR_ABORTED || entry.final) return entry.error;
    if (entry.error != BASS_OK) {
      last_error = entry.error;
    } else if (levels.size() == kMaxPlaylistLevels) {
      last_error = BASS_ERROR_REDIRECT;  // nested too deep
    } else {
      last_error = BASS_ERROR_FORMAT;  // until one of its entries says more
      levels.push_back({std::move(entry.entries)});
    }
  }
  return last_error;
}

Stream::Attempt Stream::attempt(DownloadRequest request) {
  const auto deadline = Clock::now() + timeout_;
  Attempt result;
  std::shared_ptr<Input> started;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
      result.error = BASS_ERROR_ABORTED;
      return result;
    }
    // The previous attempt's thread has ended: the buffer is ours alone.
    if (download_) buffer_->reset(kMinimumBuffer);
    download_ = make_input(std::move(request), buffer_, &result.error);
    if (!download_) return result;
    started = download_;
  }
  result.error = started->wait_for_headers(deadline);
  if (result.error == BASS_OK) result.kind = sniff_body(deadline, &result.error);
  if (result.error == BASS_OK) {
    if (result.kind == BodyKind::NotPlaylist) {
      result.error = playback_.identify_format(deadline);
    } else {
      result.error = read_playlist(deadline, started->known_length(), &result);
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) result.error = BASS_ERROR_ABORTED;
  }
  if (result.error == BASS_OK && result.kind == BodyKind::NotPlaylist) {
    started->release();
    return result;
  }
  // Not the stream: its held calls go, and so does its thread, which never
  // calls back while it holds and so never waits for the caller.
  started->cancel();
  if (started->released_by_itself()) {
    result.final = true;
    return result;
  }
  started->join();
  return result;
}

BodyKind Stream::sniff_body(Clock::time_point deadline, int* error) {
  unsigned char start[kPlaylistSniffBytes];
  for (;;) {
    // Whether the download has ended is asked first: then the peek sees
    // everything it wrote.
    const BodyEnd end = buffer_->finished() ? BodyEnd::Complete : BodyEnd::MayFollow;
    size_t got = buffer_->peek(start, sizeof start);
    BodyKind kind = sniff_playlist(
        std::string_view(reinterpret_cast<const char*>(start), got), end);
    if (kind != BodyKind::Undecided) return kind;
    if (buffer_->cancelled()) {
      *error = BASS_ERROR_ABORTED;
      return kind;
    }
    if (Clock::now() >= deadline) {
      *error = BASS_ERROR_TIMEOUT;
      return kind;
    }
    buffer_->wait_for_more(got, deadline);
  }
}

int Stream::read_playlist(Clock::time_point deadline, int64_t known_length,
                          Attempt* attempt) {
  if (known_length > static_cast<int64_t>(kMaxPlaylistBytes)) return BASS_ERROR_FORMAT;
  std::string body;
  unsigned char chunk[4096];
  for (;;) {
    size_t got = buffer_->read_wait_until(chunk, sizeof chunk, deadline);
    if (got > 0) {
      if (body.size() + got > kMaxPlaylistBytes) return BASS_ERROR_FORMAT;
      body.append(reinterpret_cast<const char*>(chunk), got);
      // HLS is refused as soon as a tag shows it, not when its body ends.
      if (attempt->kind == BodyKind::M3u && is_hls(body)) return BASS_ERROR_FORMAT;
      continue;
    }
    if (buffer_->cancelled()) return BASS_ERROR_ABORTED;
    if (buffer_->drained()) {
      if (buffer_->error() != BASS_OK) return buffer_->error();
      break;
    }
    if (Clock::now() >= deadline) return BASS_ERROR_TIMEOUT;
  }
  attempt->entries = playlist_entries(body, attempt->kind);
  return BASS_OK;
}

void Stream::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  buffer_->cancel();
  playback_.cancel();
  if (download_) download_->cancel();
}

int Stream::play_if_live(const std::function<int()>& play) {
  std::lock_guard lock(play_mutex_);
  return freed_ ? BASS_ERROR_HANDLE : play();
}

void Stream::mark_freed() {
  std::lock_guard lock(play_mutex_);
  freed_ = true;
}

void Stream::close_connection() {
  if (std::shared_ptr<Input> started = download()) {
    started->close_connection();
  }
}

void Stream::join() {
  playback_.join();
  if (std::shared_ptr<Input> started = download()) started->join();
}

bool Stream::finished() const {
  std::shared_ptr<Input> started = download();
  return playback_.finished() && (!started || started->finished());
}

std::shared_ptr<Input> Stream::download() const {
  std::lock_guard lock(mutex_);
  return download_;
}

QWORD Stream::file_position(DWORD mode, int* error) const {
  std::shared_ptr<Input> download = this->download();
  int64_t known = download ? download->known_length() : -1;
  *error = BASS_OK;
  switch (mode) {
    case BASS_FILEPOS_END:
      if (known >= 0) return static_cast<QWORD>(offset_) + known;
      return static_cast<QWORD>(buffer_->capacity());
    case BASS_FILEPOS_BUFFER:
      if (known >= 0) {
        return static_cast<QWORD>(offset_ + buffer_->total_written());
      }
      return static_cast<QWORD>(buffer_->fill());
    case BASS_FILEPOS_CONNECTED:
      return download && download->connected() ? 1 : 0;
    default:
      *error = BASS_ERROR_OPTION;
      return QW_ERROR;
  }
}

}  // namespace tolvera::audio
