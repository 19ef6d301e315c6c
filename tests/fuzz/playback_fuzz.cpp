// Format identification and decoding on arbitrary bytes, as a download that
// has finished: the input fills a DownloadBuffer, Playback identifies the
// format and is mixed into a scratch buffer until it reports Ended. A
// stream whose download has finished must end: an MPEG frame of at least
// four bytes gives at most 1152 samples, so no input may be mixed for more
// than the bound below.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bass.h"
#include "download_buffer.h"
#include "playback.h"

namespace {

using namespace tolvera::audio;

constexpr size_t kMaxProbeBytes = 1024 * 1024;  // as a stream probes
constexpr size_t kFramesPerCall = 1024;
constexpr OutputFormat kOutput{44100, 2};
// Output frames per input byte: 1152 samples from four bytes at 8 kHz,
// resampled to 44.1 kHz, is under 1600.
constexpr size_t kMaxFramesPerByte = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_shared<DownloadBuffer>(size + 1);
  if (size > 0 && buffer->write(data, size) != WriteResult::Written) {
    std::abort();
  }
  buffer->finish(BASS_OK);
  Playback playback(buffer, kOutput);
  if (playback.identify_format(kMaxProbeBytes) != BASS_OK) return 0;

  std::vector<float> scratch(kFramesPerCall * kOutput.channels);
  const size_t max_calls =
      (size + 1) * kMaxFramesPerByte / kFramesPerCall + kOutput.rate / kFramesPerCall;
  for (size_t call = 0; call < max_calls; ++call) {
    std::fill(scratch.begin(), scratch.end(), 0.0f);
    if (playback.mix_into(scratch.data(), kFramesPerCall) == MixState::Ended) {
      return 0;
    }
  }
  std::abort();  // a finished download that never ends
}
