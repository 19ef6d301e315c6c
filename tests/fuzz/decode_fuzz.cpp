// SPDX-License-Identifier: GPL-3.0-or-later
// Format identification and decoding on arbitrary bytes. The first byte
// sets how many bytes each push hands the framers (as the network would
// cut them); the rest is the stream. For every decoder plugin, the framer
// cuts the bytes into units and the decoder decodes each one (reading every
// tag it reports), until the framer ends; then the whole stream is
// identified as opening does, across all plugins, from a finished download. Neither may hang, and a framer may
// never ask for more once it has been told that the input has ended.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "bass.h"
#include "decoder/decoder.h"
#include "input/download_buffer.h"
#include "stream/playback.h"
#include "stream/opener.h"

namespace {

using namespace tolvera::audio;

void decode_with(const DecoderPlugin& plugin, const uint8_t* data, size_t size,
                 size_t piece) {
  std::unique_ptr<Framer> framer = plugin.make_framer();
  std::unique_ptr<Decoder> decoder = plugin.make_decoder();
  if (!framer || !decoder) std::abort();
  size_t at = 0;
  bool finished = false;
  volatile float sink = 0;
  for (size_t step = 0;; ++step) {
    if (step > 10 * size + 1000) std::abort();  // no progress
    FrameResult result = framer->next();
    if (result == FrameResult::End || result == FrameResult::Broken) return;
    if (result == FrameResult::NeedMore) {
      if (at < size) {
        size_t count = std::min(piece, size - at);
        if (!framer->push(data + at, count)) std::abort();
        at += count;
      } else if (!finished) {
        framer->finish();
        finished = true;
      } else {
        std::abort();  // more asked for after the end
      }
      continue;
    }
    const auto& unit = framer->unit();
    if (unit.empty()) std::abort();
    if (!decoder->feed(unit.data(), unit.size())) std::abort();
    for (;;) {
      const float* samples = nullptr;
      size_t frames = 0;
      DecodeStatus status = decoder->decode(&samples, &frames);
      if (status == DecodeStatus::NeedMore) break;
      if (status == DecodeStatus::Error) return;
      if (status == DecodeStatus::NewTag) {
        const StreamTag tag = decoder->tag();
        sink = sink + static_cast<float>(tag.title.size() + tag.artist.size() +
                                         tag.album.size() + tag.station.size());
      }
      if (status == DecodeStatus::Frame) {
        size_t count = frames * static_cast<size_t>(decoder->format().channels);
        for (size_t i = 0; i < count; ++i) sink = sink + samples[i];
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = static_cast<size_t>(data[0]) * 16 + 1;
  ++data;
  --size;
  for (const DecoderPlugin* plugin : decoder_plugins()) {
    decode_with(*plugin, data, size, piece);
  }

  auto buffer = std::make_shared<DownloadBuffer>(size + 1);
  if (size > 0 && buffer->write(data, size) != WriteResult::Written) std::abort();
  buffer->finish(BASS_OK);
  Playback playback(buffer, PcmFormat{44100, 2});
  // The download has finished, so identification never waits; the
  // deadline only guards against a hang.
  IdentifiedFormat format;
  if (identify_format(*buffer, {}, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                      &format) == BASS_OK) {
    playback.adopt(std::move(format));
  }
  return 0;
}
