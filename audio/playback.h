// A stream's decoding pipeline: download buffer -> decoder -> converter.
//
// identify_format() runs once on the opening thread and may wait for data;
// after that, only the audio thread calls mix_into(), which never waits: it
// takes what the buffer holds, and when a live stream runs dry it adds
// nothing (silence) until data comes again.
#ifndef TOLVERA_AUDIO_PLAYBACK_H
#define TOLVERA_AUDIO_PLAYBACK_H

#include <atomic>
#include <memory>
#include <vector>

#include "converter.h"
#include "decoder.h"
#include "download_buffer.h"
#include "mixer.h"
#include "output.h"

namespace tolvera::audio {

class Playback {
 public:
  Playback(std::shared_ptr<DownloadBuffer> buffer, OutputFormat output);

  // Feeds the decoder until the first frames identify the format, reading
  // at most max_probe_bytes. Returns BASS_OK, the download's error when it
  // ended first, BASS_ERROR_FORMAT when the data is not audio,
  // BASS_ERROR_ABORTED when the buffer was cancelled, BASS_ERROR_MEM.
  int identify_format(size_t max_probe_bytes);
  PcmFormat source_format() const { return source_format_; }
  int bitrate_kbps() const { return bitrate_kbps_; }

  void set_volume(float volume) { volume_.store(volume); }
  // Audio thread only.
  MixState mix_into(float* out, size_t frames);
  bool ended() const { return ended_.load(); }

 private:
  bool decode_more();
  void end_of_input();

  std::shared_ptr<DownloadBuffer> buffer_;
  OutputFormat output_;
  std::unique_ptr<Decoder> decoder_;
  Converter converter_;
  PcmFormat source_format_;
  int bitrate_kbps_ = 0;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> ended_{false};
  bool input_done_ = false;
  std::vector<unsigned char> input_;
  std::vector<float> scratch_;
};

}  // namespace tolvera::audio

#endif
