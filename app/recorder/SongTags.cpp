// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/SongTags.h"

#include <dlfcn.h>

#include "ProgramLibraries.h"

namespace {

// TagLib's half, in its module (SongTagLib.cpp), opened by the first call
// and kept to the end of the process; both null when it cannot be opened.
struct TagWriting {
  void (*renderId3v2)(const SongTags*, std::string*) = nullptr;
  int (*addOggTags)(const char*, const SongTags*) = nullptr;
};

TagWriting OpenTagWriting() {
  TagWriting writing;
  void* module = OpenProgramLibrary("libtolvera-song-tags.so");
  if (module == nullptr) return writing;
  void* render = dlsym(module, "tolvera_render_id3v2");
  void* add = dlsym(module, "tolvera_add_ogg_tags");
  if (render == nullptr || add == nullptr) return writing;
  *reinterpret_cast<void**>(&writing.renderId3v2) = render;
  *reinterpret_cast<void**>(&writing.addOggTags) = add;
  return writing;
}

const TagWriting& Writing() {
  static const TagWriting writing = OpenTagWriting();  // other threads wait for it
  return writing;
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
  std::string rendered;
  if (Writing().renderId3v2 != nullptr) Writing().renderId3v2(&tags, &rendered);
  return rendered;
}

bool AddOggTags(const std::string& path, const SongTags& tags) {
  return Writing().addOggTags != nullptr && Writing().addOggTags(path.c_str(), &tags) != 0;
}
