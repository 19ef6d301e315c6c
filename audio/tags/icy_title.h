// SPDX-License-Identifier: GPL-3.0-or-later
// The in-band metadata of an ICY (Shoutcast/icecast) station, as one block
// of it reads: "StreamTitle='Artist - Song';StreamUrl='http://...';", padded
// with NULs to a multiple of 16 bytes.
//
// Stations are loose about it, and the parser takes what they send:
// - a title may hold apostrophes and semicolons ("Guns N' Roses; live"):
//   it ends at the last "';" before "StreamUrl=", or before the end;
// - NUL padding, and junk after the last terminator, are cut off;
// - an empty title is kept: it marks a break (an advert, a jingle), where
//   the station's name is shown instead;
// - StreamUrl is kept as sent.
// The texts stay as sent, in the station's own encoding: they are decoded
// to UTF-8 only when shown (tags/station_text.h). HTML entities ("&amp;",
// "&#39;"), which many stations' software puts into titles, are decoded by
// decode_html_entities() after that charset decoding, since a numeric
// entity names a Unicode character that the station's encoding may not
// have.
//
// Plain functions on any thread; none allocates more than its result.
#ifndef TOLVERA_AUDIO_TAGS_ICY_TITLE_H
#define TOLVERA_AUDIO_TAGS_ICY_TITLE_H

#include <optional>
#include <string>
#include <string_view>

namespace tolvera::audio {

struct IcyTitle {
  std::string title;       // as sent; empty: a break
  std::string stream_url;  // as sent; empty when none came
};

// The title of one metadata block, or nullopt when the block names no
// StreamTitle at all (only padding, or only other fields).
std::optional<IcyTitle> parse_icy_metadata(std::string_view block);

// text (UTF-8) with its HTML entities decoded: the named ones stations
// use (&amp; &quot; &apos; &lt; &gt; &nbsp;) and numeric ones (&#39;
// &#x27;). Anything else that starts with '&' is left as it is, as is a
// numeric entity that names no Unicode scalar value (or NUL).
std::string decode_html_entities(std::string_view text);

}  // namespace tolvera::audio

#endif
