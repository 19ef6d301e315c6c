// SPDX-License-Identifier: GPL-3.0-or-later
// A stream's decoding pipeline: download buffer -> framer -> decoder ->
// converter -> decoded audio, and from there to the output.
//
// Threads:
// - adopt() runs once on the opening thread, with the framer and decoder
//   that identified the format (stream/opener.h).
// - start_decoding() then hands the framer and decoder to a decode thread
//   of the playback's own. It decodes ahead into a bounded ring of decoded
//   audio, a second at a time, and sleeps while the ring is full. Junk in
//   the stream is searched through no faster than the stream plays; past
//   a bounded amount (or the network timeout's worth) the input counts as
//   broken and on_broken is called, so that the owner can close the
//   connection.
// - mix_into() runs on the output's audio thread. It only copies decoded
//   audio out of the ring: it never decodes, allocates, locks or waits, and
//   never touches the events; about once a second it wakes the decode
//   thread through an atomic (a futex wake, no lock).
//   It also keeps the output from chopping: before the first sound, and
//   again whenever the output ran dry before the end (ran_dry(): what the
//   output held of the stream, a sound server's seconds or a device's
//   period, has been heard and the ring was empty), it gives the output
//   nothing until kNeededSeconds are decoded (or everything is), so that
//   a station trickling below its rate plays in long stretches with a
//   wait between them rather than in scraps. The decode thread tells the
//   stream's owner (on_event) when such a wait begins, moves on by a
//   percent, or ends; the audio thread only flips an atomic and wakes the
//   decode thread through the same futex.
//   A reconnection may bring another format: the download buffer says
//   where its body begins (input/download_buffer.h). The decode thread
//   decodes the old body to its last unit, then identifies the new one as
//   the opener does (identify_format(), within the stall limit) and goes
//   on with its framer and decoder; the converter is flushed and set up
//   for the new format, and a format event marks the switch. A body that
//   cannot be identified ends the input as broken data does.
// cancel() may come from any thread and ends the decode thread promptly;
// join(), only after cancel(), waits for it and must not be called from it.
//
// Events in the audio (pcm/pcm_event.h): the decode thread numbers the
// stream's output frames from 0, the first written into the ring, and keys
// each event to the frame at which the first sample decoded after it comes
// out of the converter: the source's format at frame 0 and at each change,
// and each tag the decoder reports. They wait in a store of their own, which
// the audio thread never touches; any other thread asks for them by frame,
// comparing with frames_taken() or with what the output says it has played.
// A tag's byte (StreamTag::byte) says where in the body its song begins:
// a tag the input found out of band (an ICY title, keyed in the download
// buffer to the byte where it came) is keyed to the first frame decoded
// from the first unit that starts at or after that byte, and takes that
// unit's start as its byte; a tag the decoder reports (an Ogg link's
// comments) takes the start of its link's first header unit.
// Besides the events, each unit of audio the decode thread feeds (not a
// header unit) leaves a checkpoint of its body byte at the frame where its
// audio begins, the same way (pcm/unit_trail.h): the byte heard at any
// moment. The units the opener fed while identifying the format all come
// before any audio, so each of those is keyed instead to where the next
// piece of audio the decoder gives begins.
#ifndef TOLVERA_AUDIO_PLAYBACK_H
#define TOLVERA_AUDIO_PLAYBACK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pcm/converter.h"
#include "decoder/decoder.h"
#include "input/download_buffer.h"
#include "stream/identified_format.h"
#include "output/mixer.h"
#include "output/sink.h"
#include "pcm/pcm_event.h"
#include "pcm/pcm_event_queue.h"
#include "pcm/pcm_ring.h"
#include "pcm/unit_trail.h"

namespace tolvera::audio {

class Playback {
 public:
  using Clock = std::chrono::steady_clock;

  // Decoded audio held ahead of the output, in seconds. It is taken out of
  // the download buffer, so the stream sizes that buffer with it in mind.
  static constexpr double kDecodedAheadSeconds = 2.5;
  // What playback needs decoded ahead to be heard steadily: the output
  // waits for this much before the first sound and after running dry.
  // Within the ring, so the ring reaches it whenever the download brings
  // that much.
  static constexpr double kNeededSeconds = 2.0;

  Playback(std::shared_ptr<DownloadBuffer> buffer, PcmFormat output);
  ~Playback();
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Takes the framer and decoder that identified the format, and sets the
  // converter up for it. Returns BASS_OK or BASS_ERROR_MEM.
  int adopt(IdentifiedFormat format);
  // What adopt() took; the decode thread changes them at a format switch,
  // so other threads read them only before start_decoding().
  const DecoderPlugin* plugin() const { return plugin_; }
  PcmFormat source_format() const { return source_format_; }
  int bitrate_kbps() const { return bitrate_kbps_; }

  // Starts the decode thread. stall_limit: how long junk may be searched
  // through before the input counts as broken. on_broken runs on the decode
  // thread, and on_finished as the last thing it does. False when the
  // thread cannot be started.
  bool start_decoding(std::chrono::milliseconds stall_limit,
                      std::function<void()> on_broken,
                      std::function<void()> on_finished);
  // Called on the decode thread after each event is added, before
  // start_decoding(); it must not wait for long (it wakes a reader).
  void set_on_event(std::function<void()> on_event) { on_event_ = std::move(on_event); }
  // True while the output waits for the decoded audio to reach
  // kNeededSeconds: before the first sound, or after it ran out before the
  // end (rebuffering), while the download goes on. Once it has, the
  // output's next look plays it; once the download has ended, what is left
  // to wait for is decoding, which the listener does not wait for long.
  bool starved() const {
    return waiting_.load() && !decoded_all_.load() && ring_.fill() < needed_samples_ &&
           !buffer_->finished();
  }
  // While starved, how much of kNeededSeconds is decoded, 0 to 99; else 100.
  uint32_t needed_percent() const;
  // Seconds of audio decoded ahead of the output.
  double decoded_ahead_seconds() const;
  // Counts each change of starved() and of needed_percent() while starved;
  // on_event runs after each.
  uint64_t wait_changes() const { return wait_changes_.load(); }
  void cancel();
  void join();
  // True once the decode thread has ended, or when it never started.
  bool finished() const;

  // Output thread only; see MixerInput.
  MixState mix_into(float* out, size_t frames, float gain, size_t* mixed);
  bool ended() const { return ended_.load(); }
  // Frames the output may take now: none while it waits for
  // kNeededSeconds.
  size_t ready_frames() const;
  // Output thread: the output ran out of this stream's audio (MixerInput).
  // Unless all is decoded, it gets nothing more until kNeededSeconds are.
  void ran_dry();
  // True when at least frames frames of decoded audio are ready, or when
  // everything has been decoded.
  bool ready(size_t frames) const;

  // Any thread. Frames the output has taken from the ring so far.
  uint64_t frames_taken() const { return ring_.taken() / channels_; }
  // Any thread but the audio thread. The events keyed at or before frame,
  // in order, each given once. Every event at or before a frame is there
  // by the time the output has taken that frame (frames_taken() > frame);
  // before, one the decode thread has not reached yet may be missing.
  std::vector<PcmEvent> take_events_up_to(uint64_t frame) {
    return events_.take_up_to(frame);
  }
  // Any thread but the audio thread. The body byte of the last unit of
  // audio keyed before frame, if one has been passed since the last call;
  // the same holds as for the events.
  std::optional<uint64_t> take_unit_byte_before(uint64_t frame) {
    return unit_trail_.take_before(frame);
  }

 private:
  void run();
  // One step of decoding; false when the input is done or cancelled.
  bool decode_step();
  bool feed_from_network();
  // Waits until searching through junk is back within the stream's pace;
  // false when cancelled.
  bool pace_junk();
  void end_of_input();
  // The old body has been decoded to its end: identifies the new one and
  // takes up its framer and decoder. False when cancelled.
  bool take_up_new_body();
  // Keys what happened to the next sample the converter gets.
  void add_event(std::variant<StreamTag, PcmFormat> what);
  // Before the unit that starts at start is fed: keys the input's tags
  // that take effect by then to it, notes where a link's headers begin,
  // and where the unit's audio begins.
  void note_unit(uint64_t start, bool header);
  // Takes the opener's units from format, body_start being where its
  // framer's first byte lies in the body.
  void take_opening_units(const IdentifiedFormat& format, uint64_t body_start);
  bool wait_for_room();
  // Decode thread: counts a change of the output's wait, if there was one.
  void note_wait();
  bool cancelled() const { return cancelled_.load(); }

  std::shared_ptr<DownloadBuffer> buffer_;
  const PcmFormat output_;
  const size_t channels_;
  const DecoderPlugin* plugin_ = nullptr;
  std::unique_ptr<Framer> framer_;
  std::unique_ptr<Decoder> decoder_;
  Converter converter_;
  PcmFormat source_format_;
  int bitrate_kbps_ = 0;
  std::vector<unsigned char> input_;
  std::vector<float> scratch_;

  PcmRing ring_;
  const size_t chunk_samples_;
  // The decode thread sleeps on it while the ring is full; the output
  // (when it has made a chunk's room) and cancel() change it and wake it.
  std::atomic<uint32_t> room_signal_{0};
  std::atomic<bool> decoded_all_{false};
  // The output gets nothing until the ring holds needed_samples_: set when
  // the output ran dry, cleared by the audio thread once refilled.
  std::atomic<bool> waiting_{true};
  const size_t needed_samples_;
  std::atomic<uint64_t> wait_changes_{0};
  // Decode thread: the wait as last counted.
  bool noted_waiting_ = true;
  uint32_t noted_percent_ = 0;
  std::atomic<bool> ended_{false};

  // Decode thread.
  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> cancelled_{false};
  std::once_flag joined_;
  std::mutex thread_mutex_;  // orders start_decoding() and join()
  std::chrono::milliseconds stall_limit_{5000};
  std::function<void()> on_broken_;
  std::function<void()> on_finished_;
  std::function<void()> on_event_;
  bool input_done_ = false;
  bool new_body_next_ = false;  // the framer was finished at a new body's start
  PcmFormat decoding_format_;  // the source's format now
  PcmEventQueue events_;
  UnitTrail unit_trail_;
  // The units the opener fed the decoder (IdentifiedFormat::opening_units)
  // whose audio has not come out yet: each is keyed to the frame where the
  // next piece of audio the decoder gives begins, until the decode thread
  // feeds a unit of its own.
  std::vector<uint64_t> opening_units_;
  size_t next_opening_unit_ = 0;
  uint64_t link_start_ = 0;      // where the current link's first header unit began
  // Where the framer's first byte lies in the body: a framer counts its
  // units' starts from its own first byte, and one taken up at a new body
  // began there.
  uint64_t body_start_ = 0;
  bool in_link_headers_ = true;  // the last unit fed was a header unit
  bool searching_ = false;
  Clock::time_point search_started_;
  size_t search_junk_from_ = 0;
  // Wakes a paced wait early when cancelled.
  std::mutex pace_mutex_;
  std::condition_variable pace_changed_;
};

}  // namespace tolvera::audio

#endif
