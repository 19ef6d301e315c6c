// SPDX-License-Identifier: GPL-3.0-or-later
// What happens in a stream's decoded audio besides the samples: a tag (the
// song's title and the like, as the stream states it) or a change of the
// source's format. Each event is keyed to a frame in the stream's own
// numbering of its output frames: the first frame written into its ring of
// decoded audio is frame 0, and the output takes them in that order. The
// event takes effect at its frame: the sample there is the first one
// decoded after it.
#ifndef TOLVERA_AUDIO_PCM_PCM_EVENT_H
#define TOLVERA_AUDIO_PCM_PCM_EVENT_H

#include <cstdint>
#include <string>
#include <variant>

#include "pcm/pcm_format.h"

namespace tolvera::audio {

// How a tag's texts are encoded. Ogg's comments are UTF-8; an ICY title
// comes in whatever encoding the station uses and names none, so it
// travels as sent and is decoded when it is shown, by what the stream has
// learnt of its station by then (tags/station_text.h).
enum class TagEncoding { Utf8, AsSent };

// A tag as the stream carries it; a field the stream does not state is
// empty.
struct StreamTag {
  std::string title;
  std::string artist;
  std::string album;
  // The station or stream name, where the format carries one.
  std::string station;
  // An ICY title's StreamUrl.
  std::string stream_url;
  TagEncoding encoding = TagEncoding::Utf8;
  // Where the song begins: the offset, in the body as the download
  // callback receives it (joined across reconnects, without ICY metadata),
  // of the first unit (frame or Ogg page) the tag belongs to.
  uint64_t byte = 0;
  bool operator==(const StreamTag&) const = default;
};

struct PcmEvent {
  uint64_t frame = 0;
  // A tag, or the source's format from this frame on (before conversion
  // to the output's).
  std::variant<StreamTag, PcmFormat> what;
};

}  // namespace tolvera::audio

#endif
