// SPDX-License-Identifier: GPL-3.0-or-later
// The directory client alone, against the tests' own directory server:
// what it asks, what it makes of the answers, discovery and fail-over,
// cancelling, and the click count.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "directory/StationDirectory.h"
#include "directory_server.h"

namespace {

namespace tt = tolvera::testing;
using tt::DirectoryServer;
using tt::ListedStation;

// Set as the application's version in main and expected again in the User-Agent checks, so both
// sides have to use this one constant.
const char Version[] = "2.5.1";

// A stand-in for the DNS: the servers it is given, one turn of the event
// loop later; counts how often it was asked.
class ListedServers : public QObject, public ServerLookup {
 public:
  // The counter belongs to the test and is held by reference, so it has to outlive the lookup. The
  // test can still read it once the directory owns the lookup.
  ListedServers(QList<QUrl> listed, int& asked) : servers(std::move(listed)), count(asked) {}
  void FindServers(std::function<void(QList<QUrl>)> found) override {
    ++count;
    // The list is read when the timer fires, not when the search asks. With this as the timer's
    // context, a lookup destroyed before that turn drops the callback instead of running it on a
    // dead object.
    QTimer::singleShot(0, this, [this, found] { found(servers); });
  }
  // Open to the tests so that one can change the list after the lookup has been moved into a
  // directory.
  QList<QUrl> servers;

 private:
  int& count;
};

// Https like the working servers, because discovery counts only https addresses; the failure then
// has to come from the connection and not from the scheme.
QUrl DeadServer() {
  return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(tt::DeadPort()));
}

// What the directory answered one search.
struct Answers {
  // The spies connect here, so an Answers has to exist before Search is called; a signal sent
  // earlier would not be recorded.
  explicit Answers(StationDirectory& directory)
      : found(&directory, &StationDirectory::found),
        unreachable(&directory, &StationDirectory::unreachable) {}
  // True for either kind of answer, and at once if one was recorded before. The spies are never
  // cleared, so a test waiting for a second answer has to compare the count itself.
  bool WaitForOne() {
    return QTest::qWaitFor([this] { return found.size() + unreachable.size() > 0; },
                           20000);
  }
  QSignalSpy found;
  QSignalSpy unreachable;
};

// Five entries, of which the first test expects three back. The first one gives no codec, bitrate
// or country, so the MP3, 128 and DE expected for it are defaults from outside this table.
const QList<ListedStation> Listing = {
    {QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81"), QStringLiteral("  Jazz  One "),
     QStringLiteral("http://jazz.example/listen.pls"),
     QStringLiteral("http://jazz.example:8000/live.mp3")},
    // No resolved address: the listed one is used.
    {QStringLiteral("b2c3"), QStringLiteral("Jazz Two"),
     QStringLiteral("https://two.example/aac"), QString(), QStringLiteral("AAC+"), 64,
     QStringLiteral("FR")},
    // An HLS station: listed like any other, its master playlist the address.
    {QStringLiteral("c3d4"), QStringLiteral("Jazz HLS"),
     QStringLiteral("https://hls.example/master.m3u8"),
     QStringLiteral("https://hls.example/master.m3u8"), QStringLiteral("AAC"), 96,
     QStringLiteral("US"), 1},
    // Failed the directory's last check.
    {QStringLiteral("d4e5"), QStringLiteral("Jazz Broken"),
     QStringLiteral("http://broken.example/"), QStringLiteral("http://broken.example/"),
     QStringLiteral("MP3"), 128, QStringLiteral("NL"), 0, 0},
    // No usable address at all.
    {QStringLiteral("e5f6"), QStringLiteral("Jazz Nowhere"), QStringLiteral("ftp://x/"),
     QString()},
};

TEST(StationDirectoryTest, AsksOneServerOverHttpsAndReadsItsStations) {
  DirectoryServer server;
  server.Answer(Listing);
  StationDirectory directory(server.Address());
  Answers answers(directory);

  // The space, the ampersand and the plus all have a meaning in a query string: unescaped, the
  // ampersand would end the value after "jazz ". The same text has to come back in the signal and
  // reach the server whole.
  directory.Search(QStringLiteral("jazz & blues+"));
  ASSERT_TRUE(answers.WaitForOne());
  ASSERT_EQ(answers.found.size(), 1);
  EXPECT_EQ(answers.found[0][0].toString(), QStringLiteral("jazz & blues+"));
  const auto stations = answers.found[0][1].value<QList<DirectoryStation>>();
  // Five were listed; d4e5 failed its check and e5f6 has only an ftp address, which leaves three.
  // The assertion also guards the indexing below, since a QVariant that cannot be converted yields
  // an empty list.
  ASSERT_EQ(stations.size(), 3);
  EXPECT_EQ(stations[0].directoryId, QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81"));
  // Listed as "  Jazz  One ": the outer spaces go and the inner two become one.
  EXPECT_EQ(stations[0].name, QStringLiteral("Jazz One"));
  // The resolved stream is preferred to the listed .pls playlist; the next station has no resolved
  // address and falls back to its listed one.
  EXPECT_EQ(stations[0].address, QStringLiteral("http://jazz.example:8000/live.mp3"));
  EXPECT_EQ(stations[0].codec, QStringLiteral("MP3"));
  EXPECT_EQ(stations[0].bitrate, 128);
  EXPECT_EQ(stations[0].countryCode, QStringLiteral("DE"));
  EXPECT_EQ(stations[1].address, QStringLiteral("https://two.example/aac"));
  EXPECT_EQ(stations[2].name, QStringLiteral("Jazz HLS"));
  EXPECT_EQ(stations[2].address, QStringLiteral("https://hls.example/master.m3u8"));

  ASSERT_EQ(server.Requests().size(), 1);
  const DirectoryServer::Request& asked = server.Requests()[0];
  EXPECT_EQ(asked.method, "GET");
  EXPECT_EQ(asked.path, QStringLiteral("/json/stations/search"));
  EXPECT_EQ(asked.query.queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded),
            QStringLiteral("jazz & blues+"));
  for (const auto& [key, value] : {std::pair{"hidebroken", "true"},
                                   {"order", "clickcount"},
                                   {"reverse", "true"},
                                   {"limit", "20"}})
    EXPECT_EQ(asked.query.queryItemValue(QString::fromLatin1(key)), QString::fromLatin1(value))
        << key;
  EXPECT_EQ(asked.userAgent, QByteArray("Tolvera/") + Version);
}

// A server that fails a search in one way; the directory must count it as
// a failure, and go on to the next server.
struct Fault {
  const char* name;
  // Returns the address to search and may put a running server in the pointer, which the test then
  // owns for its whole length. The pointer stays null when there is no server at all, so it is
  // checked before use.
  std::function<QUrl(std::unique_ptr<DirectoryServer>&)> start;
};

void PrintTo(const Fault& fault, std::ostream* out) { *out << fault.name; }

class FailingServer : public ::testing::TestWithParam<Fault> {};

// Each fault is tried twice: as the only server, where the search has to end as unreachable, and
// listed ahead of a good one, where the listener should see only the good answer.
TEST_P(FailingServer, AloneIsUnreachableAndIsPassedOverWithAnother) {
  std::unique_ptr<DirectoryServer> faulty;
  const QUrl faultyAddress = GetParam().start(faulty);
  DirectoryServer good;
  good.Answer(Listing);

  {
    StationDirectory alone(faultyAddress);
    Answers answers(alone);
    alone.Search(QStringLiteral("jazz"));
    // The server that never answers is covered too, so the directory has to give up by itself
    // within the 20 seconds this waits.
    ASSERT_TRUE(answers.WaitForOne());
    EXPECT_EQ(answers.found.size(), 0);
    ASSERT_EQ(answers.unreachable.size(), 1);
    EXPECT_EQ(answers.unreachable[0][0].toString(), QStringLiteral("jazz"));
  }

  int asked = 0;
  // The faulty address comes first and the listed order is asked for; if the good server were
  // tried first, the search would succeed without any fail-over.
  StationDirectory directory(
      std::make_unique<ListedServers>(QList<QUrl>{faultyAddress, good.Address()}, asked),
      StationDirectory::FirstServer::Listed);
  Answers answers(directory);
  directory.Search(QStringLiteral("jazz"));
  ASSERT_TRUE(answers.WaitForOne());
  EXPECT_EQ(answers.unreachable.size(), 0);
  ASSERT_EQ(answers.found.size(), 1);
  EXPECT_EQ(good.SearchedNames(), QStringList{QStringLiteral("jazz")});

  // The server that answered is asked first from now on.
  const qsizetype faultyRequests = faulty ? faulty->Requests().size() : 0;
  directory.Search(QStringLiteral("blues"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.found.size() == 2; }, 20000));
  EXPECT_EQ(faulty ? faulty->Requests().size() : 0, faultyRequests);
  // Still one lookup after two searches: the servers found the first time are kept.
  EXPECT_EQ(asked, 1);
}

// The server is made when the test calls the returned function, not when the parameter list is
// built, so each run gets a fresh one that its caller owns.
std::function<QUrl(std::unique_ptr<DirectoryServer>&)> Serving(
    DirectoryServer::Searches searches,
    DirectoryServer::Certificate certificate = DirectoryServer::Certificate::Trusted) {
  return [searches, certificate](std::unique_ptr<DirectoryServer>& server) {
    server = std::make_unique<DirectoryServer>(DirectoryServer::Transport::Tls, certificate);
    server->SetSearches(searches);
    return server->Address();
  };
}

// The self-signed server answers searches normally, so its certificate alone has to make the
// search fail. The names become part of the test names and must be unique, of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailingServer,
    ::testing::Values(
        Fault{"NothingListens", [](std::unique_ptr<DirectoryServer>&) { return DeadServer(); }},
        Fault{"NotTheDirectorysJson", Serving(DirectoryServer::Searches::Garbage)},
        Fault{"AnswerOverOneMebibyte", Serving(DirectoryServer::Searches::Oversized)},
        Fault{"CertificateNobodyVouchesFor",
              Serving(DirectoryServer::Searches::Answer,
                      DirectoryServer::Certificate::SelfSigned)},
        Fault{"NeverAnswers", Serving(DirectoryServer::Searches::Hold)}),
    [](const ::testing::TestParamInfo<Fault>& fault) { return std::string(fault.param.name); });

TEST(StationDirectoryTest, DiscoversServersAtTheFirstSearchAndAgainWhenNoneWereFound) {
  DirectoryServer server;
  server.Answer(Listing);
  int asked = 0;
  auto lookup = std::make_unique<ListedServers>(QList<QUrl>{}, asked);
  // Taken before the move: the object stays at the same address, so the reference is good for as
  // long as the directory lives.
  ListedServers& servers = *lookup;
  StationDirectory directory(std::move(lookup));
  Answers answers(directory);
  EXPECT_EQ(asked, 0);  // nothing is looked up before a search

  directory.Search(QStringLiteral("jazz"));
  ASSERT_TRUE(answers.WaitForOne());
  // An empty server list is reported as unreachable, so the search does not end in silence.
  EXPECT_EQ(answers.unreachable.size(), 1);
  EXPECT_EQ(asked, 1);

  // Only the server's https address counts.
  QUrl plain = server.Address();
  plain.setScheme(QStringLiteral("http"));
  servers.servers = {plain, server.Address()};
  directory.Search(QStringLiteral("jazz"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.found.size() == 1; }, 20000));
  directory.Search(QStringLiteral("blues"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return answers.found.size() == 2; }, 20000));
  // One lookup for the first search, which found no server, and one for the second; the third
  // search reuses what the second found.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(server.SearchedNames(), (QStringList{QStringLiteral("jazz"), QStringLiteral("blues")}));
}

TEST(StationDirectoryTest, ANewSearchCancelsTheOneUnderWay) {
  DirectoryServer server;
  server.Answer(Listing);
  server.SetSearches(DirectoryServer::Searches::Hold);
  StationDirectory directory(server.Address());
  Answers answers(directory);

  directory.Search(QStringLiteral("ja"));
  // The request has to reach the server before the next search starts, or there would be no held
  // connection to see closed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 1; }, 20000));
  server.SetSearches(DirectoryServer::Searches::Answer);
  directory.Search(QStringLiteral("jazz"));
  ASSERT_TRUE(answers.WaitForOne());
  ASSERT_EQ(answers.found.size(), 1);
  EXPECT_EQ(answers.found[0][0].toString(), QStringLiteral("jazz"));
  // The held request's connection is closed, not left to time out.
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Abandoned() == 1; }, 20000));

  // Cancelling alone: no answer comes for it.
  server.SetSearches(DirectoryServer::Searches::Hold);
  directory.Search(QStringLiteral("blues"));
  // The third request: "ja", "jazz" and now "blues".
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 3; }, 20000));
  directory.Cancel();
  // Abandoned are "ja" and "blues". Waiting here also runs the event loop, so an answer wrongly
  // sent for the cancelled search has a chance to show up in the count below, which stays at the
  // one for "jazz".
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Abandoned() == 2; }, 20000));
  EXPECT_EQ(answers.found.size() + answers.unreachable.size(), 1);
}

TEST(StationDirectoryTest, CountsAClickOnTheServerThatAnswered) {
  DirectoryServer server;
  server.Answer(Listing);
  StationDirectory directory(server.Address());
  directory.CountClick(QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81"));
  // Not a station id: nothing of it may reach the path.
  directory.CountClick(QStringLiteral("../stations/search?name=x"));
  directory.CountClick(QStringLiteral("b2c3"));
  // Three calls but two requests, since the malformed id sends none. Both a full UUID and the
  // short b2c3 pass as ids.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.Requests().size() == 2; }, 20000));
  QStringList clicked = server.ClickedStations();
  clicked.sort();  // the two requests race each other
  EXPECT_EQ(clicked, (QStringList{QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81"),
                                  QStringLiteral("b2c3")}));
  EXPECT_EQ(server.Requests()[0].userAgent, QByteArray("Tolvera/") + Version);
}

TEST(StationDirectoryTest, ReverseLookupNamesOfTheServersAddresses) {
  // IPv4 turns its four numbers round. IPv6 is first written out to 32 hex digits, then reversed
  // digit by digit: the "::" stands for three zero groups, and 2e9 is padded to 02e9, giving
  // 9.e.2.0.
  const std::pair<const char*, const char*> cases[] = {
      {"91.132.145.114", "114.145.132.91.in-addr.arpa"},
      {"0.0.0.255", "255.0.0.0.in-addr.arpa"},
      {"2a01:4f8:c012:2e9::1",
       "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.9.e.2.0.2.1.0.c.8.f.4.0.1.0.a.2.ip6.arpa"},
  };
  for (const auto& [address, name] : cases)
    EXPECT_EQ(ReverseLookupName(QHostAddress(QString::fromLatin1(address))),
              QString::fromLatin1(name))
        << address;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QString::fromLatin1(Version));
  // Has to come before the tests run: the directory refuses a certificate nobody vouches for, so
  // searches on the ordinary test servers would otherwise fail as well.
  tt::TrustTestCertificates();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
