// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/hls_playlist.h"

#include <algorithm>
#include <charconv>

#include "bass.h"
#include "playlist/text.h"

namespace tolvera::audio {
namespace {

using namespace playlist_text;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// The value after "TAG:" when line is that tag, else nullopt. Tags are
// case-sensitive (RFC 8216 4.1).
std::optional<std::string_view> tag_value(std::string_view line, std::string_view tag) {
  // A line shorter than the tag compares unequal here. Asked for "#EXT-X-MEDIA", the line
  // "#EXT-X-MEDIA-SEQUENCE:5" leaves "-SEQUENCE:5", which does not begin with a colon and so is no
  // match; parse_tag can therefore test its tags in any order.
  if (line.substr(0, tag.size()) != tag) return std::nullopt;
  std::string_view rest = line.substr(tag.size());
  // A bare tag has an empty value rather than none, which is how "#EXTM3U" and "#EXT-X-ENDLIST"
  // are recognised.
  if (rest.empty()) return rest;
  if (rest.front() != ':') return std::nullopt;  // a longer tag's name
  return rest.substr(1);
}

// The number must fill the whole text: a space, a sign, a trailing letter or a value beyond 64
// bits makes it false. On false *value may already hold the leading digits ("12a" leaves 12), so
// callers must not use it.
bool parse_integer(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_decimal(std::string_view text, double* value) {
  if (text.empty()) return false;
  // The fixed format takes no exponent, so "1e3" stops at the "e" and is refused by the end check
  // below.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value,
                                      std::chars_format::fixed);
  return error == std::errc() && end == text.data() + text.size() && *value >= 0;
}

// The first of several attributes with the same name wins. The pointer is into the list, so it is
// good only while the caller keeps that list alive and unchanged.
const std::string* find_attribute(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return &value;
  }
  return nullptr;
}

// "LENGTH[@OFFSET]"; without an offset the range follows the previous one
// of the same resource.
bool parse_byte_range(std::string_view text, std::optional<HlsByteRange> previous,
                      HlsByteRange* range) {
  // Without an "@", at is npos and the substr below takes the whole text as the length. "1000@500"
  // gives length 1000 at offset 500; a following "200" then starts at 500 + 1000 = 1500.
  size_t at = text.find('@');
  if (!parse_integer(text.substr(0, at), &range->length)) return false;
  if (at != std::string_view::npos) return parse_integer(text.substr(at + 1), &range->offset);
  // The first range of a playlist has nothing to follow, so it must name its offset.
  if (!previous) return false;
  range->offset = previous->offset + previous->length;
  return true;
}

bool parse_iv(std::string_view text, std::array<uint8_t, 16>* iv) {
  // "0x" and 32 hexadecimal digits make 34 characters; a shorter number is refused, not padded
  // with zeros.
  if (text.size() != 34 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    // Byte i is the two digits at 2 + 2i and 3 + 2i, so byte 15 ends with the text's last
    // character. The end check refuses a pair such as "1g", of which only the first digit would be
    // read.
    auto [end, error] = std::from_chars(text.data() + 2 + 2 * i, text.data() + 4 + 2 * i,
                                        value, 16);
    if (error != std::errc() || end != text.data() + 4 + 2 * i) return false;
    (*iv)[i] = static_cast<uint8_t>(value);
  }
  return true;
}

bool parse_key(std::string_view value, HlsKey* key) {
  std::optional<Attributes> attributes = parse_attribute_list(value);
  if (!attributes) return false;
  const std::string* method = find_attribute(*attributes, "METHOD");
  if (method == nullptr) return false;
  *key = HlsKey{};
  // The key has just been reset, so METHOD=NONE ends the encryption for the segments that follow,
  // and no address or IV of the previous key remains.
  if (*method == "NONE") return true;
  if (*method == "AES-128") {
    key->method = HlsKeyMethod::Aes128;
  } else if (*method == "SAMPLE-AES" || *method == "SAMPLE-AES-CTR") {
    key->method = HlsKeyMethod::SampleAes;
  } else {
    // An unknown method does not fail the parse; it is recorded so that the playlist's user can
    // decide what to do with it.
    key->method = HlsKeyMethod::Unknown;
  }
  if (const std::string* uri = find_attribute(*attributes, "URI")) key->uri = *uri;
  if (const std::string* iv = find_attribute(*attributes, "IV")) {
    std::array<uint8_t, 16> bytes{};
    if (!parse_iv(*iv, &bytes)) return false;
    key->iv = bytes;
  }
  return true;
}

// Empty items are dropped, so a list of nothing but commas gives an empty vector. choose_variants
// treats that differently from a missing CODECS attribute: the variant is passed over.
std::vector<std::string> split_codecs(std::string_view list) {
  std::vector<std::string> codecs;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view codec = trimmed(list.substr(0, comma));
    if (!codec.empty()) codecs.emplace_back(codec);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return codecs;
}

// What the parser keeps between lines.
struct ParseState {
  HlsPlaylist* playlist = nullptr;
  bool saw_stream_inf = false;
  bool saw_target_duration = false;
  std::optional<HlsVariant> pending_variant;  // EXT-X-STREAM-INF, until its URI line
  // Emptied after each segment's URI, unlike the key and the map below, which stay in force for
  // the segments that follow.
  HlsSegment pending_segment;                 // tags that apply to the next URI
  bool have_extinf = false;
  std::optional<HlsByteRange> last_range;     // for a BYTERANGE without an offset
  HlsKey key;                                 // applies until the next EXT-X-KEY
  std::string map_uri;
  std::optional<HlsByteRange> map_range;
};

// Returns false only for a tag that must fail the whole playlist. What a tag says is held in state
// until take_uri meets the URI line it applies to, or is written straight to the playlist when it
// concerns the whole of it.
bool parse_tag(std::string_view line, ParseState& state) {
  HlsMediaPlaylist& media = state.playlist->media;
  if (auto value = tag_value(line, "#EXT-X-STREAM-INF")) {
    std::optional<Attributes> attributes = parse_attribute_list(*value);
    if (!attributes) return false;
    HlsVariant variant;
    const std::string* bandwidth = find_attribute(*attributes, "BANDWIDTH");
    // BANDWIDTH is required because choose_variants orders the variants by it.
    if (bandwidth == nullptr || !parse_integer(*bandwidth, &variant.bandwidth)) return false;
    if (const std::string* codecs = find_attribute(*attributes, "CODECS")) {
      variant.codecs = split_codecs(*codecs);
    }
    if (const std::string* group = find_attribute(*attributes, "AUDIO")) {
      variant.audio_group = *group;
    }
    state.pending_variant = std::move(variant);
    state.saw_stream_inf = true;
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-MEDIA")) {
    std::optional<Attributes> attributes = parse_attribute_list(*value);
    if (!attributes) return false;
    const std::string* type = find_attribute(*attributes, "TYPE");
    const std::string* group = find_attribute(*attributes, "GROUP-ID");
    const std::string* uri = find_attribute(*attributes, "URI");
    if (type == nullptr || group == nullptr) return false;
    // A rendition without a URI has no playlist of its own to fetch. It is left out, so
    // choose_variants finds none for its group and uses the variant's own URI.
    if (*type == "AUDIO" && uri != nullptr && !uri->empty()) {
      const std::string* is_default = find_attribute(*attributes, "DEFAULT");
      state.playlist->master.audio.push_back(
          {*group, *uri, is_default != nullptr && *is_default == "YES"});
    }
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-SESSION-DATA")) {
    // Only the title is read; a list that does not parse is passed over,
    // as nothing of the tag is needed to play.
    std::optional<Attributes> attributes = parse_attribute_list(*value);
    if (!attributes) return true;
    const std::string* id = find_attribute(*attributes, "DATA-ID");
    const std::string* text = find_attribute(*attributes, "VALUE");
    constexpr std::string_view kTitle = ".title";
    if (id != nullptr && text != nullptr && state.playlist->master.title.empty() &&
        std::string_view(*id).ends_with(kTitle)) {
      state.playlist->master.title = *text;
    }
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-TARGETDURATION")) {
    uint64_t seconds = 0;
    // A reload is timed by the target duration, so zero would leave no wait between reloads. The
    // upper bound is a day.
    if (!parse_integer(*value, &seconds) || seconds == 0 || seconds > 86400) return false;
    media.target_duration_seconds = static_cast<double>(seconds);
    state.saw_target_duration = true;
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-MEDIA-SEQUENCE")) {
    // Only before the first segment, where it names that segment's number.
    if (!media.segments.empty()) return false;
    // The bound leaves room for take_uri to add a segment's index to this number without overflow.
    return parse_integer(*value, &media.media_sequence) &&
           media.media_sequence < (uint64_t{1} << 62);
  }
  if (auto value = tag_value(line, "#EXTINF")) {
    // Only the part before the comma is read: "9.009,Some title" gives 9.009. Without a comma the
    // whole value is the duration.
    std::string_view duration = value->substr(0, value->find(','));
    if (!parse_decimal(trimmed(duration), &state.pending_segment.duration_seconds)) {
      return false;
    }
    state.have_extinf = true;
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-BYTERANGE")) {
    HlsByteRange range;
    if (!parse_byte_range(*value, state.last_range, &range)) return false;
    state.pending_segment.range = range;
    return true;
  }
  // "#EXT-X-DISCONTINUITY-SEQUENCE" does not match here, as a hyphen follows the name; it falls
  // through to the ignored tags.
  if (tag_value(line, "#EXT-X-DISCONTINUITY")) {
    state.pending_segment.discontinuity = true;
    return true;
  }
  if (tag_value(line, "#EXT-X-ENDLIST")) {
    media.ended = true;
    return true;
  }
  if (auto value = tag_value(line, "#EXT-X-KEY")) return parse_key(*value, &state.key);
  if (auto value = tag_value(line, "#EXT-X-MAP")) {
    std::optional<Attributes> attributes = parse_attribute_list(*value);
    if (!attributes) return false;
    const std::string* uri = find_attribute(*attributes, "URI");
    if (uri == nullptr) return false;
    state.map_uri = *uri;
    // A map without BYTERANGE means the whole resource, so the previous map's range must not carry
    // over.
    state.map_range.reset();
    if (const std::string* range = find_attribute(*attributes, "BYTERANGE")) {
      HlsByteRange parsed;
      // The fresh range stands in for a previous one, so an offset may be left out here without
      // running on from the segments' last_range.
      if (!parse_byte_range(*range, HlsByteRange{}, &parsed)) return false;
      state.map_range = parsed;
    }
    return true;
  }
  return true;  // another tag, or a comment
}

// Turns a URI line into a variant when an EXT-X-STREAM-INF is waiting for it, otherwise into a
// segment, which takes the one-time tags gathered since the last URI and copies of the key and map
// in force.
void take_uri(std::string_view line, ParseState& state) {
  if (state.pending_variant) {
    state.pending_variant->uri = std::string(line);
    state.playlist->master.variants.push_back(std::move(*state.pending_variant));
    state.pending_variant.reset();
    return;
  }
  if (state.saw_stream_inf) return;  // a master playlist's stray line
  HlsMediaPlaylist& media = state.playlist->media;
  HlsSegment segment = std::move(state.pending_segment);
  // Without this reset the next segment would inherit this one's range and discontinuity mark.
  state.pending_segment = HlsSegment{};
  segment.uri = std::string(line);
  // With a media sequence of 100 the third segment has two before it and gets 102. This relies on
  // EXT-X-MEDIA-SEQUENCE being refused once a segment is listed.
  segment.sequence = media.media_sequence + media.segments.size();
  segment.key = state.key;
  segment.map_uri = state.map_uri;
  segment.map_range = state.map_range;
  if (segment.range) state.last_range = segment.range;
  state.have_extinf = false;
  media.segments.push_back(std::move(segment));
}

}  // namespace

// Each turn of the loop takes one NAME=value and the comma after it. In CODECS="a,b",BANDWIDTH=1
// the quoted value runs to its closing quote, so its comma does not split it. An empty list is
// valid and gives no attributes.
std::optional<Attributes> parse_attribute_list(std::string_view list) {
  Attributes attributes;
  list = trimmed(list);
  while (!list.empty()) {
    size_t equals = list.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::string name(trimmed(list.substr(0, equals)));
    list.remove_prefix(equals + 1);
    std::string value;
    if (!list.empty() && list.front() == '"') {
      size_t closing = list.find('"', 1);
      if (closing == std::string_view::npos) return std::nullopt;
      value = std::string(list.substr(1, closing - 1));
      list.remove_prefix(closing + 1);
      list = trimmed(list);
      if (!list.empty() && list.front() != ',') return std::nullopt;
    } else {
      size_t comma = list.find(',');
      value = std::string(trimmed(list.substr(0, comma)));
      // The comma is left in place, as it is after a quoted value, so that one step below removes
      // it for both kinds.
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma);
    }
    attributes.emplace_back(std::move(name), std::move(value));
    if (!list.empty()) list.remove_prefix(1);  // the comma
    list = trimmed(list);
  }
  return attributes;
}

int parse_hls_playlist(std::string_view text, HlsPlaylist* playlist) {
  if (text.size() > kMaxHlsPlaylistBytes) return BASS_ERROR_FORMAT;
  *playlist = HlsPlaylist{};
  ParseState state;
  state.playlist = playlist;
  bool first = true;
  bool good = true;
  for_each_line(text, [&](std::string_view line) {
    // After the first failure the remaining lines are passed over, so a later good line cannot
    // undo it.
    if (!good || line.empty()) return;
    if (first) {
      first = false;
      // The first line that is not empty must be the header tag; anything else, even another tag,
      // fails the playlist.
      good = tag_value(line, "#EXTM3U").has_value();
      return;
    }
    if (line.front() == '#') {
      good = parse_tag(line, state);
    } else {
      take_uri(line, state);
    }
  });
  // first is still true when the text held no line but empty ones.
  if (!good || first) return BASS_ERROR_FORMAT;
  // The kind is known only at the end: a single EXT-X-STREAM-INF anywhere makes it a master
  // playlist, and segments gathered before that tag are dropped.
  if (state.saw_stream_inf) {
    playlist->kind = HlsPlaylistKind::Master;
    playlist->media = HlsMediaPlaylist{};
    return playlist->master.variants.empty() ? BASS_ERROR_FORMAT : BASS_OK;
  }
  playlist->kind = HlsPlaylistKind::Media;
  // A media playlist may be valid with no segments at all, but not without its target duration.
  return state.saw_target_duration ? BASS_OK : BASS_ERROR_FORMAT;
}

bool hls_codec_playable(std::string_view codec) {
  // RFC 6381 names: mp4a.40.N is MPEG-4 audio of object type N (2 AAC LC,
  // 5 HE-AAC, 29 HE-AAC v2, 34 MPEG layer III); mp4a.6B and mp4a.69 are
  // MPEG-1 and MPEG-2 audio by their MP4 object type indication.
  constexpr std::string_view kPlayable[] = {"mp4a.40.2", "mp4a.40.5", "mp4a.40.29",
                                            "mp4a.40.34", "mp4a.6b", "mp4a.69",
                                            "opus", "vorbis"};
  // The whole name must match, in any case, so "mp4a.6B" is found as "mp4a.6b" but a longer name
  // that merely begins like one of these is not.
  return std::any_of(std::begin(kPlayable), std::end(kPlayable), [codec](std::string_view name) {
    return equal_any_case(codec, name);
  });
}

std::vector<HlsVariant> choose_variants(const HlsMasterPlaylist& master) {
  // Gives the group's default rendition, or its first when none is the default, or null when the
  // group has none with a URI. The pointer is into master.audio.
  auto rendition_of = [&master](const std::string& group) -> const HlsAudioRendition* {
    const HlsAudioRendition* found = nullptr;
    for (const HlsAudioRendition& rendition : master.audio) {
      if (rendition.group != group) continue;
      if (rendition.is_default) return &rendition;
      if (found == nullptr) found = &rendition;
    }
    return found;
  };
  std::vector<HlsVariant> chosen;
  for (const HlsVariant& variant : master.variants) {
    const HlsAudioRendition* rendition =
        variant.audio_group.empty() ? nullptr : rendition_of(variant.audio_group);
    const auto playable = [](const std::string& codec) { return hls_codec_playable(codec); };
    // A variant that names no codecs is taken, since nothing speaks against it.
    bool takes = !variant.codecs;
    if (variant.codecs && !variant.codecs->empty()) {
      // With a rendition the audio comes from its own playlist, so one playable codec is enough:
      // "avc1.4d401f,mp4a.40.2" is taken. Without one the segments hold everything listed, and the
      // same list is refused for its video.
      takes = rendition != nullptr
                  ? std::any_of(variant.codecs->begin(), variant.codecs->end(), playable)
                  : std::all_of(variant.codecs->begin(), variant.codecs->end(), playable);
    }
    if (!takes) continue;
    HlsVariant candidate = variant;
    if (rendition != nullptr) candidate.uri = rendition->uri;
    // Variants that differ only in video often share one audio group and so end at the same URI.
    // Only the first listed is kept, with its own bandwidth, so that a failing address is not
    // tried again under another variant.
    const bool listed = std::any_of(chosen.begin(), chosen.end(), [&](const HlsVariant& other) {
      return other.uri == candidate.uri;
    });
    if (!listed) chosen.push_back(std::move(candidate));
  }
  // Highest bandwidth first; the stable sort keeps the playlist's order among equals. The result
  // is empty when no variant is playable.
  std::stable_sort(chosen.begin(), chosen.end(), [](const HlsVariant& a, const HlsVariant& b) {
    return a.bandwidth > b.bandwidth;
  });
  return chosen;
}

}  // namespace tolvera::audio
