// One network stream: its download, buffer and decoding pipeline.
//
// open() runs on the creating thread and blocks until the format is known.
// cancel() may come from any thread and makes open() return promptly;
// stop() also waits until the download thread has ended (so no callback
// runs after it). The stream is a mixer input; the mixer calls mix_into()
// on the audio thread.
#ifndef TOLVERA_AUDIO_STREAM_H
#define TOLVERA_AUDIO_STREAM_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bass.h"
#include "download_buffer.h"
#include "mixer.h"
#include "network.h"
#include "output.h"
#include "playback.h"

namespace tolvera::audio {

enum class AutoFree { No, Yes };

class Stream final : public MixerInput {
 public:
  Stream(HSTREAM handle, AutoFree auto_free, OutputFormat output);
  ~Stream() override;

  // Returns BASS_OK once the response has arrived and the first frames
  // identified the format, otherwise the error.
  int open(DownloadRequest request);
  void cancel();
  void stop();

  HSTREAM handle() const { return handle_; }
  bool auto_free() const { return auto_free_ == AutoFree::Yes; }
  bool ended() const { return playback_.ended(); }
  void set_volume(float volume) { playback_.set_volume(volume); }
  // Returns the position, or QW_ERROR with *error set.
  QWORD file_position(DWORD mode, int* error) const;

  MixState mix_into(float* out, size_t frames) override {
    return playback_.mix_into(out, frames);
  }

 private:
  std::shared_ptr<HttpDownload> download() const;

  const HSTREAM handle_;
  const AutoFree auto_free_;
  uint64_t offset_ = 0;
  std::shared_ptr<DownloadBuffer> buffer_;
  Playback playback_;
  mutable std::mutex mutex_;  // guards download_ and cancelled_
  std::shared_ptr<HttpDownload> download_;
  bool cancelled_ = false;
};

}  // namespace tolvera::audio

#endif
