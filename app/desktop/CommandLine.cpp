#include "desktop/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include "desktop/PlaylistFile.h"

namespace {

bool IsWebAddress(const QString& argument) {
  return argument.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         argument.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A local path when the argument names a file: a file:// URI, or a path of
// something that exists or that is named as a playlist.
bool AsLocalFile(const QString& argument, QString* path) {
  if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    *path = QUrl(argument).toLocalFile();
    return true;
  }
  if (IsWebAddress(argument)) return false;
  const QString suffix = QFileInfo(argument).suffix().toLower();
  if (QFileInfo::exists(argument) || suffix == QLatin1String("pls") ||
      suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8")) {
    *path = argument;
    return true;
  }
  return false;
}

QString PlaylistFailure(PlaylistFileResult result, const QString& path) {
  switch (result) {
    case PlaylistFileResult::Unreadable:
      return QCoreApplication::translate("CommandLine", "无法读取播放列表文件：%1").arg(path);
    case PlaylistFileResult::TooLarge:
      return QCoreApplication::translate("CommandLine", "播放列表文件太大：%1").arg(path);
    case PlaylistFileResult::NotPlaylist:
      return QCoreApplication::translate("CommandLine", "不是播放列表文件：%1").arg(path);
    case PlaylistFileResult::NoStation:
      return QCoreApplication::translate("CommandLine", "播放列表中没有 http 或 https 地址：%1").arg(path);
    case PlaylistFileResult::HlsMalformed:
      return QCoreApplication::translate("CommandLine", "HLS 播放列表有误：%1").arg(path);
    case PlaylistFileResult::HlsMedia:
      return QCoreApplication::translate(
                 "CommandLine", "HLS 媒体播放列表只能从电台的网址播放，不能从文件播放：%1")
          .arg(path);
    case PlaylistFileResult::HlsRelative:
      return QCoreApplication::translate(
                 "CommandLine", "HLS 播放列表中的地址是相对地址，不能从文件播放：%1")
          .arg(path);
    case PlaylistFileResult::HlsNoVariant:
      return QCoreApplication::translate("CommandLine", "HLS 播放列表中没有能播放的版本：%1")
          .arg(path);
    case PlaylistFileResult::Station:
      break;
  }
  return {};
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QCoreApplication::translate("CommandLine", "收听网络电台。"));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(
      QCoreApplication::translate("CommandLine", "地址"),
      QCoreApplication::translate("CommandLine", "电台的地址（http 或 https），或 .pls、.m3u 播放列表文件"),
      QCoreApplication::translate("CommandLine", "[地址]"));

  CommandLine line;
  if (!parser.parse(arguments)) {
    line.action = CommandLine::Action::Fail;
    line.message = parser.errorText();
    return line;
  }
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    line.action = CommandLine::Action::ShowHelp;
    line.message = parser.helpText();
    return line;
  }
  if (parser.isSet(version)) {
    line.action = CommandLine::Action::ShowVersion;
    line.message = QCoreApplication::applicationName() + QLatin1Char(' ') +
                   QCoreApplication::applicationVersion() + QLatin1Char('\n');
    return line;
  }
  const QStringList positional = parser.positionalArguments();
  if (positional.isEmpty()) return line;

  const QString& argument = positional.first();
  QString path;
  if (!AsLocalFile(argument, &path)) {
    line.address = argument;
    return line;
  }
  const PlaylistFileStation station = FirstStationOfPlaylistFile(path);
  if (station.result != PlaylistFileResult::Station) {
    line.action = CommandLine::Action::Fail;
    line.message = PlaylistFailure(station.result, path);
    return line;
  }
  line.address = station.address;
  return line;
}
