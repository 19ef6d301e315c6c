// SPDX-License-Identifier: GPL-3.0-or-later
// The listener's stations and their file: what survives a restart, the
// recent list's rules, unreadable files kept aside, and a directory that
// cannot be written.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "directory/StationList.h"

namespace {

// The number decides both name and address, so two entries with the same number are the same
// station even when only one carries an id.
StationEntry Station(int number, const QString& id = QString()) {
  return {QStringLiteral("Station %1").arg(number),
          QStringLiteral("http://radio.example/%1").arg(number), id};
}

// The marker keeps a missing file apart from an empty one, which is itself one of the contents
// tested below.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<missing>";
  return file.readAll();
}

// The file is closed, and so flushed, on return; a store made afterwards reads all of it. A failed
// open ends this helper only, not the test that called it.
void Write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class StationListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    // Has to be set before a test makes its first StationStore, so that it works in the temporary
    // directory and not on the listener's own stations.
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
  }
  QString FilePath() const { return data.path() + QStringLiteral("/tolvera/stations.json"); }
  // Empty as well when the player's directory does not exist yet.
  QStringList AsideFiles() const {
    return QDir(data.path() + QStringLiteral("/tolvera"))
        .entryList({QStringLiteral("stations.json.unreadable-*")}, QDir::Files);
  }

  QTemporaryDir data;
};

TEST_F(StationListTest, FavouritesAndRecentStationsSurviveARestart) {
  {
    StationList stations{StationStore()};
    EXPECT_EQ(stations.LoadResult(), StationStore::Loaded::Missing);
    stations.ToggleFavourite(Station(1, QStringLiteral("uuid-1")));
    stations.ToggleFavourite(Station(2));
    stations.ToggleFavourite(Station(3));
    // The second toggle of an address takes it out, so favourites 1 and 3 remain, in the order
    // they were added.
    stations.ToggleFavourite(Station(2));  // removed again
    stations.AddRecent(Station(4));
    stations.AddRecent(Station(5, QStringLiteral("uuid-5")));
  }
  EXPECT_TRUE(QFile::exists(FilePath()));
  StationList restarted{StationStore()};
  EXPECT_EQ(restarted.LoadResult(), StationStore::Loaded::Read);
  EXPECT_EQ(restarted.Favourites(),
            (QList<StationEntry>{Station(1, QStringLiteral("uuid-1")), Station(3)}));
  // Newest first: 4 was added before 5 and comes after it.
  EXPECT_EQ(restarted.Recent(),
            (QList<StationEntry>{Station(5, QStringLiteral("uuid-5")), Station(4)}));
  EXPECT_TRUE(AsideFiles().isEmpty());
}

TEST_F(StationListTest, WithoutXdgDataHomeTheFileIsUnderTheHomeDirectory) {
  const QByteArray home = qgetenv("HOME");
  qunsetenv("XDG_DATA_HOME");
  qputenv("HOME", data.path().toUtf8());
  const QString path = StationStore().Path();
  // Put back before the check, because SetUp renews XDG_DATA_HOME for each test but not HOME. The
  // path was therefore taken while the changed HOME was in force.
  qputenv("HOME", home);
  EXPECT_EQ(path, data.path() + QStringLiteral("/.local/share/tolvera/stations.json"));
}

TEST_F(StationListTest, RecentStationsAreTheNewestFiftyEachOnceWithTheirNames) {
  StationList stations{StationStore()};
  stations.AddRecent(Station(0, QStringLiteral("uuid-0")));
  for (int number = 1; number <= 60; ++number) stations.AddRecent(Station(number));
  ASSERT_EQ(stations.Recent().size(), StationList::RecentLimit);
  EXPECT_EQ(stations.Recent().front(), Station(60));
  // Sixty-one stations were added, 0 to 60; the newest fifty are 60 down to 11.
  EXPECT_EQ(stations.Recent().back(), Station(11));

  // Played again: first, once, and the directory's id stays known.
  stations.AddRecent(Station(20, QStringLiteral("uuid-20")));
  // Added without an id this time: the entry moves to the front but keeps the id from the call
  // before.
  stations.AddRecent(Station(20));
  EXPECT_EQ(stations.Recent().size(), StationList::RecentLimit);
  EXPECT_EQ(stations.Recent().front(), Station(20, QStringLiteral("uuid-20")));
  // Counted by address, since a duplicate that differed only in its id would escape a comparison
  // of whole entries.
  EXPECT_EQ(std::count_if(stations.Recent().begin(), stations.Recent().end(),
                          [](const StationEntry& entry) { return entry.address == Station(20).address; }),
            1);

  // The station's own name replaces only a name that is the address.
  const QString bare = QStringLiteral("http://bare.example/live");
  stations.AddRecent({bare, bare, QString()});
  stations.NameStation(bare, QStringLiteral("Bare FM"));
  // This one already has a proper name, so the call changes nothing. Neither call moves an entry:
  // the bare address stays first and station 20 second.
  stations.NameStation(Station(20).address, QStringLiteral("Its own name"));
  EXPECT_EQ(stations.Recent()[0].name, QStringLiteral("Bare FM"));
  EXPECT_EQ(stations.Recent()[1].name, Station(20).name);
  // A second list reads the file while the first still exists, so the new name was saved at once
  // and not on destruction.
  EXPECT_EQ(StationList{StationStore()}.Recent(), stations.Recent());
}

TEST_F(StationListTest, MatchesFavouritesFirstThenRecentOnesEachAddressOnce) {
  StationList stations{StationStore()};
  stations.AddRecent({QStringLiteral("Jazz Recent"), QStringLiteral("http://a.example/"), {}});
  stations.AddRecent({QStringLiteral("Rock"), QStringLiteral("http://jazz.example/rock"), {}});
  stations.AddRecent({QStringLiteral("Jazz Favourite"), QStringLiteral("http://b.example/"), {}});
  stations.ToggleFavourite({QStringLiteral("Jazz Favourite"), QStringLiteral("http://b.example/"), {}});
  QStringList names;
  for (const StationEntry& entry : stations.Matching(QStringLiteral("JAZZ"))) names << entry.name;
  // Case is ignored and the address counts too: "Rock" matches through jazz.example. The favourite
  // is also a recent station but is listed once, and the recent ones follow newest first.
  EXPECT_EQ(names, (QStringList{QStringLiteral("Jazz Favourite"), QStringLiteral("Rock"),
                                QStringLiteral("Jazz Recent")}));
  // An empty text matches everything: three addresses, though favourites and recent stations hold
  // four entries together.
  EXPECT_EQ(stations.Matching(QString()).size(), 3);
}

TEST_F(StationListTest, AFileThatCannotBeReadIsKeptAsideAndNeverOverwritten) {
  // Broken JSON, another version and wrong types are all refused as a whole: a single recent entry
  // without an address sets the entire file aside, and the good parts are not picked out.
  const QList<QByteArray> unreadable = {
      "",
      "{\"version\":1,\"favourites\":[{\"name\":\"cut short",
      "[1,2,3]",
      "{\"version\":7,\"favourites\":[],\"recent\":[]}",
      "{\"version\":1,\"favourites\":{\"name\":\"x\"}}",
      "{\"version\":1,\"recent\":[{\"name\":\"no address\"}]}",
      "{\"version\":1,\"recent\":[\"http://radio.example/1\"]}",
  };
  for (qsizetype index = 0; index < unreadable.size(); ++index) {
    SCOPED_TRACE(unreadable[index].toStdString());
    // From the second round on this replaces the file saved at the end of the round before, so
    // only the copies kept aside add up: one after the first round, seven after the last.
    Write(FilePath(), unreadable[index]);
    StationList stations{StationStore()};
    EXPECT_EQ(stations.LoadResult(), StationStore::Loaded::KeptAside);
    EXPECT_TRUE(stations.Favourites().isEmpty());
    EXPECT_TRUE(stations.Recent().isEmpty());
    EXPECT_FALSE(QFile::exists(FilePath()));
    // Saving makes a new file and leaves every one kept aside as it was.
    stations.ToggleFavourite(Station(1));
    EXPECT_EQ(StationList{StationStore()}.Favourites(), QList<StationEntry>{Station(1)});
    const QStringList aside = AsideFiles();
    ASSERT_EQ(aside.size(), index + 1);
    QList<QByteArray> kept;
    for (const QString& name : aside)
      kept << ReadAll(data.path() + QStringLiteral("/tolvera/") + name);
    // Earlier contents are looked for again in each round, so a new copy that took the name of an
    // older one and replaced it would be noticed.
    for (qsizetype earlier = 0; earlier <= index; ++earlier)
      EXPECT_TRUE(kept.contains(unreadable[earlier])) << earlier;
  }
}

TEST_F(StationListTest, AnUnwritableDirectoryCostsOnlyTheSaving) {
  // A file where the player's directory should be: it can never be made.
  Write(data.path() + QStringLiteral("/tolvera"), "in the way");
  StationList stations{StationStore()};
  // Missing and not KeptAside: there is no station file to move away, and the obstacle itself is
  // not treated as one.
  EXPECT_EQ(stations.LoadResult(), StationStore::Loaded::Missing);
  stations.ToggleFavourite(Station(1));
  stations.AddRecent(Station(2));
  EXPECT_TRUE(stations.IsFavourite(Station(1).address));
  EXPECT_EQ(stations.Recent(), QList<StationEntry>{Station(2)});
  // The changes above hold in memory although nothing could be written; the store itself reports
  // the failure by returning false.
  EXPECT_FALSE(StationStore().Save({}));
  EXPECT_EQ(ReadAll(data.path() + QStringLiteral("/tolvera")), "in the way");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
