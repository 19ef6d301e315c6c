// One network stream: its download, buffer and decoding pipeline.
//
// open() runs on the creating thread and blocks until the format is known.
// When the address answers with a playlist (playlist/playlist.h), open() tries
// its entries in order, following nested playlists, until one opens as
// audio; each download, from its start to the first identified frame or to
// the whole playlist, takes at most the network timeout. Every download
// holds its callbacks until open() knows it is the stream (see
// stream/callback_hold.h), so the callback sees only the response that plays;
// one that is not is cancelled and joined at once, which never waits for
// user code. cancel() may come
// from any thread, never waits, and makes open() return promptly; no
// download callback starts after it returns. join() then waits until the
// stream's threads (download and decode) have ended; it must not be called
// from inside a download callback, where finished() tells a housekeeper
// when joining no longer waits. The stream is a mixer input; the mixer
// calls mix_into() on the audio thread.
#ifndef TOLVERA_AUDIO_STREAM_H
#define TOLVERA_AUDIO_STREAM_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bass.h"
#include "stream/download_buffer.h"
#include "output/mixer.h"
#include "playlist/playlist.h"
#include "input/input.h"
#include "output/sink.h"
#include "stream/playback.h"

namespace tolvera::audio {

enum class AutoFree { No, Yes };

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
  // one thread is never started again on another: play runs only while
  // the stream has not been marked freed, and gives play's result or
  // BASS_ERROR_HANDLE.
  int play_if_live(const std::function<int()>& play);
  void mark_freed();

  HSTREAM handle() const { return handle_; }
  bool auto_free() const { return auto_free_ == AutoFree::Yes; }
  bool ended() const { return playback_.ended(); }
  // The volume the stream plays at; the output applies it.
  void set_volume(float volume) { volume_.store(volume); }
  float volume() const { return volume_.load(); }
  // Returns the position, or QW_ERROR with *error set.
  QWORD file_position(DWORD mode, int* error) const;

  MixState mix_into(float* out, size_t frames, float gain,
                    size_t* mixed) override {
    return playback_.mix_into(out, frames, gain, mixed);
  }
  size_t ready_frames() const override { return playback_.ready_frames(); }
  bool ready(size_t frames) const override { return playback_.ready(frames); }

 private:
  // What one download of one address turned out to be.
  struct Attempt {
    int error = BASS_OK;  // with BodyKind::NotPlaylist, BASS_OK: audio
    BodyKind kind = BodyKind::NotPlaylist;
    std::vector<std::string> entries;  // of a playlist
    // The failure ends the open: the download's callback may have run, so
    // no other address may take its place.
    bool final = false;
  };

  // Follows playlists from the first address until one download is audio;
  // BASS_OK once download_ is that download, with its callbacks released.
  int resolve(const DownloadRequest& first);
  // One download, on a clean buffer, with its own deadline.
  Attempt attempt(DownloadRequest request);
  // Peeks at the body's first bytes; *error is set when none can be had.
  BodyKind sniff_body(std::chrono::steady_clock::time_point deadline, int* error);
  // Reads a whole playlist body and takes its entries.
  int read_playlist(std::chrono::steady_clock::time_point deadline,
                    int64_t known_length, Attempt* attempt);
  std::shared_ptr<Input> download() const;
  // Undecodable data: the connection is closed as a broken one.
  void close_connection();

  const HSTREAM handle_;
  const AutoFree auto_free_;
  const std::function<void()> on_finished_;
  uint64_t offset_ = 0;
  std::chrono::milliseconds timeout_{5000};
  std::shared_ptr<DownloadBuffer> buffer_;
  Playback playback_;
  mutable std::mutex mutex_;  // guards download_ and cancelled_
  std::shared_ptr<Input> download_;
  bool cancelled_ = false;
  std::atomic<float> volume_{1.0f};
  std::mutex play_mutex_;  // held while starting playback
  bool freed_ = false;
};

}  // namespace tolvera::audio

#endif
