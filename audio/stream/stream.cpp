// SPDX-License-Identifier: GPL-3.0-or-later
#include "stream/stream.h"

#include <algorithm>
#include <new>

#include "stream/opener.h"

namespace tolvera::audio {
namespace {

// A stream of unknown length holds at least kOpeningBuffer. Once the
// bitrate is known, it holds this many seconds of audio together with what
// the decode thread holds decoded ahead: room for a station's burst to a
// new listener (64 KiB with icecast's defaults, 4 s at 128 kbit/s) and for
// what playback needs (Playback::kNeededSeconds) at any bitrate.
constexpr size_t kBufferSeconds = 5;
// A bitrate to count a live stream's buffered audio in when the format
// names none.
constexpr int kAssumedKbps = 128;

}  // namespace

Stream::Stream(HSTREAM handle, AutoFree auto_free, PcmFormat output,
               std::function<void()> on_finished)
    : handle_(handle),
      auto_free_(auto_free),
      on_finished_(std::move(on_finished)),
      buffer_(std::make_shared<DownloadBuffer>(kOpeningBuffer)),
      input_(buffer_),
      playback_(buffer_, output),
      output_rate_(output.rate) {}

Stream::~Stream() {
  cancel();
  join();
}

int Stream::open(DownloadRequest request) {
  offset_ = request.offset;
  const std::chrono::milliseconds timeout = request.settings.timeout();
  request.on_finished = on_finished_;
  request.on_reconnect_change = [this] {
    reconnect_changes_.fetch_add(1);
    if (event_signal_) event_signal_();
  };
  // A live stream's connections are spliced by the units of its format.
  request.formats = decoder_plugins();
  request.station_text = station_text_;
  playback_.set_on_event(event_signal_);
  int error = BASS_OK;
  try {
    Opener opener(input_, buffer_);
    error = opener.open(request, [this](IdentifiedFormat format) {
      return playback_.adopt(std::move(format));
    });
  } catch (const std::bad_alloc&) {
    // The caller cancels the stream, which discards a held input.
    return BASS_ERROR_MEM;
  }
  if (error != BASS_OK) return error;
  std::shared_ptr<Input> started = input_.get();
  if (started->known_length() < 0) {
    size_t per_second = static_cast<size_t>(playback_.bitrate_kbps()) * 125;
    size_t decoded_ahead = static_cast<size_t>(
        static_cast<double>(per_second) * Playback::kDecodedAheadSeconds);
    size_t wanted = per_second * kBufferSeconds;
    buffer_->set_capacity(std::max(kOpeningBuffer, wanted - std::min(wanted, decoded_ahead)));
    live_byte_rate_ = 125.0 * (playback_.bitrate_kbps() > 0 ? playback_.bitrate_kbps() : kAssumedKbps);
    // Wake the input for about a second of data at a time rather than for
    // every packet.
    started->set_read_batch(std::clamp<size_t>(per_second, 1, kOpeningBuffer));
  }
  auto on_broken = [this] { close_connection(); };
  if (!playback_.start_decoding(timeout, on_broken, on_finished_)) {
    // A cancel (BASS_Free, maybe from the stream's own callback once its
    // held calls were released) keeps the decode thread from starting.
    return input_.cancelled() ? BASS_ERROR_ABORTED : BASS_ERROR_MEM;
  }
  return BASS_OK;
}

void Stream::cancel() {
  input_.cancel();
  playback_.cancel();
}

int Stream::play_if_live(const StartPlaying& start, const std::function<int()>& wait) {
  Output::DeviceWait device_wait = Output::DeviceWait::None;
  {
    std::lock_guard lock(play_mutex_);
    if (freed_) return BASS_ERROR_HANDLE;
    int started = start(&device_wait);
    if (started != BASS_OK || device_wait == Output::DeviceWait::None) return started;
  }
  int waited = wait();
  std::lock_guard lock(play_mutex_);
  return waited != BASS_OK && freed_ ? BASS_ERROR_HANDLE : waited;
}

int Stream::change_if_live(const std::function<int()>& change) {
  std::lock_guard lock(play_mutex_);
  if (freed_) return BASS_ERROR_HANDLE;
  return change();
}

void Stream::mark_freed() {
  std::lock_guard lock(play_mutex_);
  freed_ = true;
}

NowPlaying::Progress Stream::advance_heard(std::optional<uint64_t> heard) {
  return now_playing_.advance(
      [this] { return playback_.take_events_up_to(UINT64_MAX); },
      [this](uint64_t frames) { return playback_.take_unit_byte_before(frames); }, heard);
}

void Stream::begin_time_shift(size_t time_shift_bytes) {
  if (unshifted_capacity_ != 0) return;
  unshifted_capacity_ = buffer_->capacity();
  buffer_->set_capacity(std::max(unshifted_capacity_, time_shift_bytes));
}

void Stream::end_time_shift() {
  if (unshifted_capacity_ == 0) return;
  buffer_->set_capacity(unshifted_capacity_);
  unshifted_capacity_ = 0;
}

void Stream::stop() {
  close_connection();
  playback_.cancel();
}

void Stream::close_connection() {
  if (std::shared_ptr<Input> started = input_.get()) started->close_connection();
}

void Stream::join() {
  playback_.join();
  if (std::shared_ptr<Input> started = input_.get()) started->join();
}

QWORD Stream::needed_bytes() const {
  if (live_byte_rate_ == 0) return static_cast<QWORD>(buffer_->capacity());  // still opening
  return static_cast<QWORD>(Playback::kNeededSeconds * live_byte_rate_);
}

int Stream::reconnect_attempt() const {
  std::shared_ptr<Input> input = input_.get();
  return input ? input->reconnect_attempt() : 0;
}

bool Stream::finished() const {
  std::shared_ptr<Input> started = input_.get();
  return playback_.finished() && (!started || started->finished());
}

QWORD Stream::file_position(DWORD mode, int* error) const {
  std::shared_ptr<Input> input = input_.get();
  int64_t known = input ? input->known_length() : -1;
  *error = BASS_OK;
  switch (mode) {
    case BASS_FILEPOS_END:
      if (known >= 0) return static_cast<QWORD>(offset_) + known;
      return needed_bytes();
    case BASS_FILEPOS_BUFFER: {
      if (known >= 0) {
        return static_cast<QWORD>(offset_ + buffer_->total_written());
      }
      // Playing and not waiting: playback has what it needs, however far
      // the download's batches take what is ahead below it meanwhile.
      if (transport() == Transport::Playing && !starved() && !ended()) return needed_bytes();
      // Downloaded and decoded ahead, in the stream's bytes; short of all
      // of it while the output still waits for the decoding.
      const double ahead = static_cast<double>(buffer_->fill()) +
                           playback_.decoded_ahead_seconds() * live_byte_rate_;
      const QWORD needed = needed_bytes();
      return std::min(starved() ? needed - 1 : needed, static_cast<QWORD>(ahead));
    }
    case BASS_FILEPOS_CONNECTED:
      return input && input->connected() ? 1 : 0;
    default:
      *error = BASS_ERROR_OPTION;
      return QW_ERROR;
  }
}

}  // namespace tolvera::audio
