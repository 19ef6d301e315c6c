// SPDX-License-Identifier: GPL-3.0-or-later
// The window against the scripted stand-in of the audio library: layout,
// start-up and shutdown, the buffering loop's thresholds and paths, the
// capture buffer, and requests that overlap or outlive the window.
//
// Longer than most files: every case shares the one window fixture on the
// stand-in and its hooks, and most are tables.
#include <algorithm>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QFontInfo>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <atomic>
#include <cstdlib>
#include <new>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "desktop/CommandLine.h"
#include "fake_bass.h"
#include "window/ListenerControls.h"
#include "window_harness.h"

// Allocations of at least this many bytes fail while it is nonzero, so that
// the capture buffer's growth can be made to fail.
static std::atomic<std::size_t> failAllocationsFrom{0};

void* operator new(std::size_t size) {
  std::size_t limit = failAllocationsFrom.load();
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
// The other forms allocate from the same heap, so that whatever form a
// library allocates with may be freed by the ones above (Qt's JSON reader
// allocates without exceptions).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  std::size_t limit = failAllocationsFrom.load();
  if (limit != 0 && size >= limit) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

using fake_bass::Opening;
using fake_bass::Pass;
using tolvera::testing::WindowRecorder;

const QString Done = QStringLiteral("缓冲完成，正在播放。");
const QString Full = QStringLiteral("缓冲：100%");
// What a request shows as soon as it begins: nothing buffered yet.
const QString NothingYet = QStringLiteral("缓冲：0%");
// Longer than any test waits: an open that only BASS_Free or ReleaseOpens
// ends.
constexpr std::chrono::milliseconds Hangs{20000};
// How long what must not wait for a hanging open may take (ms): well within
// the hang, with room for a loaded machine under a sanitizer.
constexpr int Promptly = 5000;

class FakeWindow : public ::testing::Test {
 protected:
  void Open(std::vector<Opening> openings = {},
            WindowRecorder::Boxes boxes = WindowRecorder::Boxes::Answer) {
    fake_bass::Reset(true, std::move(openings));
    Channel = 0;  // as in a process that has just started
    recorder = std::make_unique<WindowRecorder>(boxes);
    form = std::make_unique<TForm1>();
    recorder->Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  void Click(const QString& url) {
    form->Edit1->selectAll();
    QTest::keyClicks(form->Edit1, url);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
  }

  // Every library call of the UI thread is one of start-up or shutdown.
  void ExpectNoLibraryWorkOnUiThread() {
    for (const fake_bass::Call& call : fake_bass::Calls()) {
      if (call.thread != std::this_thread::get_id()) continue;
      EXPECT_TRUE(call.name == "Init" || call.name == "SetConfig" ||
                  call.name == "Agent" || call.name == "Free")
          << call.name << " on the UI thread";
    }
  }

  void TearDown() override { form.reset(); }

  std::unique_ptr<WindowRecorder> recorder = std::make_unique<WindowRecorder>();
  std::unique_ptr<TForm1> form;
};

// The window's required layout, in pixels at 96 dpi (Qt's device-
// independent pixels): its client area, and each control's place in it
// (left, top, width, height), caption and place in the tab order.
const QSize RequiredClientArea(296, 109);
struct RequiredControl {
  const char* name;
  QRect place;
  const char* caption;  // null: none
  int tabPosition;      // 1: the first
};
const RequiredControl RequiredControls[] = {
    {"Button1", QRect(88, 64, 129, 33), "play", 1},
    {"Edit1", QRect(48, 24, 233, 21), nullptr, 2},
};

TEST_F(FakeWindow, LayoutFollowsTheTable) {
  Open();
  EXPECT_EQ(form->windowTitle(), "Form1");
  EXPECT_EQ(form->size(), RequiredClientArea);
  std::vector<QWidget*> inTabOrder(std::size(RequiredControls));
  for (const RequiredControl& required : RequiredControls) {
    SCOPED_TRACE(required.name);
    auto* control = form->findChild<QWidget*>(QString::fromLatin1(required.name));
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->geometry(), required.place);
    if (required.caption != nullptr) {
      auto* button = qobject_cast<QAbstractButton*>(control);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(), required.caption);
    }
    inTabOrder.at(std::size_t(required.tabPosition - 1)) = control;
  }
  // Whatever else the window shows lies within the client area, and no two
  // of its controls cover each other.
  const QList<QWidget*> shown = form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* control : shown) {
    if (!control->isVisible()) continue;
    EXPECT_TRUE(form->rect().contains(control->geometry()))
        << control->objectName().toStdString() << " leaves the client area";
    for (QWidget* other : shown) {
      if (other == control || !other->isVisible()) continue;
      EXPECT_FALSE(control->geometry().intersects(other->geometry()))
          << control->objectName().toStdString() << " covers "
          << other->objectName().toStdString();
    }
  }
  // The tab order from the window on begins with the required controls,
  // and the first of them has the focus at start.
  std::vector<QWidget*> tabStops;
  for (QWidget* next = form->nextInFocusChain(); next != form.get();
       next = next->nextInFocusChain()) {
    if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus))
      tabStops.push_back(next);
  }
  ASSERT_GE(tabStops.size(), inTabOrder.size());
  EXPECT_TRUE(std::equal(inTabOrder.begin(), inTabOrder.end(), tabStops.begin()));
  EXPECT_EQ(QApplication::focusWidget(), inTabOrder.front());
  // The default station: a live MP3 stream at 64 kbit/s, over HTTPS.
  QUrl station(form->Edit1->text());
  EXPECT_TRUE(station.isValid());
  EXPECT_EQ(station.scheme(), "https");
  EXPECT_FALSE(station.host().isEmpty());
  EXPECT_EQ(station.path(), "/live/274/64k.mp3");
  EXPECT_EQ(form->font().pixelSize(), 11);
  EXPECT_EQ(form->font().families().value(0), "Tahoma");
  EXPECT_EQ(form->backgroundRole(), QPalette::Button);
  EXPECT_TRUE(form->autoFillBackground());
  Qt::WindowFlags flags = form->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinMaxButtonsHint));
  EXPECT_FALSE(flags.testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // Sizeable, down to the default size.
  EXPECT_EQ(form->minimumSize(), RequiredClientArea);
  EXPECT_EQ(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

// Grown, the box and the lines widen and the group stays in the middle of
// the height; shrunk, the window stops at its default size, where the
// layout is the original. Nothing is ever cut at the window's edge.
TEST_F(FakeWindow, ResizingKeepsEveryControlWhole) {
  Open();
  struct Layout {
    QSize asked, size;
    QRect nowPlaying, edit, status, button;
  };
  const Layout layouts[] = {
      {{600, 300}, {600, 300}, {48, 99, 537, 16}, {48, 119, 537, 21}, {48, 141, 537, 16},
       {240, 159, 129, 33}},
      {{100, 50}, {296, 109}, {48, 4, 233, 16}, {48, 24, 233, 21}, {48, 46, 233, 16},
       {88, 64, 129, 33}},
      {{297, 400}, {297, 400}, {48, 149, 234, 16}, {48, 169, 234, 21}, {48, 191, 234, 16},
       {88, 209, 129, 33}},
  };
  for (const Layout& layout : layouts) {
    form->resize(layout.asked);
    EXPECT_EQ(form->size(), layout.size);
    EXPECT_EQ(form->NowPlayingLabel->geometry(), layout.nowPlaying);
    EXPECT_EQ(form->Edit1->geometry(), layout.edit);
    EXPECT_EQ(form->Status->geometry(), layout.status);
    EXPECT_EQ(form->Button1->geometry(), layout.button);
    for (const QWidget* control : {static_cast<QWidget*>(form->NowPlayingLabel),
                                   static_cast<QWidget*>(form->Edit1),
                                   static_cast<QWidget*>(form->Status),
                                   static_cast<QWidget*>(form->Button1)})
      EXPECT_TRUE(form->rect().contains(control->geometry())) << control->objectName().toStdString();
  }
  // A long failure shows more of itself in a wider window.
  form->resize(296, 109);
  const QString words = QString(200, QLatin1Char('w'));
  form->Status->ShowFailure(words);
  const qsizetype narrow = form->Status->text().size();
  form->resize(900, 109);
  EXPECT_GT(form->Status->text().size(), narrow);
}

TEST_F(FakeWindow, StartUpSetsTheNetworkAndTheAgent) {
  Open();
  EXPECT_EQ(fake_bass::Trace(), "Init SetConfig Agent");
  EXPECT_EQ(fake_bass::Calls()[1].argument, BASS_CONFIG_NET_TIMEOUT);
  EXPECT_EQ(fake_bass::Agent(),
            "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
  EXPECT_TRUE(fake_bass::AgentTerminated());
  EXPECT_TRUE(TForm1Probe::HasCapture(*form));
}

TEST_F(FakeWindow, FailedInitialisationShowsTheMessageAndNoWindow) {
  fake_bass::Reset(false);
  bool captureAtFree = true;
  fake_bass::OnFree([&] { captureAtFree = TForm1Probe::HasCapture(*Form1); });
  auto failed = std::make_unique<TForm1>();
  EXPECT_FALSE(failed->Initialised());
  EXPECT_FALSE(failed->isVisible());
  ASSERT_EQ(recorder->boxes.size(), 1u);
  const tolvera::testing::SeenBox& box = recorder->boxes[0];
  EXPECT_EQ(box.text, "BASS 音频库初始化错误");
  EXPECT_EQ(box.title, QApplication::applicationDisplayName());
  EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  failed.reset();
  EXPECT_EQ(fake_bass::Trace(), "Init Free");
  EXPECT_FALSE(captureAtFree);
}

// One case of the buffering loop: what the stream answers, and what the
// window must show and the worker must call.
struct LoopCase {
  const char* name;
  Opening opening;
  QStringList captions;  // after "Form1"
  const char* trace;     // from the volume call on
};

void PrintTo(const LoopCase& c, std::ostream* out) { *out << c.name; }

class BufferingLoop : public FakeWindow,
                      public ::testing::WithParamInterface<LoopCase> {};

Opening Stream(std::vector<Pass> passes, BOOL play = TRUE) {
  Opening opening;
  opening.passes = std::move(passes);
  opening.play = play;
  return opening;
}

constexpr QWORD Gone = QW_ERROR;

TEST_P(BufferingLoop, ShowsProgressAndEndsTruthfully) {
  const LoopCase& c = GetParam();
  Open({c.opening});
  Click("http://127.0.0.1:1/a.mp3");
  ASSERT_TRUE(recorder->WaitForEnd());
  // Once the worker has ended, no call of it can come any more.
  ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  EXPECT_EQ(recorder->Captions(), c.captions);
  EXPECT_EQ(fake_bass::Trace("Vol"), c.trace);
  std::string trace = fake_bass::Trace();
  EXPECT_TRUE(trace.starts_with("Init SetConfig Agent StreamFree:0 Proxy Open"))
      << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BufferingLoop,
    ::testing::Values(
        LoopCase{"TenWaitsElevenPlays",
                 Stream({{1000, 100, 1}, {1000, 110, 1}, {1000, 1000, 1}}),
                 {NothingYet, "缓冲：10%", "缓冲：11%", Full, Done},
                 "Vol End Buf Conn End Buf Play Conn End Buf Play"},
        LoopCase{"NinetyNineGoesOnWhileConnected",
                 Stream({{1000, 990, 1}, {1000, 990, 1}, {1000, 1000, 1}}),
                 {NothingYet, "缓冲：99%", Full, Done},
                 "Vol End Buf Play Conn End Buf Play Conn End Buf Play"},
        LoopCase{"LowThirtyTwoBitsOfTheLength",
                 Stream({{0x100000000 + 1000, 1000, 1}}), {NothingYet, Full, Done},
                 "Vol End Buf Play"},
        LoopCase{"ClosedEarlyPlaysWhatArrived", Stream({{1000, 50, 0}}),
                 {NothingYet, "缓冲：5%", Full, Done}, "Vol End Buf Conn Play"},
        LoopCase{"ClosedEarlyAndRefused",
                 Stream({{1000, 50, 0}}, FALSE),
                 {NothingYet, "缓冲：5%", "出问题：19"}, "Vol End Buf Conn Play"},
        LoopCase{"ClosedWithNothing", Stream({{1000, 0, 0}}),
                 {NothingYet, "出问题：0"}, "Vol End Buf Conn"},
        LoopCase{"AllBitsSetLength", Stream({{1000, 200, 1}, {Gone, 0, 1}}),
                 {NothingYet, "缓冲：20%", "出问题：5"},
                 "Vol End Buf Play Conn End"},
        LoopCase{"LengthOfZero", Stream({{0, 0, 1}}), {NothingYet, "出问题：0"},
                 "Vol End Buf"}),
    [](const auto& test) { return std::string(test.param.name); });

// A playlist file's stations are tried in turn, as the library tries a
// downloaded playlist's entries (an ftp entry is skipped as it skips
// one): the first that opens plays, and the box shows it so that "play"
// plays it again; when none opens, the last one's failure is shown and the
// box keeps the first.
struct FallbackCase {
  const char* name;
  std::vector<Opening> openings;
  std::vector<std::string> tried;  // the paths opened, in order
  const char* caption;
  const char* box;  // the path the box shows
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

Opening Refusing(int error) {
  Opening opening;
  opening.error = error;
  return opening;
}

class PlaylistFileFallback : public FakeWindow, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(PlaylistFileFallback, TriesTheStationsInTurn) {
  const FallbackCase& c = GetParam();
  QTemporaryDir directory;
  ASSERT_TRUE(directory.isValid());
  const QString path = directory.filePath("station.pls");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[playlist]\nNumberOfEntries=3\nFile1=http://127.0.0.1:1/one.mp3\n"
             "File2=ftp://127.0.0.1/two.mp3\nFile3=http://127.0.0.1:1/three.mp3\n");
  file.close();
  const CommandLine line = ParseCommandLine({QStringLiteral("tolvera"), path});
  ASSERT_EQ(line.action, CommandLine::Action::Run);

  Open(c.openings);
  form->OpenAddress(line.address, line.fallbacks);
  ASSERT_TRUE(recorder->WaitForEnd());
  ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  std::vector<std::string> tried;
  for (const fake_bass::Open& open : fake_bass::Opens())
    tried.push_back(QString::fromStdU16String(open.url).remove(QStringLiteral("http://127.0.0.1:1")).toStdString());
  EXPECT_EQ(tried, c.tried);
  EXPECT_EQ(recorder->Captions().value(recorder->Captions().size() - 1).toStdString(), c.caption);
  const QString box = QStringLiteral("http://127.0.0.1:1") + QString::fromUtf8(c.box);
  EXPECT_EQ(form->Edit1->text(), box);
  EXPECT_EQ(form->Model().Address(), box);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlaylistFileFallback,
    ::testing::Values(
        FallbackCase{"TheFirstRefusesTheNextPlays",
                     {Refusing(BASS_ERROR_CONNECT), Stream({{1000, 1000, 1}})},
                     {"/one.mp3", "/three.mp3"}, "缓冲完成，正在播放。", "/three.mp3"},
        FallbackCase{"TheFirstPlays", {Stream({{1000, 1000, 1}})}, {"/one.mp3"},
                     "缓冲完成，正在播放。", "/one.mp3"},
        FallbackCase{"NoneOpens", {Refusing(BASS_ERROR_CONNECT), Refusing(BASS_ERROR_TIMEOUT)},
                     {"/one.mp3", "/three.mp3"}, "出问题：12", "/one.mp3"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FakeWindow, ANewRequestFreesTheStaleHandleAndPlays) {
  Open({Stream({{1000, 1000, 0}}), Stream({{1000, 1000, 0}})});
  Click("http://127.0.0.1:1/one.mp3");
  ASSERT_TRUE(recorder->WaitForLast(Done));
  HSTREAM first = fake_bass::Opened().at(0);  // handles count on across tests
  fake_bass::EndOnItsOwn(first);
  recorder->events.clear();
  Click("http://127.0.0.1:1/two.mp3");
  ASSERT_TRUE(recorder->WaitForEnd());
  EXPECT_EQ(recorder->events, QStringList({NothingYet, Full, Done}));
  EXPECT_EQ(fake_bass::Trace("Free"), "");  // nothing freed the library
  std::string trace = fake_bass::Trace();
  std::string second = trace.substr(trace.rfind("StreamFree"));
  EXPECT_EQ(second, "StreamFree:" + std::to_string(first) +
                        " Proxy Open Vol End Buf Play");
  EXPECT_EQ(fake_bass::OpenedURLs().back(), u"http://127.0.0.1:1/two.mp3");
  EXPECT_EQ(fake_bass::Calls()[5].argument,
            BASS_UNICODE | BASS_STREAM_STATUS | BASS_STREAM_AUTOFREE);
}

TEST_F(FakeWindow, CaptureHoldsTheBodySinceTheLastRequest) {
  Open();
  Click("http://127.0.0.1:1/a.mp3");
  ASSERT_TRUE(recorder->WaitForLast("缓冲：50%"));
  DOWNLOADPROC* proc = fake_bass::Callback();
  ASSERT_NE(proc, nullptr);
  void* user = fake_bass::Opens().back().user;  // the request it belongs to
  proc("HTTP/1.0 200 OK\0\0", 0, user);  // the headers come with length 0
  proc(nullptr, 0, user);                // the end of the download
  proc(nullptr, 7, user);
  EXPECT_EQ(TForm1Probe::Capture(*form), "");
  proc("abc", 3, user);
  proc("de", 2, user);
  EXPECT_EQ(TForm1Probe::Capture(*form), "abcde");

  // A block the buffer cannot grow for is dropped; playback goes on.
  std::string large(1 << 20, 'x');
  failAllocationsFrom = large.size();
  EXPECT_NO_THROW(proc(large.data(), DWORD(large.size()), user));
  failAllocationsFrom = 0;
  proc("f", 1, user);
  EXPECT_EQ(TForm1Probe::Capture(*form), "abcdef");
  // The lost block still counts in the body: what follows it sits where
  // the stream has it, and a reader of body offsets sees only that run.
  CaptureBuffer::View run = TForm1Probe::CaptureRun(*form);
  EXPECT_EQ(run.Start(), 5 + large.size());
  EXPECT_EQ(run.Bytes(0), "f");
  std::size_t calls = fake_bass::Calls().size();
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_bass::Calls().size() > calls + 3; }));

  std::string expected = "abcdef";
  for (int i = 0; i < 200; ++i) {  // a long download grows it block by block
    std::string block(1000 + i, char('a' + i % 26));
    proc(block.data(), DWORD(block.size()), user);
    expected += block;
  }
  EXPECT_TRUE(TForm1Probe::Capture(*form) == expected);

  Click("http://127.0.0.1:1/b.mp3");  // a new request empties it
  ASSERT_TRUE(QTest::qWaitFor([&] { return fake_bass::Opened().size() == 2; }));
  EXPECT_EQ(TForm1Probe::Capture(*form), "");
}

// Requests overlap: an older worker may still be opening while newer ones
// run. In the end the newest request's stream is the only one left, no two
// streams ever played at once, and no stream was used once freed.
TEST_F(FakeWindow, RapidClicksLeaveOnlyTheNewestStreamPlaying) {
  std::vector<Opening> openings;
  for (int i = 0; i < 30; ++i) {
    Opening opening = Stream({{1000, 500, 1}});
    opening.delay = std::chrono::milliseconds(i % 3 == 0 ? 40 : 0);
    openings.push_back(opening);
  }
  Open(openings);
  for (int i = 1; i <= 30; ++i) {
    QString url = QStringLiteral("http://127.0.0.1:1/%1.mp3").arg(i);
    Click(url);
    if (i % 10 != 0) continue;
    // Let some requests get going: the newest one opens, as nothing
    // supersedes it while the test waits.
    ASSERT_TRUE(QTest::qWaitFor([&] {
      std::vector<std::u16string> urls = fake_bass::OpenedURLs();
      return !urls.empty() && urls.back() == url.toStdU16String();
    }));
  }
  const std::u16string newestURL = u"http://127.0.0.1:1/30.mp3";
  HSTREAM newest = 0;
  // Every open has returned, and the newest request shows its progress.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    newest = 0;
    for (const fake_bass::Open& open : fake_bass::Opens()) {
      if (!open.returned) return false;
      if (open.url == newestURL) newest = open.handle;
    }
    return newest != 0 && fake_bass::Live() == std::vector<HSTREAM>{newest} &&
           fake_bass::Trace().ends_with("Conn") &&
           recorder->events.last() == "缓冲：50%";
  }));
  EXPECT_EQ(Channel, newest);
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{newest});
  EXPECT_EQ(fake_bass::MostPlaying(), 1);
  // No worker used a stream after it had been freed.
  std::set<std::uint64_t> freed;
  for (const fake_bass::Call& call : fake_bass::Calls()) {
    if (call.name == "StreamFree") {
      freed.insert(call.argument);
    } else if (call.name == "Play" || call.name == "Vol" || call.name == "End" ||
               call.name == "Buf" || call.name == "Conn") {
      EXPECT_EQ(freed.count(call.argument), 0u) << call.name << " on a freed stream";
    }
  }
  ExpectNoLibraryWorkOnUiThread();
}

// A click while an older open hangs: the new station starts at once, and
// the older stream, when its open returns at last, is freed by its own
// worker without ever playing. Its download thread delivers blocks while
// the open blocks (the library calls back from the first byte on); they
// never reach the new request's capture.
TEST_F(FakeWindow, ANewRequestStartsAtOnceWhileAnOlderOpenHangs) {
  Opening hanging = Stream({{1000, 1000, 1}});
  hanging.delay = Hangs;
  Open({hanging, Stream({{1000, 1000, 1}})});
  Click("http://127.0.0.1:1/old.mp3");
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::Opens().size() == 1; }));
  fake_bass::Open stale = fake_bass::Opens()[0];
  stale.proc("old1", 4, stale.user);

  QElapsedTimer sinceClick;
  sinceClick.start();
  Click("http://127.0.0.1:1/new.mp3");
  ASSERT_TRUE(recorder->WaitForLast(Done));
  EXPECT_LT(sinceClick.elapsed(), Promptly);
  ASSERT_EQ(fake_bass::Opens().size(), 2u);
  fake_bass::Open fresh = fake_bass::Opens()[1];
  EXPECT_EQ(fresh.url, u"http://127.0.0.1:1/new.mp3");
  EXPECT_NE(fresh.handle, 0u);
  EXPECT_EQ(Channel, fresh.handle);
  EXPECT_NE(fresh.user, stale.user);
  fresh.proc("new1", 4, fresh.user);
  stale.proc("old2", 4, stale.user);
  fresh.proc("new2", 4, fresh.user);

  fake_bass::ReleaseOpens();
  HSTREAM old = 0;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    old = fake_bass::Opens()[0].handle;
    return old != 0 && fake_bass::Live() == std::vector<HSTREAM>{fresh.handle};
  }));
  // Once both workers have ended, no call of theirs can come any more.
  ASSERT_TRUE(tolvera::testing::WaitForRequestsToEnd(*form));
  for (const fake_bass::Call& call : fake_bass::Calls()) {
    if (call.argument != old || call.name == "Open") continue;
    EXPECT_EQ(call.name, "StreamFree") << "the old stream was used";
    EXPECT_NE(call.thread, std::this_thread::get_id()) << "freed by the window";
  }
  EXPECT_EQ(Channel, fresh.handle);
  EXPECT_EQ(fake_bass::Playing(), std::vector<HSTREAM>{fresh.handle});
  EXPECT_EQ(fake_bass::MostPlaying(), 1);
  EXPECT_EQ(recorder->events, QStringList({NothingYet, Full, Done}));
  EXPECT_EQ(TForm1Probe::Capture(*form), "new1new2");
}

// Closing the window while a request is at some stage, also while its open
// hangs: the window is gone promptly, the library is freed while the
// capture buffer still exists, no worker calls the library after that, and
// every stream is freed.
struct CloseCase {
  const char* name;
  Opening opening;
  QString waitFor;  // the event after which the window closes
  WindowRecorder::Boxes boxes;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class Closing : public FakeWindow,
                public ::testing::WithParamInterface<CloseCase> {};

TEST_P(Closing, FreesTheLibraryAtOnceAndNoWorkerGoesOn) {
  const CloseCase& c = GetParam();
  Open({c.opening}, c.boxes);
  WindowRecorder& watcher = *recorder;
  bool captureAtFree = false;
  fake_bass::OnFree([&] { captureAtFree = TForm1Probe::HasCapture(*Form1); });
  Click("http://127.0.0.1:1/a.mp3");
  if (c.waitFor.isEmpty()) {
    ASSERT_TRUE(QTest::qWaitFor([] { return !fake_bass::OpenedURLs().empty(); }));
  } else {
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return watcher.events.contains(c.waitFor); }, 10000));
  }
  QElapsedTimer closing;
  closing.start();
  form->close();
  form.reset();
  EXPECT_LT(closing.elapsed(), Promptly);
  std::vector<fake_bass::Call> calls = fake_bass::Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().name, "Free");
  EXPECT_TRUE(captureAtFree);
  EXPECT_TRUE(fake_bass::Live().empty());
  QStringList seen = watcher.events;
  // The workers are joined: whatever they queued is queued before this.
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_EQ(watcher.events, seen);
}

// While the sound server is away, BASS_ChannelPlay waits for it, up to the
// network timeout. The window never waits for that: closing it, or a new
// click, goes on at once, and the waiting play ends with the free.
TEST_F(FakeWindow, NothingWaitsForAPlayThatWaitsForTheSoundServer) {
  Opening waiting = Stream({{1000, 500, 1}});
  waiting.playDelay = Hangs;
  Open({waiting, waiting});
  const auto playsCalled = [] {
    std::vector<fake_bass::Call> calls = fake_bass::Calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const fake_bass::Call& call) { return call.name == "Play"; });
  };
  Click("http://127.0.0.1:1/first.mp3");
  ASSERT_TRUE(QTest::qWaitFor([&] { return playsCalled() == 1; }));
  Click("http://127.0.0.1:1/second.mp3");
  ASSERT_TRUE(QTest::qWaitFor([&] { return playsCalled() == 2; }, 5000))
      << "the new request waited for the old one's play";
  QElapsedTimer closing;
  closing.start();
  form->close();
  form.reset();
  EXPECT_LT(closing.elapsed(), Promptly);
  EXPECT_EQ(fake_bass::Calls().back().name, "Free");
  EXPECT_TRUE(fake_bass::Live().empty());
}

// A click while a station plays: from the moment the new request frees the
// old stream, the caption says that nothing is buffered yet, for as long as
// the new open takes, instead of still saying that the old station plays.
TEST_F(FakeWindow, ANewRequestNeverLeavesTheOldStationsCaption) {
  Opening hanging = Stream({{1000, 1000, 1}});
  hanging.delay = Hangs;
  Open({Stream({{1000, 1000, 1}}), hanging});
  Click("http://127.0.0.1:1/playing.mp3");
  ASSERT_TRUE(recorder->WaitForLast(Done));
  Click("http://127.0.0.1:1/slow.mp3");
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::Opens().size() == 2; }));
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_EQ(form->windowTitle(), NothingYet);
  EXPECT_EQ(recorder->events.last(), NothingYet);
}

Opening SlowOpen() {
  Opening opening = Stream({{1000, 500, 1}});
  opening.delay = std::chrono::milliseconds(300);
  return opening;
}

Opening HangingOpen() {
  Opening opening = Stream({{1000, 500, 1}});
  opening.delay = Hangs;
  return opening;
}

Opening FailedOpen() {
  Opening opening;
  opening.error = BASS_ERROR_CONNECT;
  return opening;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Closing,
    ::testing::Values(
        CloseCase{"WhileOpening", SlowOpen(), {}, WindowRecorder::Boxes::Answer},
        CloseCase{"WhileAnOpenHangs", HangingOpen(), {},
                  WindowRecorder::Boxes::Answer},
        CloseCase{"WhileBuffering", Stream({{1000, 500, 1}}), "缓冲：50%",
                  WindowRecorder::Boxes::Answer},
        CloseCase{"WhilePlaying", Stream({{1000, 1000, 1}}), Done,
                  WindowRecorder::Boxes::Answer},
        CloseCase{"WhileTheFailureBoxIsOpen", FailedOpen(),
                  "[box 11] 出问题：", WindowRecorder::Boxes::LeaveOpen}),
    [](const auto& test) { return std::string(test.param.name); });


// The now-playing line: in the free band above the edit box, out of the
// tab order, empty before the first request, showing the station's name
// (its address until it has a better one) until a song arrives, starting
// again from the address at each new request, never showing what a
// superseded request's stream says.
TEST_F(FakeWindow, NowPlayingLineShowsWhatIsHeardAndClearsAtANewRequest) {
  Opening named = Stream({{1000, 1000, 1}});
  named.station = "Radio Uno";
  Opening silent = Stream({{1000, 1000, 1}});
  silent.delay = Hangs;
  Open({named, silent});
  NowPlayingLine* line = form->NowPlayingLabel;
  QRect band = line->geometry();
  EXPECT_LE(band.bottom(), form->Edit1->geometry().top() - 1);
  EXPECT_GE(band.top(), 0);
  EXPECT_TRUE(line->isVisible());
  EXPECT_EQ(line->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(form->size(), RequiredClientArea);
  EXPECT_EQ(line->text(), "");

  Click("http://127.0.0.1:1/uno.mp3");
  ASSERT_TRUE(QTest::qWaitFor([&] { return line->text() == "Radio Uno"; }));
  HSTREAM first = fake_bass::Opened().at(0);
  // From a thread other than the UI thread, as the library calls back.
  std::thread library([first] {
    fake_bass::SendTexts(first, {"Ana Bel - Hoy", "", "Radio Uno"});
  });
  library.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return line->text() == "Ana Bel - Hoy"; }));
  EXPECT_EQ(line->toolTip(), "");
  ASSERT_TRUE(recorder->WaitForLast(Done));

  // At once, while the new open still blocks: the new station, known only
  // by its address.
  const QString dos = QStringLiteral("http://127.0.0.1:1/dos.mp3");
  Click(dos);
  EXPECT_EQ(line->Line(), dos);
  // A text the old stream sent before it was freed arrives late.
  form->Model().ReportHeard(form->Model().Current().request - 1,
                            {QStringLiteral("Tarde"), {}, {}});
  tolvera::testing::DeliverQueuedEvents();
  EXPECT_EQ(line->Line(), dos);
  EXPECT_EQ(recorder->Captions().last(), NothingYet);  // the captions stay
}

// A long title is elided with the whole of it as the tooltip, and the
// context menu copies the whole of it.
TEST_F(FakeWindow, NowPlayingLineElidesLongTitlesAndCopiesThem) {
  Open({Stream({{1000, 1000, 1}})});
  Click("http://127.0.0.1:1/a.mp3");
  ASSERT_TRUE(recorder->WaitForLast(Done));
  HSTREAM stream = fake_bass::Opened().at(0);
  const std::string longTitle =
      "Orquesta Sinfónica Nacional - Concierto para piano y orquesta n.º 2 "
      "en do menor, op. 18: II. Adagio sostenuto (en directo) 北京";
  ASSERT_TRUE(fake_bass::SendTexts(stream, {longTitle, "", "Radio"}));
  NowPlayingLine* line = form->NowPlayingLabel;
  const QString whole = QString::fromStdString(longTitle);
  ASSERT_TRUE(QTest::qWaitFor([&] { return line->Line() == whole; }));
  EXPECT_NE(line->text(), whole);
  EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
  EXPECT_LE(line->fontMetrics().horizontalAdvance(line->text()),
            line->contentsRect().width());
  EXPECT_EQ(line->toolTip(), whole);

  QGuiApplication::clipboard()->clear();
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5),
                               line->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(line, &rightClick);
  QMenu* menu = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    menu = line->findChild<QMenu*>();
    return menu != nullptr && menu->isVisible();
  }));
  // Copy first, then the window's own: saving the song, recording the
  // station, what a recording's stop does to the song running then, pause
  // and stop.
  ASSERT_EQ(menu->actions().size(), 6);
  EXPECT_EQ(menu->actions()[0]->text(), "复制");
  EXPECT_EQ(menu->actions()[1], form->SaveSongAction);
  EXPECT_EQ(menu->actions()[2], form->RecordAction);
  QMenu* atStop = menu->actions()[3]->menu();
  ASSERT_NE(atStop, nullptr);
  EXPECT_EQ(atStop->title(), "停止录制时");
  EXPECT_EQ(atStop->actions(),
            (QList<QAction*>{form->FinishAtStopAction, form->PartialAtStopAction}));
  EXPECT_EQ(menu->actions()[4], form->Listener->PauseAction);
  EXPECT_EQ(menu->actions()[5], form->Listener->StopAction);
  menu->actions()[0]->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
  EXPECT_EQ(form->Status->Shown(), QStringLiteral("已复制：") + whole);
  menu->close();
  delete menu;

  // In English the menu says Copy.
  QTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral(":/i18n/nowplaying_en.qm")));
  QCoreApplication::installTranslator(&english);
  QApplication::sendEvent(line, &rightClick);
  menu = line->findChild<QMenu*>();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions().value(0)->text(), "Copy");
  QCoreApplication::removeTranslator(&english);
  menu->close();
  delete menu;

  // A title of 1500 bytes and more arrives whole.
  std::string longer;
  while (longer.size() < 1500) longer += longTitle + " / ";
  ASSERT_TRUE(fake_bass::SendTexts(stream, {longer, "", "Radio"}));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return line->Line() == QString::fromStdString(longer); }));

  // A short one fits as it is, without a tooltip.
  ASSERT_TRUE(fake_bass::SendTexts(stream, {"Corto", "", "Radio"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return line->text() == "Corto"; }));
  EXPECT_EQ(line->toolTip(), "");
}

// Jobs posted from another thread all run on the UI thread, in order, while
// the posting goes on. Under ThreadSanitizer this also checks that a job
// and its wake-up reach the UI thread in an order the checker can follow:
// without that, it reports Qt's deletion of a wake-up as a race.
TEST(HandOver, RunsEveryJobPostedFromAnotherThreadInOrder) {
  constexpr int Jobs = 20000;
  HandOverQueue queue;
  std::vector<int> seen;
  QEventLoop loop;
  QTimer::singleShot(20000, &loop, &QEventLoop::quit);
  std::thread poster([&] {
    for (int i = 0; i < Jobs; ++i) {
      QString label = QString::number(i);
      queue.Post([&, label] {
        seen.push_back(label.toInt());
        if (seen.size() == Jobs) loop.quit();
      });
    }
  });
  // Joined only afterwards, so that the join orders nothing.
  loop.exec();
  poster.join();
  ASSERT_EQ(seen.size(), std::size_t{Jobs});
  for (int i = 0; i < Jobs; ++i) ASSERT_EQ(seen[std::size_t(i)], i);
}

// A job still queued when its queue goes away is destroyed without running.
TEST(HandOver, JobsQueuedAtDestructionAreDroppedUnrun) {
  int runs = 0;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  {
    HandOverQueue queue;
    std::thread poster([&queue, &runs, token] {
      queue.Post([&runs, token] { ++runs; });
    });
    poster.join();
  }
  token.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(held.expired());
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
