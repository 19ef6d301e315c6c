// SPDX-License-Identifier: GPL-3.0-or-later
// What the recorder's tests read of a station's body and of the files the
// player saved from it: a file's bytes, the ID3v2 tag at its front, the
// ADTS frames and Ogg pages of a body, found by their own headers rather
// than by the code under test.
#ifndef TOLVERA_TESTS_APP_SONG_FILES_H
#define TOLVERA_TESTS_APP_SONG_FILES_H

#include <QFile>
#include <QtGlobal>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/framers/mpeg_header.h"
#include "tolvera/testing/mpeg_frames.h"
#include "tolvera/testing/ogg_pages.h"

namespace song_files {

// Makes home the player's: its music folder is home/Music (there is no
// user-dirs file there) and its settings go to home/config.
inline void UseHome(const QString& home) {
  qputenv("HOME", home.toUtf8());
  qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
}

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll().toStdString();
}
inline std::string ReadFile(const std::string& path) {
  return ReadFile(QString::fromStdString(path));
}

// How many bytes the ID3v2 tag at the front of file takes, header
// included; 0 without one. It may exceed the file when the tag is broken.
inline std::size_t Id3v2Size(std::string_view file) {
  if (file.size() < 10 || file.substr(0, 3) != "ID3") return 0;
  std::size_t size = 10;
  for (int i = 6; i < 10; ++i)
    size += static_cast<std::size_t>(static_cast<unsigned char>(file[i]) & 0x7f) << (7 * (9 - i));
  return size;
}

// The bytes after the file's leading ID3v2 tag.
inline std::string_view WithoutId3v2(std::string_view file) {
  return file.substr(std::min(file.size(), Id3v2Size(file)));
}

// Starts of the MPEG audio frames in a body, as the fixture's own structure
// gives them.
inline std::vector<std::size_t> MpegFrameStarts(std::string_view body) {
  std::vector<std::size_t> starts;
  for (std::string_view frame : tolvera::testing::split_mpeg_frames(body))
    starts.push_back(static_cast<std::size_t>(frame.data() - body.data()));
  return starts;
}

// The length of the Info frame at at, which the writer puts before a
// layer III song's lead-in; 0 when the frame there is none.
inline std::size_t InfoFrameBytes(std::string_view file, std::size_t at) {
  if (at + 4 > file.size()) return 0;
  const auto* frame = reinterpret_cast<const unsigned char*>(file.data() + at);
  const std::optional<tolvera::audio::MpegHeader> header = tolvera::audio::parse_mpeg_header(frame);
  if (!header || header->layer != 3 || header->frame_bytes > file.size() - at) return 0;
  const bool mpeg1 = header->version == 10, mono = header->channels == 1;
  const std::size_t tag = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  return file.compare(at + tag, 4, "Info") == 0 ? header->frame_bytes : 0;
}

// The starts of the body's whole ADTS frames from its first byte on, and
// then where the last one ends.
inline std::vector<std::size_t> AdtsFrameBounds(std::string_view body) {
  std::vector<std::size_t> bounds;
  std::size_t offset = 0;
  while (offset + 7 <= body.size()) {
    const auto* h = reinterpret_cast<const unsigned char*>(body.data() + offset);
    const std::size_t length =
        (std::size_t{h[3] & 3u} << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
    if (h[0] != 0xFF || length == 0 || offset + length > body.size()) break;
    bounds.push_back(offset);
    offset += length;
  }
  bounds.push_back(offset);
  return bounds;
}

// The body's Ogg pages from its first byte on, up to anything that is not
// a whole page.
inline std::vector<tolvera::testing::OggPage> OggPages(std::string_view body) {
  std::vector<tolvera::testing::OggPage> pages;
  std::size_t offset = 0;
  while (std::optional<tolvera::testing::OggPage> page =
             tolvera::testing::ogg_page_at(body, offset)) {
    pages.push_back(*page);
    offset = page->end();
  }
  return pages;
}

}  // namespace song_files

#endif
