// SPDX-License-Identifier: GPL-3.0-or-later
// ID3v2 tags made up for tests: whole tags of any size, and bare headers
// that claim more than follows them.
#ifndef TOLVERA_TESTING_ID3V2_TAGS_H
#define TOLVERA_TESTING_ID3V2_TAGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvera::testing {

enum class Id3Version { V2_3 = 3, V2_4 = 4 };

// The largest size a tag header can state: 28 bits, in syncsafe form.
inline constexpr uint32_t kMaxId3v2Size = (1u << 28) - 1;

// The ten-byte header of a tag whose frames take body_size bytes after it
// (at most kMaxId3v2Size). Nothing checks that they follow: a header that
// claims more than comes is what a broken stream sends.
std::string id3v2_header(Id3Version version, uint32_t body_size);

// A whole tag, header included: a title frame, then an attached-picture
// frame whose picture is picture_bytes pseudo-random bytes. Like a JPEG's,
// they hold chance frame sync patterns, which a decoder that does not skip
// the tag as a whole mistakes for audio.
std::string id3v2_tag(Id3Version version, std::string_view title,
                      size_t picture_bytes);

}  // namespace tolvera::testing

#endif
