#include "stream.h"

#include <algorithm>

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
}  // namespace

Stream::Stream(HSTREAM handle, AutoFree auto_free, OutputFormat output,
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
  const auto timeout = std::chrono::milliseconds(
      std::min(request.settings.timeout_ms, kMaxTimeoutMs));
  // Everything up to the first identified frame counts against one
  // timeout, however slowly the server trickles its headers or its bytes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  request.on_finished = on_finished_;
  int error = BASS_OK;
  std::shared_ptr<HttpDownload> started;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return BASS_ERROR_ABORTED;
    download_ = HttpDownload::start(std::move(request), buffer_, &error);
    if (!download_) return error;
    started = download_;
  }
  error = started->wait_for_headers(deadline);
  if (error == BASS_OK) error = playback_.identify_format(deadline);
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return BASS_ERROR_ABORTED;
  }
  if (error != BASS_OK) return error;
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
    return BASS_ERROR_MEM;
  }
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
  if (std::shared_ptr<HttpDownload> started = download()) {
    started->close_connection();
  }
}

void Stream::join() {
  playback_.join();
  if (std::shared_ptr<HttpDownload> started = download()) started->join();
}

bool Stream::finished() const {
  std::shared_ptr<HttpDownload> started = download();
  return playback_.finished() && (!started || started->finished());
}

std::shared_ptr<HttpDownload> Stream::download() const {
  std::lock_guard lock(mutex_);
  return download_;
}

QWORD Stream::file_position(DWORD mode, int* error) const {
  std::shared_ptr<HttpDownload> download = this->download();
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
