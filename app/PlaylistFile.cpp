/*
 * Turns a playlist file into one station address or the reason there is none. The checks run from
 * cheap to costly: file type, reading, size, kind, then entries, and the first that fails decides
 * the result.
 */
#include "PlaylistFile.h"

#include <QFile>
#include <QFileInfo>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace

PlaylistFileStation FirstStationOfPlaylistFile(const QString& path) {
  // A directory or a device opens as a file too; only a regular file is a
  // playlist (and a fifo would block the start-up).
  if (!QFileInfo(path).isFile()) return {PlaylistFileResult::Unreadable, {}};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {PlaylistFileResult::Unreadable, {}};
  // The extra byte tells a file exactly at the bound, which is accepted, from a longer one,
  // without reading the rest.
  const QByteArray bytes = file.read(tolvera::audio::kMaxPlaylistBytes + 1);
  // A failed read can return few or no bytes, which would otherwise pass for a short playlist.
  if (file.error() != QFileDevice::NoError) return {PlaylistFileResult::Unreadable, {}};
  if (static_cast<size_t>(bytes.size()) > tolvera::audio::kMaxPlaylistBytes)
    return {PlaylistFileResult::TooLarge, {}};

  const std::string_view body(bytes.constData(), static_cast<size_t>(bytes.size()));
  const BodyKind kind = tolvera::audio::sniff_playlist(body, BodyEnd::Complete);
  const std::string text = tolvera::audio::playlist_as_utf8(body);
  std::vector<std::string> entries;
  switch (kind) {
    case BodyKind::Pls:
      entries = tolvera::audio::pls_entries(text);
      break;
    case BodyKind::M3u:
      // Asked before the entries are taken, since an HLS playlist is M3U too and its web addresses
      // would pass for stations.
      if (tolvera::audio::is_hls(text)) return {PlaylistFileResult::Hls, {}};
      entries = tolvera::audio::m3u_entries(text);
      break;
    case BodyKind::Undecided:
    case BodyKind::NotPlaylist:
      return {PlaylistFileResult::NotPlaylist, {}};
  }
  for (const std::string& entry : entries) {
    if (IsWebAddress(entry))
      return {PlaylistFileResult::Station, QString::fromStdString(entry)};
  }
  return {PlaylistFileResult::NoStation, {}};
}
