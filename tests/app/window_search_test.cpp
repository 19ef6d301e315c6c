// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a station from the window's address box, on the scripted
// stand-in of the audio library and the tests' own directory server: the
// popup, choosing from it, what is sent and when, offline, and the
// listener's stations across a restart.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTest>
#include <memory>

#include <QTranslator>

#include "window/Translations.h"
#include "directory/StationSearch.h"
#include "directory_server.h"
#include "fake_bass.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;
using tt::DirectoryServer;
using tt::ListedStation;
using tt::WindowRecorder;

const QString JazzId = QStringLiteral("96062a7b-0601-11e8-ae97-52543be04c81");
const QString JazzAddress = QStringLiteral("http://127.0.0.1:1/jazz.mp3");
const QString JazzRow = QStringLiteral("Jazz One  ·  MP3 128 kbit/s DE");
const QString Offline = QStringLiteral("无法连接电台目录");

// The two entries cover both kinds of row. The first has a playlist address and a second, direct
// one, and the tests expect the direct one to be played. The second has no direct address, a
// bitrate of 0 and an empty last field, so its row shrinks to the name and "AAC".
const QList<ListedStation> Listing = {
    {JazzId, QStringLiteral("Jazz One"), QStringLiteral("http://127.0.0.1:1/jazz.pls"),
     JazzAddress},
    {QStringLiteral("b2c3"), QStringLiteral("Jazz Two"), QStringLiteral("http://127.0.0.1:1/two"),
     QString(), QStringLiteral("AAC"), 0, QString()},
};

// A stream that buffers in three steps and then plays: several changes of
// the model's state after playback has started.
fake_bass::Opening BuffersThenPlays() {
  fake_bass::Opening opening;
  opening.passes = {{1000, 200, 1}, {1000, 500, 1}, {1000, 1000, 1}};
  return opening;
}

// Each test gets its own data directory and directory server, both ready before a window exists. A
// test first changes the server, its address or the stored stations if it needs to, then calls
// Open, which builds the window. Open may be called again after form.reset(): data and server
// stay, which is how a restart is played through.
class SearchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data.isValid());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    server.Answer(Listing);
    UseDirectory(server.Address());
  }

  // Replaces the address set by SetUp. The tests call it before Open, so the window is built with
  // the new one.
  void UseDirectory(const QUrl& address) {
    qputenv("TOLVERA_DIRECTORY_SERVER", address.toString().toUtf8());
  }

  // The scripted library and the global Channel are reset before the window is built, so nothing
  // carries over from an earlier window. A failed ASSERT in here leaves only this function; the
  // test's body goes on.
  void Open(std::vector<fake_bass::Opening> openings = {}) {
    fake_bass::Reset(true, std::move(openings));
    Channel = 0;
    form = std::make_unique<TForm1>();
    recorder.Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    search = form->findChild<StationSearch*>();
    ASSERT_NE(search, nullptr);
  }

  // Destroys the window while the server, the recorder and the data directory still exist. search
  // belongs to the window and is dangling from here until Open looks it up again.
  void TearDown() override { form.reset(); }

  // Selecting everything first makes the first key replace the old text. To add to what is there,
  // send the keys directly, as the cancelling test does.
  void Type(const QString& text) {
    form->Edit1->setFocus(Qt::OtherFocusReason);
    form->Edit1->selectAll();
    QTest::keyClicks(form->Edit1, text);
  }

  QAbstractItemView* Popup() { return search->Completer().popup(); }

  // The popup's rows while it is shown; empty when it is hidden.
  QStringList Rows() {
    QStringList rows;
    // A hidden popup may still hold rows in its model; they do not count as offered.
    if (!Popup()->isVisible()) return rows;
    const QAbstractItemModel* model = Popup()->model();
    for (int row = 0; row < model->rowCount(); ++row)
      rows << model->index(row, 0).data().toString();
    return rows;
  }

  // Compares all the rows and their order, so it also waits through intermediate lists, such as
  // local stations shown before the directory has answered.
  bool WaitForRows(const QStringList& expected) {
    bool shown = QTest::qWaitFor([&] { return Rows() == expected; }, 20000);
    // The caller's ASSERT would say only that this was false; the rows seen at the end tell why.
    if (!shown) ADD_FAILURE() << Rows().join(u'|').toStdString();
    return shown;
  }

  // Takes the first row with exactly this text, through the keyboard as a listener would. It
  // returns right after the key, because the choice may change the model being walked.
  void Choose(const QString& row) {
    const QAbstractItemModel* model = Popup()->model();
    for (int index = 0; index < model->rowCount(); ++index) {
      if (model->index(index, 0).data().toString() != row) continue;
      Popup()->setCurrentIndex(model->index(index, 0));
      QTest::keyClick(Popup(), Qt::Key_Return);
      return;
    }
    ADD_FAILURE() << "no row " << row.toStdString();
  }

  // The request number must match exactly: playback left from an earlier request does not pass,
  // and once a later request has taken over, this one can only time out.
  bool WaitForPlayback(std::uint64_t request) {
    return QTest::qWaitFor(
        [&] {
          const PlayerModel::State& state = form->Model().Current();
          return state.request == request &&
                 state.playback == PlayerModel::Playback::Started;
        },
        20000);
  }

  // Waits until a search for text has reached the server: whatever the
  // window sent before it has been sent by then.
  void SearchAndWait(const QString& text) {
    // The server's list keeps earlier searches, so text must be one not searched before in this
    // test; otherwise the wait ends at once and proves nothing.
    Type(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.SearchedNames().contains(text); }, 20000));
  }

  // Members are destroyed in reverse order, so the window would go before the things it uses even
  // without TearDown.
  QTemporaryDir data;
  DirectoryServer server;
  WindowRecorder recorder;
  std::unique_ptr<TForm1> form;
  StationSearch* search = nullptr;
};

TEST_F(SearchWindow, ANameTypedOffersStationsAndTheOneChosenPlaysAndIsCountedOnce) {
  // Several state changes follow the start of playback, and each is a chance to count the station
  // again; the test wants one count.
  Open({BuffersThenPlays()});
  Type(QStringLiteral("jazz"));
  ASSERT_TRUE(WaitForRows({JazzRow, QStringLiteral("Jazz Two  ·  AAC")}));
  // The keys of one word make one search.
  EXPECT_EQ(server.SearchedNames(), QStringList{QStringLiteral("jazz")});

  Choose(JazzRow);
  EXPECT_EQ(form->Edit1->text(), JazzAddress);
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::OpenedURLs().size() == 1; }, 20000));
  EXPECT_EQ(fake_bass::OpenedURLs()[0], JazzAddress.toStdU16String());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.ClickedStations().size() == 1; }, 20000));
  EXPECT_EQ(server.ClickedStations()[0], JazzId);
  ASSERT_TRUE(recorder.WaitForLast(QStringLiteral("缓冲完成，正在播放。")));

  // Played again by a click: it was not chosen from the directory this time.
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // Choosing the row was request 1, the click is request 2.
  ASSERT_TRUE(WaitForPlayback(2));
  // That no second count is sent can't be waited for directly. This later search serves as the
  // marker: once it has arrived, a count sent before it would be visible too.
  SearchAndWait(QStringLiteral("blues"));
  EXPECT_EQ(server.ClickedStations().size(), 1);

  ASSERT_FALSE(search->Stations().Recent().isEmpty());
  // The replay knew only the address, yet the entry must keep the name and the directory's id from
  // the first time.
  EXPECT_EQ(search->Stations().Recent()[0],
            (StationEntry{QStringLiteral("Jazz One"), JazzAddress, JazzId}));
  EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(SearchWindow, NothingIsSentBeforeTypingOrForAnAddress) {
  Open();
  form->OpenAddress(QStringLiteral("http://127.0.0.1:1/set.mp3"));
  Type(QStringLiteral("http://127.0.0.1:1/typed.mp3"));
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  // OpenAddress made request 1 and the click made request 2.
  ASSERT_TRUE(WaitForPlayback(2));
  // The text a click plays is the box's, unchanged.
  EXPECT_EQ(fake_bass::OpenedURLs().back(), u"http://127.0.0.1:1/typed.mp3");
  EXPECT_TRUE(Rows().isEmpty());

  // A single letter is enough to search. As this is the only request the server has seen, neither
  // address caused one before it.
  SearchAndWait(QStringLiteral("x"));
  EXPECT_EQ(server.SearchedNames(), QStringList{QStringLiteral("x")});
  EXPECT_EQ(server.Requests().size(), 1);
}

TEST_F(SearchWindow, TypingOnCancelsTheSearchUnderWay) {
  // The server leaves "ja" unanswered. SearchAndWait makes sure that it has arrived before the
  // mode changes, so only the next search is answered.
  server.SetSearches(DirectoryServer::Searches::Hold);
  Open();
  SearchAndWait(QStringLiteral("ja"));
  server.SetSearches(DirectoryServer::Searches::Answer);
  // Sent without selecting, so the box goes from "ja" to "jazz". "jaz" must not be searched on the
  // way.
  QTest::keyClicks(form->Edit1, QStringLiteral("zz"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server.Abandoned() == 1; }, 20000));
  ASSERT_TRUE(WaitForRows({JazzRow, QStringLiteral("Jazz Two  ·  AAC")}));
  EXPECT_EQ(server.SearchedNames(), (QStringList{QStringLiteral("ja"), QStringLiteral("jazz")}));
}

TEST_F(SearchWindow, OfflineTheListenersStationsComeWithALineAndNoBox) {
  {
    // This list writes to the same data directory as the window and is gone before the window is
    // built, so the window finds the stations already stored.
    StationList stations{StationStore()};
    stations.ToggleFavourite({QStringLiteral("Jazz Local"), QStringLiteral("http://127.0.0.1:1/l"), {}});
    stations.AddRecent({QStringLiteral("Rock Recent"), QStringLiteral("http://127.0.0.1:1/r"), {}});
  }
  UseDirectory(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(tt::DeadPort())));
  Open();
  Type(QStringLiteral("jazz"));
  // "Rock Recent" does not match "jazz" and stays out; the favourite matches and comes before the
  // offline line.
  ASSERT_TRUE(WaitForRows({QStringLiteral("Jazz Local"), Offline}));
  // The line is a message, not a station, so it must not be selectable.
  EXPECT_FALSE(Popup()->model()->index(1, 0).flags().testFlag(Qt::ItemIsEnabled));
  Choose(QStringLiteral("Jazz Local"));
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::OpenedURLs().size() == 1; }, 20000));
  EXPECT_EQ(fake_bass::OpenedURLs()[0], u"http://127.0.0.1:1/l");
  EXPECT_TRUE(recorder.boxes.empty());
}

TEST_F(SearchWindow, FavouritesAndRecentStationsFromCtrlDAndTheMenuSurviveARestart) {
  const QString address = QStringLiteral("http://127.0.0.1:1/own.mp3");
  // The library tells the station's own name before playback.
  fake_bass::Opening named = BuffersThenPlays();
  named.station = "Own FM";
  Open({named});
  Type(address);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(WaitForPlayback(1));
  const StationEntry own{QStringLiteral("Own FM"), address, QString()};
  EXPECT_EQ(search->Stations().Recent(), QList<StationEntry>{own});

  // Ctrl+D in the box, once.
  QTest::keyClick(form->Edit1, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(search->Stations().Favourites(), QList<StationEntry>{own});
  EXPECT_EQ(form->Edit1->text(), address);  // the box's text is untouched

  // The menu keeps the box's own actions and takes the favourite away.
  {
    std::unique_ptr<QMenu> menu(search->MakeContextMenu());
    std::unique_ptr<QMenu> standard(form->Edit1->createStandardContextMenu());
    QStringList texts;
    QAction* favourite = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->objectName() == u"favourite") favourite = action;
      else texts << action->text();
    }
    QStringList standardTexts;
    for (QAction* action : standard->actions()) standardTexts << action->text();
    EXPECT_EQ(standardTexts.filter(QStringLiteral("&Copy")).size(), 1);
    EXPECT_EQ(texts.mid(0, standardTexts.size()), standardTexts);
    ASSERT_NE(favourite, nullptr);
    EXPECT_EQ(favourite->text(), QStringLiteral("移出收藏"));
    favourite->trigger();
    EXPECT_TRUE(search->Stations().Favourites().isEmpty());
  }  // the menus are the box's children: gone before the window

  // Ctrl+D anywhere in the window adds it again.
  form->Button1->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(form->Button1, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(search->Stations().Favourites(), QList<StationEntry>{own});

  form.reset();
  Open();
  EXPECT_EQ(search->Stations().Favourites(), QList<StationEntry>{own});
  EXPECT_EQ(search->Stations().Recent(), QList<StationEntry>{own});
  // An empty box that gets the focus offers them.
  form->Button1->setFocus(Qt::OtherFocusReason);
  form->Edit1->clear();
  form->Edit1->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(WaitForRows({QStringLiteral("Own FM")}));
  EXPECT_EQ(server.Requests().size(), 0);
}

// What a tooltip shows: Qt renders one that looks like markup as rich text.
QString RenderedToolTip(const QString& tip) {
  return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

// The station's name, from each of its sources, wherever the listener
// reads it in the window while no song is heard: the now-playing line, the
// window's tooltip and the recent list (mpris_test reads the media
// controls).
enum class Chosen { Typed, FromDirectory };

struct NameCase {
  const char* name;
  Chosen chosen;
  std::string icyName;   // what the stream names itself
  std::string playlist;  // what its playlist names it
  QString shown;         // empty: the address
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class StationNames : public SearchWindow, public ::testing::WithParamInterface<NameCase> {};

TEST_P(StationNames, ShowTheStrongestNameEverywhere) {
  const NameCase& c = GetParam();
  fake_bass::Opening opening = BuffersThenPlays();
  opening.station = c.icyName;
  opening.playlist = c.playlist;
  Open({opening});
  const QString typed = QStringLiteral("http://127.0.0.1:1/typed.mp3");
  if (c.chosen == Chosen::FromDirectory) {
    Type(QStringLiteral("jazz"));
    ASSERT_TRUE(WaitForRows({JazzRow, QStringLiteral("Jazz Two  ·  AAC")}));
    Choose(JazzRow);
  } else {
    Type(typed);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
  }
  ASSERT_TRUE(WaitForPlayback(1));
  const QString shown = c.shown.isEmpty() ? typed : c.shown;
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->NowPlayingLabel->Line() == shown; }, 20000))
      << form->NowPlayingLabel->Line().toStdString();
  EXPECT_EQ(form->NowPlayingLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(RenderedToolTip(form->toolTip()), shown);
  ASSERT_FALSE(search->Stations().Recent().isEmpty());
  EXPECT_EQ(search->Stations().Recent()[0].name, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, StationNames,
    ::testing::Values(
        NameCase{"Directory", Chosen::FromDirectory, "Own Jazz", "Lista", QStringLiteral("Jazz One")},
        NameCase{"IcyName", Chosen::Typed, "Own FM", "Lista", QStringLiteral("Own FM")},
        NameCase{"Playlist", Chosen::Typed, "", "Lista FM", QStringLiteral("Lista FM")},
        NameCase{"AddressOnly", Chosen::Typed, "", "", QString()},
        // Markup stays text; controls go (the real library decodes the
        // entity before the player sees it).
        NameCase{"HostileIcyName", Chosen::Typed, "<b>Radio</b>\x07 &amp; Co\r\n", "",
                 QStringLiteral("<b>Radio</b> &amp; Co")}),
    [](const auto& test) { return std::string(test.param.name); });

// A station already listed under its address takes the name it gives
// itself as soon as it arrives, in the favourites and the recent list; a
// name the directory gives stays.
TEST_F(SearchWindow, AListedStationTakesItsOwnNameWhenItArrives) {
  const QString address = QStringLiteral("http://127.0.0.1:1/late.mp3");
  Open({BuffersThenPlays(), BuffersThenPlays()});
  Type(address);
  QTest::mouseClick(form->Button1, Qt::LeftButton);
  ASSERT_TRUE(WaitForPlayback(1));
  search->ToggleFavourite();
  const StationEntry unnamed{address, address, QString()};
  ASSERT_EQ(search->Stations().Recent(), QList<StationEntry>{unnamed});
  ASSERT_EQ(search->Stations().Favourites(), QList<StationEntry>{unnamed});

  ASSERT_TRUE(fake_bass::SendTexts(fake_bass::Opened().at(0), {"", "", "Late FM"}));
  const StationEntry named{QStringLiteral("Late FM"), address, QString()};
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return search->Stations().Recent() == QList<StationEntry>{named}; }, 20000));
  EXPECT_EQ(search->Stations().Favourites(), QList<StationEntry>{named});
  EXPECT_EQ(form->NowPlayingLabel->Line(), QStringLiteral("Late FM"));
}

TEST_F(SearchWindow, TheNewTextsHaveTheirEnglishTranslation) {
  ASSERT_TRUE(InstallTranslations(QLocale(QLocale::English)));
  UseDirectory(QUrl(QStringLiteral("https://127.0.0.1:%1").arg(tt::DeadPort())));
  Open();
  // Matches no stored station, so the offline line is the only row.
  Type(QStringLiteral("nothing like it"));
  // The results are kept and checked only after the translators are removed. An ASSERT here would
  // leave early and let the tests that follow run in English.
  const bool offline = WaitForRows({QStringLiteral("The station directory is out of reach")});
  std::unique_ptr<QMenu> menu(search->MakeContextMenu());
  QAction* favourite = menu->findChild<QAction*>(QStringLiteral("favourite"));
  const QString favouriteText = favourite ? favourite->text() : QString();
  // The menu is a child of the box and has to go before the window does, or it would be deleted
  // twice.
  menu.reset();
  // The list is a copy, so deleting translators while walking it is fine. Each is removed from the
  // application before it is deleted.
  for (QTranslator* translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  EXPECT_TRUE(offline);
  EXPECT_EQ(favouriteText, QStringLiteral("Add to favourites"));
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tt::TrustTestCertificates();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
