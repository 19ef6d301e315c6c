#include "stream.h"

#include <algorithm>

namespace tolvera::audio {
namespace {

// A stream of unknown length holds this much while its format is not yet
// known, and at least this much afterwards.
constexpr size_t kMinimumBuffer = 16 * 1024;
// Once the bitrate is known, it holds this many seconds of audio, but no
// more than this many bytes: a station sends a new listener a burst (64 KiB
// with icecast's defaults), and that burst must fill the buffer even at
// 128 kbit/s and with playback already running, or a listener's buffering
// never completes while the station is on the air.
constexpr size_t kBufferSeconds = 5;
constexpr size_t kMaximumBuffer = 48 * 1024;
// How much data may come before the first frame (junk, tags) before the
// stream counts as not being audio.
constexpr size_t kMaxProbeBytes = 1024 * 1024;

}  // namespace

Stream::Stream(HSTREAM handle, AutoFree auto_free, OutputFormat output)
    : handle_(handle),
      auto_free_(auto_free),
      buffer_(std::make_shared<DownloadBuffer>(kMinimumBuffer)),
      playback_(buffer_, output) {}

Stream::~Stream() { stop(); }

int Stream::open(DownloadRequest request) {
  offset_ = request.offset;
  int error = BASS_OK;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return BASS_ERROR_ABORTED;
    download_ = HttpDownload::start(std::move(request), buffer_, &error);
    if (!download_) return error;
  }
  error = download_->wait_for_headers();
  if (error == BASS_OK) error = playback_.identify_format(kMaxProbeBytes);
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return BASS_ERROR_ABORTED;
  }
  if (error != BASS_OK) return error;
  if (download_->known_length() < 0) {
    size_t per_second = static_cast<size_t>(playback_.bitrate_kbps()) * 125;
    buffer_->set_capacity(std::clamp(per_second * kBufferSeconds,
                                     kMinimumBuffer, kMaximumBuffer));
  }
  return BASS_OK;
}

void Stream::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  buffer_->cancel();
  if (download_) download_->cancel();
}

void Stream::stop() {
  cancel();
  if (std::shared_ptr<HttpDownload> started = download()) started->stop();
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
