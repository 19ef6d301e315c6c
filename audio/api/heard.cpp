#include "api/heard.h"

#include <optional>

#include "api/registry.h"

namespace tolvera::audio {

std::vector<PcmEvent> take_heard_events(HSTREAM handle, int* error) {
  std::shared_ptr<Output> output;
  std::shared_ptr<Stream> stream = registry().find(handle, error, &output);
  if (!stream || !output) return {};
  const std::optional<uint64_t> heard = output->heard_frame(stream.get());
  // heard counts the frames heard: frames 0 to heard - 1 have reached the
  // listener, and an event takes effect with the frame it is keyed to.
  if (!heard || *heard == 0) return {};
  return stream->take_events_up_to(*heard - 1);
}

}  // namespace tolvera::audio
