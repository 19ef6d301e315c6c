/*
 * Pulls encoded bytes from the download buffer through the decoder and the converter, and adds the
 * result, scaled by the volume, to a mix. identify_format() uses the waiting read and stops at the
 * first format reported; the same decoder then carries on in decode_more(). mix_into() drives that
 * later decoding whenever the converter runs short. input_done_ means that nothing more will be
 * decoded, ended_ that the converted audio has run out as well.
 */
#include "playback.h"

#include <algorithm>

#include "bass.h"

namespace tolvera::audio {
namespace {
constexpr size_t kInputChunk = 4096;
constexpr size_t kScratchFrames = 2048;
constexpr size_t kDecodeAheadFrames = 8192;
}  // namespace

Playback::Playback(std::shared_ptr<DownloadBuffer> buffer, OutputFormat output)
    : buffer_(std::move(buffer)),
      output_(output),
      decoder_(Decoder::create()),
      converter_(PcmFormat{output.rate, output.channels}),
      input_(kInputChunk),
      scratch_(kScratchFrames * static_cast<size_t>(output.channels)) {}

int Playback::identify_format(size_t max_probe_bytes) {
  if (!decoder_) return BASS_ERROR_MEM;
  size_t probed = 0;
  for (;;) {
    const float* samples = nullptr;
    size_t frames = 0;
    switch (decoder_->decode(&samples, &frames)) {
      case DecodeStatus::NewFormat:
        source_format_ = decoder_->format();
        bitrate_kbps_ = decoder_->bitrate_kbps();
        if (!converter_.configure(source_format_)) return BASS_ERROR_MEM;
        return BASS_OK;
      case DecodeStatus::Frame:
      case DecodeStatus::NeedMore:
        break;
      case DecodeStatus::Error:
        return BASS_ERROR_FORMAT;
    }
    // Tested only after the decoder has worked through the last bytes fed, so a format found
    // exactly at the limit still counts.
    if (probed >= max_probe_bytes) return BASS_ERROR_FORMAT;
    size_t got = buffer_->read_wait(
        input_.data(), std::min(input_.size(), max_probe_bytes - probed));
    if (got == 0) {
      if (buffer_->cancelled()) return BASS_ERROR_ABORTED;
      int error = buffer_->error();
      return error == BASS_OK ? BASS_ERROR_FORMAT : error;
    }
    probed += got;
    if (!decoder_->feed(input_.data(), got)) return BASS_ERROR_MEM;
  }
}

// Decoder errors and failed allocations come here as well as a normal end, so audio converted
// before them can still be played.
void Playback::end_of_input() {
  input_done_ = true;
  converter_.flush();
}

// True means the converter is worth asking again, though a frame may have yielded nothing yet;
// false means the input is dry or finished.
bool Playback::decode_more() {
  while (!input_done_) {
    const float* samples = nullptr;
    size_t frames = 0;
    switch (decoder_->decode(&samples, &frames)) {
      case DecodeStatus::Frame:
        if (frames == 0) continue;
        if (!converter_.put(samples, frames)) end_of_input();
        return true;
      case DecodeStatus::NewFormat:
        // A live stream may change its rate or channels between frames.
        if (!converter_.configure(decoder_->format())) end_of_input();
        continue;
      case DecodeStatus::NeedMore: {
        size_t got = buffer_->read(input_.data(), input_.size());
        if (got > 0) {
          if (!decoder_->feed(input_.data(), got)) end_of_input();
          continue;
        }
        if (!buffer_->drained()) return false;  // dry: wait for data
        end_of_input();
        return true;
      }
      case DecodeStatus::Error:
        end_of_input();
        return true;
    }
  }
  return false;
}

MixState Playback::mix_into(float* out, size_t frames) {
  if (ended_.load()) return MixState::Ended;
  const float volume = volume_.load();
  const size_t channels = static_cast<size_t>(output_.channels);
  // Decode ahead in batches rather than one frame per callback: the decoder
  // then runs with warm caches a few times a second instead of every time.
  if (converter_.available() < frames) {
    // With 512 frames asked for and fewer ready, this decodes until at least 8704 are ready or
    // decode_more() returns false.
    while (converter_.available() < frames + kDecodeAheadFrames &&
           decode_more()) {
    }
  }
  size_t done = 0;
  while (done < frames) {
    size_t wanted = std::min(frames - done, kScratchFrames);
    size_t got = converter_.get(scratch_.data(), wanted);
    if (got == 0) {
      if (decode_more()) continue;
      break;
    }
    float* target = out + done * channels;
    for (size_t i = 0; i < got * channels; ++i) {
      target[i] += scratch_[i] * volume;
    }
    done += got;
  }
  // A short mix alone is not the end: while input is still open, the state stays Playing and the
  // rest of out is left as it was.
  if (done < frames && input_done_ && converter_.available() == 0) {
    ended_.store(true);
    return MixState::Ended;
  }
  return MixState::Playing;
}

}  // namespace tolvera::audio
