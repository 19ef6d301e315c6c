// SPDX-License-Identifier: GPL-3.0-or-later
// The part of SongTags.h that TagLib does, built as a module of its own
// (libtolvera-song-tags.so) that SongTags.cpp opens when the first song is
// kept: TagLib's library then stays out of the program's start-up. The
// module's two functions have C names, for dlsym; their arguments are the
// program's own types, built by the same compiler from the same header.
#include <taglib/id3v2tag.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>

#include <memory>
#include <string>

#include "recorder/SongTags.h"

namespace {

TagLib::String Utf8(const std::string& text) {
  return TagLib::String(text, TagLib::String::UTF8);
}

// The tags under TagLib's names, the same for ID3v2 and Xiph comments
// (TagLib maps RADIOSTATIONWEBPAGE to ID3v2's WORS frame).
TagLib::PropertyMap Properties(const SongTags& tags) {
  TagLib::PropertyMap properties;
  const std::pair<const char*, const std::string*> fields[] = {
      {"TITLE", &tags.title},   {"ARTIST", &tags.artist},
      {"ALBUM", &tags.album},   {"RADIOSTATIONWEBPAGE", &tags.address},
      {"DATE", &tags.date}};
  for (const auto& [key, value] : fields)
    if (!value->empty()) properties.replace(key, TagLib::StringList(Utf8(*value)));
  return properties;
}

}  // namespace

extern "C" {

// RenderId3v2 into *rendered.
__attribute__((visibility("default"))) void tolvera_render_id3v2(const SongTags* tags,
                                                                 std::string* rendered) {
  TagLib::ID3v2::Tag tag;
  tag.setProperties(Properties(*tags));
  const TagLib::ByteVector bytes = tag.render();
  rendered->assign(bytes.data(), bytes.size());
}

// AddOggTags: 1 when the file was saved.
__attribute__((visibility("default"))) int tolvera_add_ogg_tags(const char* path,
                                                               const SongTags* tags) {
  std::unique_ptr<TagLib::Ogg::File> file;
  TagLib::Ogg::XiphComment* comments = nullptr;
  auto opus = std::make_unique<TagLib::Ogg::Opus::File>(path);
  if (opus->isValid()) {
    comments = opus->tag();
    file = std::move(opus);
  } else {
    auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(path);
    if (!vorbis->isValid()) return 0;
    comments = vorbis->tag();
    file = std::move(vorbis);
  }
  if (comments == nullptr) return 0;
  TagLib::PropertyMap properties = comments->properties();
  for (const auto& [key, values] : Properties(*tags))
    if (!properties.contains(key)) properties.insert(key, values);
  comments->setProperties(properties);
  return file->save() ? 1 : 0;
}

}  // extern "C"
