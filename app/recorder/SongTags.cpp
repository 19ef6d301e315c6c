/*
 * Splits a station's text into tags and puts them into a song in one of two ways. RenderId3v2
 * returns bytes for the caller to write, while AddOggTags edits a file on disk, which SongWriter
 * has closed by then. Both take their fields from Properties.
 */
#include "recorder/SongTags.h"

#include <taglib/id3v2tag.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>

#include <memory>

namespace {

// Without the encoding named, TagLib would read the bytes as Latin-1 and garble non-ASCII text.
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
  // An empty field is left out, so it never becomes a blank tag.
  for (const auto& [key, value] : fields)
    if (!value->empty()) properties.replace(key, TagLib::StringList(Utf8(*value)));
  return properties;
}

}  // namespace

SongTags TagsFromText(const std::string& text, const std::string& station,
                      const std::string& address, const std::string& date) {
  SongTags tags;
  // The first separator decides: "A - B - C" gives artist "A" and title "B - C".
  const std::size_t dash = text.find(" - ");
  if (dash == std::string::npos) {
    tags.title = text;
  } else {
    tags.artist = text.substr(0, dash);
    tags.title = text.substr(dash + 3);
  }
  tags.album = station;
  tags.address = address;
  tags.date = date;
  return tags;
}

std::string RenderId3v2(const SongTags& tags) {
  TagLib::ID3v2::Tag tag;
  tag.setProperties(Properties(tags));
  const TagLib::ByteVector bytes = tag.render();
  // The size is passed because the tag contains zero bytes, which would end a C string early.
  return std::string(bytes.data(), bytes.size());
}

bool AddOggTags(const std::string& path, const SongTags& tags) {
  std::unique_ptr<TagLib::Ogg::File> file;
  TagLib::Ogg::XiphComment* comments = nullptr;
  auto opus = std::make_unique<TagLib::Ogg::Opus::File>(path.c_str());
  if (opus->isValid()) {
    comments = opus->tag();
    // The file object owns comments, so it is kept until the save.
    file = std::move(opus);
  } else {
    auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(path.c_str());
    if (!vorbis->isValid()) return false;
    comments = vorbis->tag();
    file = std::move(vorbis);
  }
  if (comments == nullptr) return false;
  // setProperties removes whatever its map lacks, so the map starts from the comments already
  // there.
  TagLib::PropertyMap properties = comments->properties();
  for (const auto& [key, values] : Properties(tags))
    if (!properties.contains(key)) properties.insert(key, values);
  comments->setProperties(properties);
  return file->save();
}
