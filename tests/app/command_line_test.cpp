// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what each argument opens, playlist files read by the
// library's rules, and the arguments that end the program at once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>
#include <QUrl>
#include <set>
#include <string>
#include <vector>

#include "desktop/CommandLine.h"
#include "desktop/PlaylistFile.h"
#include "window/Translations.h"
#include "input/hls/hls_playlist.h"
#include "playlist/sniff.h"

namespace {

// Feeds ParseCommandLine and FirstStationOfPlaylistFile tables of inputs and compares the action,
// address, fallbacks, method or message that comes back. Playlist bodies are built in memory,
// written to a temporary folder for each test, and parsed from there by path or file URI. Two
// further tests install the English translations, collect messages, and take the translators out
// again, because translators act on the whole process and would reach later tests. The main
// function at the end creates the application object and sets the version before the tests run,
// since the translation and version tests depend on both.
constexpr size_t kBound = tolvera::audio::kMaxPlaylistBytes;
// HLS text has a limit of its own, and it must be larger than kBound: the case
// HlsOverThePlaylistBound expects a station from a body of kBound + 1 bytes.
constexpr size_t kHlsBound = tolvera::audio::kMaxHlsPlaylistBytes;

// Writes data and length rather than a C string, so bodies with zero bytes in them, such as the
// UTF-16 one, arrive whole. The file closes when the function returns, so the path names a
// finished file. The folder part of name must already exist. The check is an EXPECT because a
// googletest ASSERT cannot be used in a function that returns a value.
QString Write(const QTemporaryDir& directory, const QString& name, const std::string& body) {
  const QString path = directory.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(body.data(), static_cast<qint64>(body.size()));
  return path;
}

// Puts a zero byte after each character, which is correct for ASCII only: "[" becomes 5B 00. The
// two bytes in front are the byte order mark for little-endian UTF-16.
std::string Utf16LittleEndian(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A playlist of exactly size bytes: a station, then a comment to fill.
std::string M3uOfSize(size_t size) {
  // The station line, its newline and the "#" take 25 bytes, so a body of kBound bytes gets kBound
  // - 25 fillers. The size must not be below 25, or the unsigned subtraction wraps round.
  std::string body = "http://big.example/live\n#";
  body.append(size - body.size(), 'x');
  return body;
}

// A master playlist: video-only and undecodable variants above the best
// audio one, and a worse audio one after it.
constexpr const char* kHlsMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,CODECS=\"avc1.4d401e\"\n"
    "https://hls.example/video.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=448000,CODECS=\"ac-3\"\n"
    "https://hls.example/ac3.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\n"
    "https://hls.example/aac/64.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\n"
    "https://hls.example/aac/128.m3u8\n";

// kHlsMaster padded with a comment to exactly size bytes.
std::string HlsMasterOfSize(size_t size) {
  // The "#" turns the filler into a comment line, so the variants and the expected choice stay
  // those of kHlsMaster whatever the size. The size must be at least the length of the master plus
  // one, or the subtraction wraps round.
  std::string body = std::string(kHlsMaster) + "#";
  body.append(size - body.size(), 'x');
  return body;
}

// One playlist body and what must be read from it. The address is compared in every case, so it is
// "" wherever the result is not Station, and a case that leaves out fallbacks expects none.
struct FileCase {
  const char* name;
  std::string body;
  PlaylistFileResult result;
  const char* address;
  QStringList fallbacks = {};  // the stations after address, tried in turn
};

// A playlist of count stations, n.example for n from 1.
std::string PlsOf(int count) {
  std::string body = "[playlist]\n";
  for (int n = 1; n <= count; ++n)
    body += "File" + std::to_string(n) + "=http://" + std::to_string(n) + ".example/\n";
  return body;
}

// Both ends are included: StationsFrom(2, 16) gives 15 addresses, which with the first station
// make the sixteen that the case AtMostSixteenStations allows.
QStringList StationsFrom(int first, int last) {
  QStringList stations;
  for (int n = first; n <= last; ++n) stations << QStringLiteral("http://%1.example/").arg(n);
  return stations;
}

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

class PlaylistFile : public ::testing::TestWithParam<FileCase> {};

// Each case gets a folder of its own, removed with its contents when the test ends. All three
// fields are checked for failures too, so a refused file must hand over neither an address nor
// fallbacks.
TEST_P(PlaylistFile, GivesItsFirstWebStation) {
  const FileCase& c = GetParam();
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  // The name says nothing: the content decides, as for a download.
  const PlaylistFileStation station = FirstStationOfPlaylistFile(Write(directory, "list", c.body));
  EXPECT_EQ(station.result, c.result);
  EXPECT_EQ(station.address.toStdString(), c.address);
  EXPECT_EQ(station.fallbacks, c.fallbacks);
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// within the table and made of letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PlaylistFile,
    ::testing::Values(
        FileCase{"PlsInTheOrderOfN",
                 "[Playlist]\nnumberofentries=2\nfile2=http://two.example/\n"
                 "FILE1=http://one.example/live\nTitle1=One\n",
                 PlaylistFileResult::Station, "http://one.example/live", {"http://two.example/"}},
        FileCase{"PlsRelativeAndOtherSchemesSkipped",
                 "[playlist]\nFile1=stream.mp3\nFile2=ftp://old.example/a\n"
                 "File3=HTTPS://secure.example/a\n",
                 PlaylistFileResult::Station, "HTTPS://secure.example/a"},
        FileCase{"M3uWithByteOrderMarkAndCrlf",
                 "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Station\r\nfile:///music/a.mp3\r\n"
                 "  https://b.example/s.aac  \r\n",
                 PlaylistFileResult::Station, "https://b.example/s.aac"},
        // As many as the library tries of a downloaded playlist.
        FileCase{"AtMostSixteenStations", PlsOf(20), PlaylistFileResult::Station,
                 "http://1.example/", StationsFrom(2, 16)},
        FileCase{"PlainM3u", "\n\nhttp://plain.example:8000/mount\n",
                 PlaylistFileResult::Station, "http://plain.example:8000/mount"},
        FileCase{"Utf16Pls", Utf16LittleEndian("[playlist]\r\nFile1=http://wide.example/\r\n"),
                 PlaylistFileResult::Station, "http://wide.example/"},
        FileCase{"AtTheBound", M3uOfSize(kBound), PlaylistFileResult::Station,
                 "http://big.example/live"},
        FileCase{"PastTheBound", M3uOfSize(kBound + 1), PlaylistFileResult::TooLarge, ""},
        // HLS: the best variant the library decodes, as it would choose.
        FileCase{"HlsMasterBestDecodableVariant", kHlsMaster, PlaylistFileResult::Station,
                 "https://hls.example/aac/128.m3u8"},
        FileCase{"HlsMasterWithoutCodecs",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\nhttp://a.example/64.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=96000\nhttp://a.example/96.m3u8\n",
                 PlaylistFileResult::Station, "http://a.example/96.m3u8"},
        // Its audio in a rendition of its own: that rendition's playlist.
        FileCase{"HlsMasterAudioRendition",
                 "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",DEFAULT=YES,"
                 "URI=\"https://r.example/audio.m3u8\"\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=900000,CODECS=\"avc1.4d401e,mp4a.40.2\",AUDIO=\"a\"\n"
                 "https://r.example/video.m3u8\n",
                 PlaylistFileResult::Station, "https://r.example/audio.m3u8"},
        FileCase{"HlsOverThePlaylistBound", HlsMasterOfSize(kBound + 1),
                 PlaylistFileResult::Station, "https://hls.example/aac/128.m3u8"},
        FileCase{"HlsPastItsBound", HlsMasterOfSize(kHlsBound + 1), PlaylistFileResult::TooLarge,
                 ""},
        // Segments stand for a station only beside the address they came from.
        FileCase{"HlsMedia",
                 "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nhttp://hls.example/1.ts\n",
                 PlaylistFileResult::HlsMedia, ""},
        FileCase{"HlsMasterRelative",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\naac/128.m3u8\n"
                 "#EXT-X-STREAM-INF:BANDWIDTH=64000\nhttps://hls.example/aac/64.m3u8\n",
                 PlaylistFileResult::HlsRelative, ""},
        FileCase{"HlsMasterNothingDecodable",
                 "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"ac-3\"\n"
                 "https://hls.example/ac3.m3u8\n",
                 PlaylistFileResult::HlsNoVariant, ""},
        FileCase{"HlsMalformed", "#EXTM3U\n#EXT-X-TARGETDURATION:ten\nhttp://hls.example/1.ts\n",
                 PlaylistFileResult::HlsMalformed, ""},
        FileCase{"NoWebEntry", "[playlist]\nFile1=../live/a.mp3\nFile2=file:///a.mp3\n",
                 PlaylistFileResult::NoStation, ""},
        FileCase{"Audio", std::string("ID3\x04\0\0\0\0\0\0\xFF\xFB\x90\x64", 14),
                 PlaylistFileResult::NotPlaylist, ""},
        FileCase{"Empty", "", PlaylistFileResult::NotPlaylist, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// A folder exists but cannot be read as a file, so it counts as Unreadable like a missing path. A
// file that opens and is empty is NotPlaylist instead, as the case Empty above shows.
TEST(PlaylistFileUnreadable, MissingFilesAndDirectories) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  EXPECT_EQ(FirstStationOfPlaylistFile(directory.filePath("none.pls")).result,
            PlaylistFileResult::Unreadable);
  EXPECT_EQ(FirstStationOfPlaylistFile(directory.path()).result, PlaylistFileResult::Unreadable);
}

// Arguments after the program's name, and what the command line asks for.
struct LineCase {
  const char* name;
  // "@uri" stands for the same folder written as a file URI.
  QStringList arguments;  // "@" stands for the folder with station.pls
  CommandLine::Action action;
  // Compared for every action, so it is "" for failures, help and version.
  const char* address;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

class Arguments : public ::testing::TestWithParam<LineCase> {};

// Builds one folder with three playlists, puts its real path into the case's arguments and parses
// the result. The folder has to be made before the files, because opening a file for writing does
// not create its directory.
TEST_P(Arguments, OpenWhatTheyName) {
  const LineCase& c = GetParam();
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  // The space in the name makes the two spellings differ: the path keeps it, the URI carries %20,
  // and both must lead to the same file.
  ASSERT_TRUE(QDir(directory.path()).mkdir("my lists"));
  Write(directory, "my lists/station.pls", "[playlist]\nFile1=http://pls.example/live\n");
  Write(directory, "my lists/master.m3u8", kHlsMaster);
  Write(directory, "my lists/media.m3u8",
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nsegment1.ts\n");
  const QString folder = directory.filePath("my lists");
  // The parser expects the program's name first, as in argv, so each case lists only what follows
  // it.
  QStringList arguments{QStringLiteral("tolvera")};
  // Taken by value, because the replacements change the string and the case itself is const.
  for (QString argument : c.arguments) {
    // This has to come before the plain "@": the other way round, "@uri/gone" would turn into the
    // folder's path followed by "uri/gone" and name a different file.
    argument.replace(QLatin1String("@uri"), QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded));
    argument.replace(QLatin1String("@"), folder);
    arguments << argument;
  }
  const CommandLine line = ParseCommandLine(arguments);
  EXPECT_EQ(line.action, c.action) << line.message.toStdString();
  EXPECT_EQ(line.address.toStdString(), c.address);
  // Every failure needs a message, whether its cause is an option, an address or a file.
  if (c.action == CommandLine::Action::Fail) {
    EXPECT_FALSE(line.message.isEmpty());
    // A file refused is named, so the listener knows which one.
    if (!c.arguments.isEmpty() && c.arguments[0].startsWith(QLatin1Char('@'))) {
      // This holds for the URI spelling too. The folder is compared with its plain space, so a
      // message that repeated the percent-encoded argument would not match; it has to show the
      // decoded path.
      EXPECT_TRUE(line.message.contains(folder)) << line.message.toStdString();
    }
  }
}

// The prefix Cases is used again for Commands below. The names do not clash, since the full name
// of a test also holds its suite, as in Cases/Arguments and Cases/Commands.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        LineCase{"Nothing", {}, CommandLine::Action::Run, ""},
        LineCase{"Address", {"http://radio.example/live?a=1"}, CommandLine::Action::Run,
                 "http://radio.example/live?a=1"},
        // Not a file, and not an address the library would take: refused
        // here, before it could reach a player already running.
        LineCase{"NoScheme", {"radio.example/live"}, CommandLine::Action::Fail, ""},
        LineCase{"NoColon", {"http//radio.example/live"}, CommandLine::Action::Fail, ""},
        LineCase{"Ftp", {"ftp://radio.example/live"}, CommandLine::Action::Fail, ""},
        LineCase{"Gopher", {"gopher://radio.example/"}, CommandLine::Action::Fail, ""},
        LineCase{"NoHost", {"http://"}, CommandLine::Action::Fail, ""},
        LineCase{"Empty", {""}, CommandLine::Action::Fail, ""},
        // A local file that is no playlist (the library plays no local
        // audio either: it opens http and https only).
        LineCase{"FileUriOfNoPlaylist", {"file:///etc/passwd"}, CommandLine::Action::Fail, ""},
        LineCase{"PlaylistPath", {"@/station.pls"}, CommandLine::Action::Run,
                 "http://pls.example/live"},
        // As a browser passes it: percent-encoded, the space as %20.
        LineCase{"PlaylistUri", {"@uri/station.pls"}, CommandLine::Action::Run,
                 "http://pls.example/live"},
        LineCase{"FirstOfSeveral", {"@/station.pls", "http://second.example/"},
                 CommandLine::Action::Run, "http://pls.example/live"},
        LineCase{"HlsMasterPlaylist", {"@uri/master.m3u8"}, CommandLine::Action::Run,
                 "https://hls.example/aac/128.m3u8"},
        LineCase{"HlsMediaPlaylist", {"@/media.m3u8"}, CommandLine::Action::Fail, ""},
        LineCase{"MissingPlaylist", {"@/gone.m3u"}, CommandLine::Action::Fail, ""},
        LineCase{"MissingUri", {"@uri/gone"}, CommandLine::Action::Fail, ""},
        LineCase{"Help", {"--help"}, CommandLine::Action::ShowHelp, ""},
        LineCase{"HelpAll", {"--help-all"}, CommandLine::Action::ShowHelp, ""},
        LineCase{"Version", {"--version"}, CommandLine::Action::ShowVersion, ""},
        LineCase{"UnknownOption", {"--shuffle"}, CommandLine::Action::Fail, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// Commands for the player already running, and the ones refused.
struct CommandCase {
  const char* name;
  QStringList arguments;
  CommandLine::Action action;
  // Empty for a refused line, which must not carry a method along with its failure.
  const char* method;
  // Values in the method's own units: a volume is a fraction from 0 to 1, so 40 percent is
  // expected as 0.4.
  QVariantList methodArguments;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class Commands : public ::testing::TestWithParam<CommandCase> {};

// Parses the arguments behind a program name and compares method and values even when the line is
// refused, so that TwoCommands, for example, must not leave "Pause" behind.
TEST_P(Commands, NameTheirMethod) {
  const CommandCase& c = GetParam();
  const CommandLine line = ParseCommandLine(QStringList{QStringLiteral("tolvera")} + c.arguments);
  EXPECT_EQ(line.action, c.action) << line.message.toStdString();
  EXPECT_EQ(line.method.toStdString(), c.method);
  EXPECT_EQ(line.arguments, c.methodArguments);
  if (c.action == CommandLine::Action::Fail) {
    EXPECT_FALSE(line.message.isEmpty());
  }
}

// Short names for the table below, where nearly every row would otherwise repeat the full scope.
constexpr auto Command = CommandLine::Action::Command;
constexpr auto Fail = CommandLine::Action::Fail;

// Volume values come both as a separate argument and after "=". Both ends of the range are
// guarded, and "nan" has its own row because number parsers commonly accept it while every
// comparison with it is false, so a test for "below 0 or above 100" alone would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, Commands,
    ::testing::Values(
        CommandCase{"Pause", {"--pause"}, Command, "Pause", {}},
        CommandCase{"Resume", {"--resume"}, Command, "Resume", {}},
        CommandCase{"PlayPause", {"--play-pause"}, Command, "PlayPause", {}},
        CommandCase{"Play", {"--play"}, Command, "Play", {}},
        CommandCase{"Stop", {"--stop"}, Command, "Stop", {}},
        CommandCase{"SaveSong", {"--save-song"}, Command, "SaveSong", {}},
        CommandCase{"Record", {"--record"}, Command, "SetRecording", {true}},
        CommandCase{"StopRecording", {"--stop-recording"}, Command, "SetRecording", {false}},
        CommandCase{"AddFavourite", {"--add-favourite"}, Command, "AddFavourite", {}},
        CommandCase{"Quit", {"--quit"}, Command, "Quit", {}},
        CommandCase{"VolumeInPercent", {"--volume", "40"}, Command, "SetVolume", {0.4}},
        CommandCase{"VolumeWithAFraction", {"--volume=12.5"}, Command, "SetVolume", {0.125}},
        CommandCase{"VolumeSilent", {"--volume", "0"}, Command, "SetVolume", {0.0}},
        CommandCase{"VolumeAboveFull", {"--volume", "140"}, Fail, "", {}},
        CommandCase{"VolumeBelowSilence", {"--volume=-5"}, Fail, "", {}},
        CommandCase{"VolumeNoNumber", {"--volume", "loud"}, Fail, "", {}},
        CommandCase{"VolumeNotANumber", {"--volume", "nan"}, Fail, "", {}},
        CommandCase{"VolumeWithoutAValue", {"--volume"}, Fail, "", {}},
        CommandCase{"TwoCommands", {"--pause", "--stop"}, Fail, "", {}},
        CommandCase{"ACommandWithAnAddress", {"--pause", "http://radio.example/"}, Fail, "", {}}),
    [](const auto& test) { return std::string(test.param.name); });

// --help names every command, in English where the player speaks English.
TEST(Help, ListsTheCommandsInEnglish) {
  // Stops here if the translations cannot be installed, since the checks on wording would then
  // mean nothing.
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::English)));
  const CommandLine line = ParseCommandLine({"tolvera", "--help"});
  // The message is already built, so the translators can go before the checks. The loop walks a
  // list that findChildren returned, so deleting the children on the way does not disturb it. It
  // reaches only translators that are children of the application object.
  for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  // The space after each option matters: "--play" alone would also be found inside "--play-pause",
  // and a missing entry would go unnoticed.
  for (const char* option : {"--pause ", "--resume ", "--play-pause ", "--play ", "--stop ",
                             "--volume <percent> ", "--save-song ", "--record ",
                             "--stop-recording ", "--add-favourite ", "--quit "})
    EXPECT_TRUE(line.message.contains(QLatin1String(option))) << option;
  // Unicode's blocks for Chinese and Japanese text begin at U+2E80, so a character from there on
  // is not English. Accented letters and typographic quotes lie below and pass.
  for (const QChar character : line.message)
    EXPECT_LT(character.unicode(), 0x2E80) << line.message.toStdString();
  // The range check alone would accept any text in Latin letters, so one real phrase is compared
  // as well.
  EXPECT_TRUE(line.message.contains(QLatin1String("Pause the running player")));
}

// Every refusal of a file or an address, in English where the player
// speaks English.
TEST(PlaylistFileRefusals, HaveTheirEnglishTranslation) {
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  // One body for each kind of refusal, in this order: too large, no playlist, no web station,
  // malformed HLS, HLS media, relative HLS variants, and no decodable variant.
  const std::string refused[] = {
      M3uOfSize(kBound + 1),
      "ID3",
      "[playlist]\nFile1=a.mp3\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:ten\n",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n1.ts\n",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n1.m3u8\n",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,CODECS=\"ac-3\"\nhttp://a.example/1.m3u8\n"};
  // The missing file stands for the unreadable kind. It also makes the list one long, so the files
  // written next are named 1.m3u8 to 7.m3u8.
  QStringList paths{directory.filePath("missing.m3u")};
  for (const std::string& body : refused)
    paths << Write(directory, QStringLiteral("%1.m3u8").arg(paths.size()), body);
  // Two arguments that are refused as addresses: one with another scheme, one without a colon.
  // That makes ten refusals in all.
  paths << QStringLiteral("ftp://radio.example/") << QStringLiteral("http//radio.example/");

  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::English)));
  std::vector<CommandLine> lines;
  // Every line is parsed while the translators are installed, because the text of a message is
  // fixed at that moment.
  for (const QString& path : paths) lines.push_back(ParseCommandLine({"tolvera", path}));
  // Done before the checks, since the ASSERT below may leave the test early and would otherwise
  // leave English installed for later tests.
  for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  std::set<QString> messages;
  for (const CommandLine& line : lines) {
    ASSERT_EQ(line.action, CommandLine::Action::Fail);
    // The reason without the path: each refusal says its own.
    messages.insert(line.message.left(line.message.indexOf(QLatin1Char(':'))));
    for (const QChar character : line.message)
      EXPECT_LT(character.unicode(), 0x2E80) << line.message.toStdString();
  }
  // A set drops duplicates, so ten lines must give ten different reasons. With the paths left in,
  // the messages would differ anyway and this would prove nothing. A message without a colon is
  // kept whole, because left() with -1 returns the full string.
  EXPECT_EQ(messages.size(), lines.size());
}

// The expected name is not the "tolvera" passed in. The main function sets no application name, so
// Qt falls back to that of the executable, and renaming the test program changes this text.
TEST(Version, IsTheApplicationsVersion) {
  const CommandLine line = ParseCommandLine({"tolvera", "--version"});
  EXPECT_EQ(line.message.toStdString(), "command_line_test 9.8.7\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Has to exist before any test runs, as the tests reach it through instance(), and it lives
  // until main returns.
  QCoreApplication application(argc, argv);
  // A made-up version that the Version test expects word for word; change both together.
  QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
