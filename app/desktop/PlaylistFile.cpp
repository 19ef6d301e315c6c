// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/PlaylistFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "bass.h"
#include "input/hls/hls_playlist.h"
#include "playlist/m3u.h"
#include "playlist/pls.h"
#include "playlist/sniff.h"
#include "playlist/utf16.h"
#include "support/any_case.h"

namespace {

using tolvera::audio::BodyEnd;
using tolvera::audio::BodyKind;

bool IsWebAddress(std::string_view entry) {
  return tolvera::audio::starts_with_any_case(entry, "http://") ||
         tolvera::audio::starts_with_any_case(entry, "https://");
}

// The station of an HLS playlist: its best variant's address.
PlaylistFileStation StationOfHls(const std::string& text) {
  tolvera::audio::HlsPlaylist playlist;
  if (tolvera::audio::parse_hls_playlist(text, &playlist) != BASS_OK)
    return {PlaylistFileResult::HlsMalformed, {}, {}};
  if (playlist.kind == tolvera::audio::HlsPlaylistKind::Media)
    return {PlaylistFileResult::HlsMedia, {}, {}};
  const std::vector<tolvera::audio::HlsVariant> variants =
      tolvera::audio::choose_variants(playlist.master);
  if (variants.empty()) return {PlaylistFileResult::HlsNoVariant, {}, {}};
  // Only the best one: a worse variant is not what the listener asked for
  // because the best one happens to be written relative.
  if (!IsWebAddress(variants.front().uri)) return {PlaylistFileResult::HlsRelative, {}, {}};
  return {PlaylistFileResult::Station, QString::fromStdString(variants.front().uri), {}};
}

}  // namespace

PlaylistFileStation FirstStationOfPlaylistFile(const QString& path) {
  // A directory or a device opens as a file too; only a regular file is a
  // playlist (and a fifo would block the start-up).
  if (!QFileInfo(path).isFile()) return {PlaylistFileResult::Unreadable, {}, {}};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {PlaylistFileResult::Unreadable, {}, {}};
  // Read to the larger bound, HLS's; which bound applies is known once the
  // kind is.
  constexpr size_t kLargestBound =
      std::max(tolvera::audio::kMaxPlaylistBytes, tolvera::audio::kMaxHlsPlaylistBytes);
  const QByteArray bytes = file.read(static_cast<qint64>(kLargestBound) + 1);
  if (file.error() != QFileDevice::NoError) return {PlaylistFileResult::Unreadable, {}, {}};
  const size_t size = static_cast<size_t>(bytes.size());
  if (size > kLargestBound) return {PlaylistFileResult::TooLarge, {}, {}};

  const std::string_view body(bytes.constData(), size);
  const BodyKind kind = tolvera::audio::sniff_playlist(body, BodyEnd::Complete);
  const std::string text = tolvera::audio::playlist_as_utf8(body);
  if (kind == BodyKind::M3u && tolvera::audio::is_hls(text)) return StationOfHls(text);
  if (size > tolvera::audio::kMaxPlaylistBytes) return {PlaylistFileResult::TooLarge, {}, {}};
  std::vector<tolvera::audio::PlaylistEntry> entries;
  switch (kind) {
    case BodyKind::Pls:
      entries = tolvera::audio::pls_entries(text);
      break;
    case BodyKind::M3u:
      entries = tolvera::audio::m3u_entries(text);
      break;
    case BodyKind::Hls:  // never from sniff_playlist
    case BodyKind::Undecided:
    case BodyKind::NotPlaylist:
      return {PlaylistFileResult::NotPlaylist, {}, {}};
  }
  PlaylistFileStation station{PlaylistFileResult::NoStation, {}, {}};
  for (const tolvera::audio::PlaylistEntry& entry : entries) {
    if (!IsWebAddress(entry.address)) continue;
    if (station.result == PlaylistFileResult::NoStation) {
      station.result = PlaylistFileResult::Station;
      station.address = QString::fromStdString(entry.address);
    } else if (station.fallbacks.size() + 1 < kMostStationsTried) {
      station.fallbacks << QString::fromStdString(entry.address);
    }
  }
  return station;
}
