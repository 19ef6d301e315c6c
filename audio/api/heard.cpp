// SPDX-License-Identifier: GPL-3.0-or-later
#include "api/heard.h"

#include <optional>

#include "api/registry.h"
#include "api/text_notifier.h"

namespace tolvera::audio {

NowPlaying::Progress bring_up_to_date(Stream& stream, const Output* output) {
  std::optional<uint64_t> heard;
  if (output != nullptr) heard = output->heard_frame(&stream);
  // The output forgets a stream that has played out; it has been heard to
  // its end.
  if (!heard && stream.ended()) heard = stream.frames_taken();
  NowPlaying::Progress progress = stream.advance_heard(heard);
  // Found here first: the callback need not wait for the notifier's next
  // look.
  if (progress.changed) text_notifier().wake();
  return progress;
}

std::vector<PcmEvent> take_heard_events(HSTREAM handle, int* error) {
  std::shared_ptr<Output> output;
  std::shared_ptr<Stream> stream = registry().find(handle, error, &output);
  if (!stream) return {};
  bring_up_to_date(*stream, output.get());
  return stream->take_heard_events();
}

}  // namespace tolvera::audio
