// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/SongFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace SongFile {

namespace {

// The name of a song whose title is empty.
QString UnknownSong() { return QCoreApplication::translate("SongFile", "未知歌曲"); }

// Cuts text to at most maximumBytes of UTF-8, never inside a character.
QString CutToBytes(const QString& text, int maximumBytes) {
  // Goes by whole code points, so a surrogate pair is not split either. With 10 bytes allowed,
  // four characters of 3 bytes each keep three: 9 bytes fit, 12 would not.
  QString kept;
  int bytes = 0;
  for (const char32_t character : text.toUcs4()) {
    const QString one = QString::fromUcs4(&character, 1);
    const int length = static_cast<int>(one.toUtf8().size());
    if (bytes + length > maximumBytes) break;
    kept += one;
    bytes += length;
  }
  return kept;
}

}  // namespace

QString MusicDirectory() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty()) return music;
  return QDir::homePath() + QStringLiteral("/Music");
}

QString CleanName(const QString& text, int maximumBytes) {
  QString cleaned;
  for (const char32_t character : text.toUcs4()) {
    const QChar::Category category = QChar::category(character);
    // The format category takes in invisible characters such as zero-width joiners and direction
    // marks, which would make two different names look alike.
    const bool unsafe = character == U'/' || category == QChar::Other_Control ||
                        category == QChar::Other_Format || category == QChar::Separator_Line ||
                        category == QChar::Separator_Paragraph;
    if (unsafe)
      cleaned += QLatin1Char(' ');
    else
      cleaned += QString::fromUcs4(&character, 1);
  }
  cleaned = cleaned.simplified();
  // Dots and spaces go in one loop because removing one can expose the other: ". .a" becomes "
  // .a", then ".a", then "a".
  while (cleaned.startsWith(QLatin1Char('.')) || cleaned.startsWith(QLatin1Char(' ')))
    cleaned.remove(0, 1);
  // The cut can fall right after a space, so the end is trimmed once more; that only shortens the
  // text, and the limit still holds.
  return CutToBytes(cleaned, maximumBytes).trimmed();
}

QString StationDirectory(const QString& musicDirectory, const QString& station) {
  QString name = CleanName(station);
  // A station named ".." cleans to nothing and gets this folder name, so the path still ends in a
  // folder of its own below /Tolvera/.
  if (name.isEmpty()) name = QStringLiteral("Tolvera");
  return musicDirectory + QStringLiteral("/Tolvera/") + name;
}

QString SongFileName(const QString& title, SongStart start, const QString& extension) {
  // The mark of a partial song is kept whole, however long the title.
  const QString mark = start == SongStart::Partial
                           ? QStringLiteral(" (") +
                                 QCoreApplication::translate("SongFile", "不完整") +
                                 QLatin1Char(')')
                           : QString();
  // The mark's bytes come off the title's share. Untranslated, the mark takes 12 bytes (three
  // characters of 3, two brackets, a space), which leaves the title 188 of 200.
  QString name = CleanName(title, MaximumNameBytes - static_cast<int>(mark.toUtf8().size()));
  if (name.isEmpty()) name = UnknownSong();
  return name + mark + QLatin1Char('.') + extension;
}

QString FreePath(const QString& directory, const QString& name) {
  const QDir folder(directory);
  if (!QFileInfo::exists(folder.filePath(name))) return folder.filePath(name);
  // The last dot counts, so dots within a title stay in the stem: "A v1.5.mp3" is followed by "A
  // v1.5 (2).mp3". A name whose only dot comes first is all stem.
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString extension = dot > 0 ? name.mid(dot) : QString();
  for (int number = 2;; ++number) {
    const QString candidate = folder.filePath(
        stem + QStringLiteral(" (%1)").arg(number) + extension);
    if (!QFileInfo::exists(candidate)) return candidate;
  }
}

}  // namespace SongFile
