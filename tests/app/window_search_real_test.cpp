// SPDX-License-Identifier: GPL-3.0-or-later
// A station found by name and played by the real audio library: typed into
// the window, chosen from the popup, fetched from a loopback station.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "directory/StationSearch.h"
#include "directory_server.h"
#include "tolvera/testing/loopback_server.h"
#include "tolvera/testing/paths.h"
#include "window_harness.h"

namespace {

namespace tt = tolvera::testing;

TEST(RealSearchWindow, AStationChosenByNameIsHeard) {
  QTemporaryDir data;
  ASSERT_TRUE(data.isValid());
  // The variables must be set before the form is built below. data is declared first, so it is
  // destroyed last and its directory outlives the window.
  qputenv("XDG_DATA_HOME", data.path().toUtf8());

  tt::LoopbackServer station;
  const std::string body = tt::read_fixture("tone440_44k1_stereo_128k.mp3");
  tt::Reply reply = tt::Reply::ok(body);
  // A twentieth of the file goes out at once, the rest at two file lengths a second: 0.95 / 2, so
  // about half a second of download.
  reply.burst = body.size() / 20;
  reply.bytes_per_second = body.size() * 2;
  station.set("/tone.mp3", reply);
  const QString address = QString::fromStdString(station.url("/tone.mp3"));

  tt::DirectoryServer directory;
  // Both address fields hold the same URL, so the box must show it whichever of them the window
  // takes.
  directory.Answer({{QStringLiteral("7f1c"), QStringLiteral("Loopback Tone"), address, address}});
  qputenv("TOLVERA_DIRECTORY_SERVER", directory.Address().toString().toUtf8());

  tt::WindowRecorder recorder;
  TForm1 form;
  ASSERT_TRUE(form.Initialised());
  recorder.Watch(&form);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  StationSearch* search = form.findChild<StationSearch*>();
  ASSERT_NE(search, nullptr);

  form.Edit1->setFocus(Qt::OtherFocusReason);
  form.Edit1->selectAll();
  QTest::keyClicks(form.Edit1, QStringLiteral("tone"));
  QAbstractItemView* popup = search->Completer().popup();
  // Visibility alone is not enough: the row has to be there before index 0 is chosen.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return popup->isVisible() && popup->model()->rowCount() == 1; }, 20000));
  popup->setCurrentIndex(popup->model()->index(0, 0));
  QTest::keyClick(popup, Qt::Key_Return);

  ASSERT_TRUE(recorder.WaitForEnd(15000)) << recorder.events.join('|').toStdString();
  EXPECT_EQ(recorder.events.last(), QStringLiteral("缓冲完成，正在播放。"));
  EXPECT_EQ(form.Edit1->text(), address);
  ASSERT_TRUE(QTest::qWaitFor([&] { return directory.ClickedStations().size() == 1; }, 20000));
  EXPECT_EQ(directory.ClickedStations()[0], QStringLiteral("7f1c"));

  // The stream went out with the player's own agent, not the directory's.
  const std::vector<tt::RecordedRequest> requests = station.requests();
  // One request means that neither the search nor the choice fetched the stream a second time.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"),
            "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  // The capture is compared with the whole body, so the connection must have ended first.
  ASSERT_TRUE(QTest::qWaitFor(
      [] { return BASS_StreamGetFilePosition(Channel, BASS_FILEPOS_CONNECTED) == 0; }, 10000));
  BASS_StreamFree(Channel);
  EXPECT_TRUE(TForm1Probe::Capture(form) == body);
  // The form is still alive and is destroyed after this line, so the global must not keep a freed
  // handle.
  Channel = 0;
}

}  // namespace

int main(int argc, char** argv) {
  // QApplication picks its platform plugin while it is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  tt::TrustTestCertificates();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
