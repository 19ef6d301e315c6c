// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>
#include <cmath>

#include "bass.h"
#include "desktop/PlaylistFile.h"
#include "input/http/url.h"

namespace {

// Turns the program's arguments into one CommandLine record and carries out nothing itself.
// ParseCommandLine settles the cases in a fixed order, each with its own return: a parse error,
// help, version, a command for the running player, no argument, and last an address or playlist
// file. A command is looked up in the Commands table, or is the volume with its checked number. An
// address is tested by AddressFailure, a file is read for its stations, and a refusal comes back
// as Action::Fail with a translated message.
bool IsWebAddress(const QString& argument) {
  return argument.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         argument.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// A local path when the argument names a file: a file:// URI, or a path of
// something that exists or that is named as a playlist.
bool AsLocalFile(const QString& argument, QString* path) {
  // A file URI is taken as a file whether or not it exists, so a missing one is reported as a
  // playlist failure and not as a bad address.
  if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
    *path = QUrl(argument).toLocalFile();
    return true;
  }
  if (IsWebAddress(argument)) return false;
  const QString suffix = QFileInfo(argument).suffix().toLower();
  // The suffix counts even when nothing exists at the path, so a mistyped list.m3u gets a message
  // about the playlist file. The suffix is in lower case by now, so LIST.PLS matches too.
  if (QFileInfo::exists(argument) || suffix == QLatin1String("pls") ||
      suffix == QLatin1String("m3u") || suffix == QLatin1String("m3u8")) {
    *path = argument;
    return true;
  }
  return false;
}

QString PlaylistFailure(PlaylistFileResult result, const QString& path) {
  // There is no default case, so a compiler that checks enum switches can point out a result added
  // later without words. Station is no failure and falls through to the empty string.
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

// The commands for the running player: the option, the method of its
// D-Bus interface, and what --help says of it.
struct Command {
  const char* option;
  const char* method;
  const char* description;
};

// One row is enough for a new command without arguments: registering, the conflict check and the
// lookup of the method all loop over this table. QT_TRANSLATE_NOOP only marks the text for
// extraction; Translated looks it up at run time, when the translations are installed.
constexpr Command Commands[] = {
    {"pause", "Pause", QT_TRANSLATE_NOOP("CommandLine", "暂停正在运行的播放器")},
    {"resume", "Resume", QT_TRANSLATE_NOOP("CommandLine", "让暂停的播放器继续播放")},
    {"play-pause", "PlayPause", QT_TRANSLATE_NOOP("CommandLine", "暂停或继续播放")},
    {"play", "Play", QT_TRANSLATE_NOOP("CommandLine", "播放地址框中的地址，如同按下“play”")},
    {"stop", "Stop", QT_TRANSLATE_NOOP("CommandLine", "停止播放")},
    {"save-song", "SaveSong", QT_TRANSLATE_NOOP("CommandLine", "保存正在播放的歌曲")},
    {"record", "SetRecording", QT_TRANSLATE_NOOP("CommandLine", "开始录制此电台")},
    {"stop-recording", "SetRecording", QT_TRANSLATE_NOOP("CommandLine", "停止录制")},
    {"add-favourite", "AddFavourite", QT_TRANSLATE_NOOP("CommandLine", "把正在播放的电台加入收藏")},
    {"quit", "Quit", QT_TRANSLATE_NOOP("CommandLine", "关闭正在运行的播放器")},
};
// Kept out of the table because it takes a value, which the table's plain switches do not.
constexpr char VolumeOption[] = "volume";

QString Translated(const char* text) {
  return QCoreApplication::translate("CommandLine", text);
}

// Why the library would refuse address, judged by its own check; empty
// when it would take it (whether the station then answers is another
// matter, which the window shows).
QString AddressFailure(const QString& address) {
  // Held in a variable so that the bytes behind constData() stay alive during the call.
  const QByteArray utf8 = address.toUtf8();
  std::string wire;
  // Just the result code matters here; the converted text in wire is dropped, and the caller keeps
  // the address as it was given.
  switch (tolvera::audio::prepare_url(utf8.constData(), tolvera::audio::TextEncoding::Utf8, &wire)) {
    case BASS_OK:
      return {};
    case BASS_ERROR_PROTOCOL:
      return QCoreApplication::translate("CommandLine", "只能播放 http 或 https 地址：%1").arg(address);
    default:
      return QCoreApplication::translate("CommandLine", "地址有误：%1").arg(address);
  }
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
  for (const Command& command : Commands)
    parser.addOption({QString::fromLatin1(command.option), Translated(command.description)});
  // The third text names the option's value, which makes the value mandatory: --volume with
  // nothing after it fails in parse().
  const QCommandLineOption volume(
      QString::fromLatin1(VolumeOption),
      QCoreApplication::translate("CommandLine", "把正在运行的播放器的音量设为百分比（0 到 100）"),
      QCoreApplication::translate("CommandLine", "百分比"));
  parser.addOption(volume);

  CommandLine line;
  // parse() returns an error to the caller, where process() would print it and end the program
  // itself.
  if (!parser.parse(arguments)) {
    line.action = CommandLine::Action::Fail;
    line.message = parser.errorText();
    return line;
  }
  // Qt registers help-all as an option of its own, so it is asked for by name. Help is tested
  // before version and the commands, so --help --stop shows the help and stops nothing.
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
  QStringList commands;
  // The names are gathered in table order, each at most once: --stop --pause is reported as
  // "--pause --stop", and --pause given twice still counts as one command.
  for (const Command& command : Commands)
    if (parser.isSet(QString::fromLatin1(command.option)))
      commands << QStringLiteral("--") + QLatin1String(command.option);
  if (parser.isSet(volume)) commands << QStringLiteral("--") + QLatin1String(VolumeOption);
  if (commands.size() > 1 || (!commands.isEmpty() && !positional.isEmpty())) {
    line.action = CommandLine::Action::Fail;
    line.message = QCoreApplication::translate(
                       "CommandLine", "一次只能给出一个命令，且不能同时给出地址：%1")
                       .arg((commands + positional).join(u' '));
    return line;
  }
  if (!commands.isEmpty()) {
    line.action = CommandLine::Action::Command;
    if (parser.isSet(volume)) {
      bool number = false;
      const double percent = parser.value(volume).toDouble(&number);
      // "nan" converts as a number and compares false with both bounds, so the finite test is what
      // keeps it out.
      if (!number || !std::isfinite(percent) || percent < 0 || percent > 100) {
        line.action = CommandLine::Action::Fail;
        line.message = QCoreApplication::translate(
                           "CommandLine", "音量应为 0 到 100 之间的数：%1")
                           .arg(parser.value(volume));
        return line;
      }
      line.method = QStringLiteral("SetVolume");
      // The method takes a fraction, so 30 percent is handed over as 0.3.
      line.arguments = {percent / 100.0};
      return line;
    }
    // The check above left exactly one command, so one row matches. The two recording options
    // share a method and differ in its argument: true for record, false for stop-recording.
    for (const Command& command : Commands) {
      if (!parser.isSet(QString::fromLatin1(command.option))) continue;
      line.method = QString::fromLatin1(command.method);
      if (line.method == QLatin1String("SetRecording"))
        line.arguments = {QString::fromLatin1(command.option) == QLatin1String("record")};
    }
    return line;
  }
  // With no argument the record keeps its defaults: Action::Run and an empty address.
  if (positional.isEmpty()) return line;

  const QString& argument = positional.first();
  QString path;
  if (!AsLocalFile(argument, &path)) {
    // Refused here, before anything is handed to a player already running,
    // which would stop its station for an address that cannot play.
    line.message = AddressFailure(argument);
    // An empty message means that the library accepts the address, not that the station answers.
    if (!line.message.isEmpty()) {
      line.action = CommandLine::Action::Fail;
      return line;
    }
    line.address = argument;
    return line;
  }
  const PlaylistFileStation station = FirstStationOfPlaylistFile(path);
  if (station.result != PlaylistFileResult::Station) {
    line.action = CommandLine::Action::Fail;
    line.message = PlaylistFailure(station.result, path);
    return line;
  }
  // The action is still Run; the caller gets station addresses and no longer needs the file.
  line.address = station.address;
  line.fallbacks = station.fallbacks;
  return line;
}
