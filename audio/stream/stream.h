// SPDX-License-Identifier: GPL-3.0-or-later
// One network stream: the input it is fed by, its download buffer, its
// decoding pipeline, and its place among the mixer's inputs.
//
// open() runs on the creating thread and blocks until the format is known
// (see stream/opener.h for how the address is resolved, sniffed and
// identified), then starts the decode thread. cancel() may come from any
// thread, never waits, and makes open() return promptly; no download
// callback starts after it returns. join() then waits until the stream's
// threads (input and decode) have ended; it must not be called from inside
// a download callback, where finished() tells a housekeeper when joining no
// longer waits. The mixer calls mix_into() on the audio thread.
//
// Transport: a stream is Idle until it first plays, then Playing, Paused
// or Stopped. The state changes only inside play_if_live(), so that the
// entry points change it in one order with the output they act on and
// with a free; it may be read from anywhere. While paused, the download
// goes on into a buffer of time_shift_bytes (begin_time_shift()), and
// once it plays again the buffer goes back to its size, so the input
// waits until what was kept has played down to it.
#ifndef TOLVERA_AUDIO_STREAM_H
#define TOLVERA_AUDIO_STREAM_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "bass.h"
#include "input/input.h"
#include "output/mixer.h"
#include "output/output.h"
#include "output/sink.h"
#include "stream/current_input.h"
#include "input/download_buffer.h"
#include "stream/now_playing.h"
#include "stream/playback.h"
#include "tags/station_text.h"

namespace tolvera::audio {

enum class AutoFree { No, Yes };

enum class Transport { Idle, Playing, Paused, Stopped };

// How much a paused stream keeps downloading: about 70 minutes at
// 64 kbit/s and 14 at 320.
inline constexpr size_t kTimeShiftBytes = 32 * 1024 * 1024;

class Stream final : public MixerInput {
 public:
  // on_finished runs on each of the stream's threads as its last work.
  Stream(HSTREAM handle, AutoFree auto_free, PcmFormat output,
         std::function<void()> on_finished);
  ~Stream() override;

  // Returns BASS_OK once the response has arrived and the first frames
  // identified the format, otherwise the error.
  int open(DownloadRequest request);
  void cancel();
  void join();
  bool finished() const;

  // Starting playback and freeing are serialised, so that a stream freed on
  // one thread is never started again on another: start runs only while
  // the stream has not been marked freed, and gives start's result or
  // BASS_ERROR_HANDLE. When start says the device is not there yet, wait
  // (which waits for it) runs after, outside that serialisation, so that a
  // free is not held up by it: the freeing thread then stops the stream in
  // the output, which ends the wait, and the result is BASS_ERROR_HANDLE.
  using StartPlaying = std::function<int(Output::DeviceWait*)>;
  int play_if_live(const StartPlaying& start, const std::function<int()>& wait);
  // A change of transport that never waits for the device (pause, stop),
  // serialised with starting and freeing in the same way.
  int change_if_live(const std::function<int()>& change);
  void mark_freed();

  HSTREAM handle() const { return handle_; }
  bool auto_free() const { return auto_free_ == AutoFree::Yes; }
  bool ended() const { return playback_.ended(); }
  // The volume the stream plays at; the output applies it.
  void set_volume(float volume) { volume_.store(volume); }
  float volume() const { return volume_.load(); }
  // Returns the position, or QW_ERROR with *error set. For a body without
  // a known length, BASS_FILEPOS_END is what playback needs buffered
  // (Playback::kNeededSeconds at the stream's bitrate) and
  // BASS_FILEPOS_BUFFER how much of that is downloaded or decoded ahead
  // (all of it while playback runs and does not wait), so that the two say
  // when playback runs steadily.
  QWORD file_position(DWORD mode, int* error) const;
  size_t download_fill() const { return buffer_->fill(); }

  MixState mix_into(float* out, size_t frames, float gain,
                    size_t* mixed) override {
    return playback_.mix_into(out, frames, gain, mixed);
  }
  size_t ready_frames() const override { return playback_.ready_frames(); }
  bool ready(size_t frames) const override { return playback_.ready(frames); }
  void ran_dry() override { playback_.ran_dry(); }
  // Events in the decoded audio, by output frame; see stream/playback.h.
  uint64_t frames_taken() const { return playback_.frames_taken(); }
  std::vector<PcmEvent> take_events_up_to(uint64_t frame) {
    return playback_.take_events_up_to(frame);
  }
  // The station's texts, and how to decode the tags it sends
  // (TagEncoding::AsSent).
  const std::shared_ptr<StationText>& station_text() const { return station_text_; }

  // Runs on the decode thread whenever an event has been decoded; set
  // before open().
  void set_event_signal(std::function<void()> signal) { event_signal_ = std::move(signal); }
  // What the listener hears now (stream/now_playing.h), brought up to date
  // with heard, the frames the output says have been heard, if it says.
  NowPlaying::Progress advance_heard(std::optional<uint64_t> heard);
  const NowPlaying& now_playing() const { return now_playing_; }
  std::vector<PcmEvent> take_heard_events() { return now_playing_.take_heard_events(); }
  // The output's rate, at which frames are counted and heard.
  int output_rate() const { return output_rate_; }

  // Inside play_if_live() only.
  void set_transport(Transport transport) { transport_.store(transport); }
  Transport transport() const { return transport_.load(); }
  // Pause: the download may go on into time_shift_bytes. Play again: the
  // buffer's own size again.
  void begin_time_shift(size_t time_shift_bytes);
  void end_time_shift();
  // Ends the download as if its connection had broken (the download
  // callback gets its final call) and the decoding; never waits.
  void stop();
  // Playing, but the output waits until playback has what it needs:
  // before the first sound, and after the decoded audio ran out before the
  // end (rebuffering). needed_percent() says how far it is, 100 when it
  // does not wait.
  bool starved() const { return playback_.starved(); }
  uint32_t needed_percent() const { return playback_.needed_percent(); }
  // The input's reconnect_attempt() (input/input.h).
  int reconnect_attempt() const;
  // Counts each change of starved(), of needed_percent() while starved, and
  // of reconnect_attempt(); the event signal runs after each.
  uint64_t wait_changes() const { return playback_.wait_changes() + reconnect_changes_.load(); }

 private:
  // Undecodable data: the connection is closed as a broken one.
  void close_connection();
  QWORD needed_bytes() const;

  const HSTREAM handle_;
  const AutoFree auto_free_;
  const std::function<void()> on_finished_;
  uint64_t offset_ = 0;
  // A body without a known length: its bytes per second, set by open().
  double live_byte_rate_ = 0;
  std::atomic<uint64_t> reconnect_changes_{0};
  std::shared_ptr<DownloadBuffer> buffer_;
  CurrentInput input_;
  Playback playback_;
  std::atomic<float> volume_{1.0f};
  const std::shared_ptr<StationText> station_text_ = std::make_shared<StationText>();
  std::mutex play_mutex_;  // held while starting playback
  bool freed_ = false;
  const int output_rate_;
  std::function<void()> event_signal_;
  NowPlaying now_playing_{station_text_};
  std::atomic<Transport> transport_{Transport::Idle};
  // The buffer's size before a pause made room for the time shift; 0 when
  // not shifting. Inside play_if_live() only.
  size_t unshifted_capacity_ = 0;
};

}  // namespace tolvera::audio

#endif
