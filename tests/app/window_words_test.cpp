// SPDX-License-Identifier: GPL-3.0-or-later
// What the window says in words, on the scripted stand-in of the audio
// library: each error code's failure words in both languages, the status
// line's eliding and its lasting and passing messages, and the listener's
// language by locale beside the window's original texts, which never change.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QTest>
#include <memory>
#include <set>

#include "fake_bass.h"
#include "window/FailureWords.h"
#include "window/StatusLine.h"
#include "window/Translations.h"
#include "window_harness.h"

namespace {

using tolvera::testing::WindowRecorder;

// Back to the player's own language, whatever a test installed.
void SpeakChinese() { InstallTranslations(QLocale(QLocale::Chinese, QLocale::China)); }

PlayerModel::State FailedWith(int errorCode) {
  PlayerModel::State state;
  state.request = 1;
  state.phase = PlayerModel::Phase::Failed;
  state.errorCode = errorCode;
  state.failedAt = PlayerModel::FailedAt::Open;
  return state;
}

bool HasChinese(const QString& text) {
  for (const QChar character : text)
    if (character.unicode() >= 0x2E80) return true;
  return false;
}

// Every code the library gives, and 0 for a station that sent nothing
// playable, has words of its own in both languages: Chinese in the one,
// none in the other.
TEST(FailureWords, EachCodeHasItsOwnTextInBothLanguages) {
  struct Language {
    const char* locale;
    bool chinese;
  };
  for (const Language language : {Language{"zh_CN", true}, Language{"en_US", false}}) {
    SCOPED_TRACE(language.locale);
    InstallTranslations(QLocale(QString::fromLatin1(language.locale)));
    std::set<QString> texts;
    for (int code = BASS_OK; code <= BASS_ERROR_UNKNOWN; ++code) {
      const QString words = FailureWords(FailedWith(code));
      EXPECT_FALSE(words.isEmpty()) << code;
      EXPECT_EQ(HasChinese(words), language.chinese) << code << ' ' << words.toStdString();
      EXPECT_TRUE(texts.insert(words).second) << code << " says what another code says";
    }
    // A code the library does not list is named by its number.
    const QString other = FailureWords(FailedWith(99));
    EXPECT_TRUE(other.contains(QStringLiteral("99"))) << other.toStdString();
    EXPECT_EQ(texts.count(other), 0u);
  }
  SpeakChinese();
}

// What the words tell, for the failures a listener meets most.
struct WordsCase {
  int code;
  const char* chinese;
  const char* english;
};

void PrintTo(const WordsCase& c, std::ostream* out) { *out << c.code; }

class FailureWordsSay : public ::testing::TestWithParam<WordsCase> {
 protected:
  void TearDown() override { SpeakChinese(); }
};

TEST_P(FailureWordsSay, WhatFailed) {
  const WordsCase& c = GetParam();
  SpeakChinese();
  const QString chinese = FailureWords(FailedWith(c.code));
  EXPECT_TRUE(chinese.contains(QString::fromUtf8(c.chinese))) << chinese.toStdString();
  InstallTranslations(QLocale(QLocale::English));
  const QString english = FailureWords(FailedWith(c.code));
  EXPECT_TRUE(english.contains(QString::fromUtf8(c.english))) << english.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FailureWordsSay,
    ::testing::Values(WordsCase{BASS_OK, "没有发来可播放", "sent nothing to play"},
                      WordsCase{BASS_ERROR_DEVICE, "声音设备", "No sound device"},
                      WordsCase{BASS_ERROR_URL, "地址无效", "address is not valid"},
                      WordsCase{BASS_ERROR_RESOLVE, "找不到服务器", "server was not found"},
                      WordsCase{BASS_ERROR_CONNECT, "拒绝连接", "refused the connection"},
                      // The player's own network timeout, in seconds.
                      WordsCase{BASS_ERROR_TIMEOUT, "6 秒内没有应答", "did not answer within 6 seconds"},
                      WordsCase{BASS_ERROR_HTTP, "HTTP 错误状态", "HTTP error status"},
                      WordsCase{BASS_ERROR_TLS, "证书不受信任", "certificate is not trusted"},
                      WordsCase{BASS_ERROR_FORMAT, "不是能播放的音频流", "not an audio stream"}));

TEST(FailureWords, NoneWithoutAFailure) {
  PlayerModel::State playing = FailedWith(BASS_ERROR_CONNECT);
  playing.phase = PlayerModel::Phase::Playing;
  EXPECT_EQ(FailureWords(playing), QString());
}

// The status line as the window has it: one line between the edit box and
// the button.
class Status : public ::testing::Test {
 protected:
  Status() {
    line.setFont(window.font());
    line.setGeometry(48, 46, 233, 16);
    window.resize(296, 109);
    window.show();
  }
  QWidget window;
  StatusLine& line = *new StatusLine(&window);
};

TEST_F(Status, ElidesALongTextWithTheWholeAsItsTooltip) {
  const QString whole = QStringLiteral(
      "安全连接失败：证书不受信任或与服务器不符。请检查地址和系统时间。 The secure connection failed");
  line.ShowFailure(whole);
  EXPECT_EQ(line.Shown(), whole);
  EXPECT_NE(line.text(), whole);
  EXPECT_TRUE(line.text().endsWith(QChar(0x2026))) << line.text().toStdString();
  EXPECT_LE(line.fontMetrics().horizontalAdvance(line.text()), line.contentsRect().width());
  EXPECT_EQ(line.toolTip(), whole);
  // Wider, more of it shows; wide enough, all of it, and no tooltip.
  const QString narrow = line.text();
  line.resize(line.width() + 100, line.height());
  EXPECT_GT(line.text().size(), narrow.size());
  line.resize(line.fontMetrics().horizontalAdvance(whole) + 20, line.height());
  EXPECT_EQ(line.text(), whole);
  EXPECT_EQ(line.toolTip(), QString());

  line.ShowFailure(QStringLiteral("地址无效。"));
  EXPECT_EQ(line.text(), QStringLiteral("地址无效。"));
  EXPECT_EQ(line.toolTip(), QString());
  EXPECT_EQ(line.focusPolicy(), Qt::NoFocus);
}

// A failure lasts; a notice passes and gives the failure back, unless the
// failure went meanwhile. A failure is never hidden behind a notice.
enum class Step { Failure, Clear, Notice };
struct StatusCase {
  const char* name;
  std::vector<std::pair<Step, const char*>> steps;
  const char* shown;  // right after the steps
  const char* after;  // once every notice has passed
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusMessages : public Status, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusMessages, PassOrLast) {
  constexpr std::chrono::milliseconds Passing{30};
  const StatusCase& c = GetParam();
  for (const auto& [step, text] : c.steps) {
    switch (step) {
      case Step::Failure: line.ShowFailure(QString::fromUtf8(text)); break;
      case Step::Clear: line.ClearFailure(); break;
      case Step::Notice: line.ShowNotice(QString::fromUtf8(text), Passing); break;
    }
  }
  EXPECT_EQ(line.Shown(), QString::fromUtf8(c.shown));
  EXPECT_EQ(line.text(), QString::fromUtf8(c.shown));
  const QString after = QString::fromUtf8(c.after);
  EXPECT_TRUE(QTest::qWaitFor([&] { return line.Shown() == after; }, 10000))
      << line.Shown().toStdString();
  // Nothing comes back once the notices' time is over.
  QTest::qWait(int(4 * Passing.count()));
  EXPECT_EQ(line.Shown(), after);
  EXPECT_EQ(line.text(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusMessages,
    ::testing::Values(
        StatusCase{"FailureLasts", {{Step::Failure, "坏了"}}, "坏了", "坏了"},
        StatusCase{"NoticePasses", {{Step::Notice, "已保存"}}, "已保存", ""},
        StatusCase{"FailureComesBackAfterANotice",
                   {{Step::Failure, "坏了"}, {Step::Notice, "已保存"}}, "已保存", "坏了"},
        StatusCase{"AFailureEndsTheNotice",
                   {{Step::Notice, "已保存"}, {Step::Failure, "坏了"}}, "坏了", "坏了"},
        StatusCase{"AClearedFailureDoesNotComeBack",
                   {{Step::Failure, "坏了"}, {Step::Notice, "已保存"}, {Step::Clear, ""}},
                   "已保存", ""},
        StatusCase{"ANoticeReplacesANotice",
                   {{Step::Failure, "坏了"}, {Step::Notice, "已保存"}, {Step::Notice, "音量 50%"}},
                   "音量 50%", "坏了"},
        StatusCase{"ClearedAtOnceWithoutANotice",
                   {{Step::Failure, "坏了"}, {Step::Clear, ""}}, "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

class WordsWindow : public ::testing::Test {
 protected:
  void Open(std::vector<fake_bass::Opening> openings) {
    fake_bass::Reset(true, std::move(openings));
    Channel = 0;
    recorder = std::make_unique<WindowRecorder>(WindowRecorder::Boxes::LeaveOpen);
    form = std::make_unique<TForm1>();
    recorder->Watch(form.get());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  void Click(const QString& url) {
    form->Edit1->setText(url);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
  }

  // Waits for the failure box, and dismisses it.
  bool DismissBox() {
    if (!QTest::qWaitFor([] { return WindowRecorder::OpenBox() != nullptr; }, 10000))
      return false;
    WindowRecorder::OpenBox()->accept();
    return true;
  }

  void TearDown() override {
    form.reset();
    SpeakChinese();
  }

  std::unique_ptr<WindowRecorder> recorder;
  std::unique_ptr<TForm1> form;
};

fake_bass::Opening Failing(int code) {
  fake_bass::Opening opening;
  opening.error = code;
  return opening;
}

const QString Refused = QStringLiteral("服务器拒绝连接，或无法连接。请检查地址，或稍后再试。");
const QString RefusedInEnglish = QStringLiteral(
    "The server refused the connection or could not be reached. Check the address, or try "
    "again later.");

// The listener's language by locale: Chinese for Chinese locales, English
// for every other one and for C. The window's own texts, its failure box
// and caption read the same in all of them; its failure words follow.
struct LocaleCase {
  const char* locale;
  const QString* words;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.locale; }

class Language : public WordsWindow, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(Language, FollowsTheLocaleBesideTheOriginalTexts) {
  const LocaleCase& c = GetParam();
  InstallTranslations(QLocale(QString::fromLatin1(c.locale)));
  Open({Failing(BASS_ERROR_CONNECT)});
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(form->Button1->text(), QStringLiteral("play"));
  Click(QStringLiteral("http://127.0.0.1:9/"));
  ASSERT_TRUE(QTest::qWaitFor([] { return WindowRecorder::OpenBox() != nullptr; }, 10000));
  // The words stand beside the box while it is up.
  QMessageBox* box = WindowRecorder::OpenBox();
  EXPECT_EQ(box->windowTitle(), QStringLiteral("11"));
  EXPECT_EQ(box->text(), QStringLiteral("出问题："));
  EXPECT_EQ(box->button(QMessageBox::Ok)->text(), QStringLiteral("OK"));
  EXPECT_EQ(form->Status->Shown(), *c.words);
  EXPECT_EQ(form->Status->toolTip(), *c.words);  // too long for the line
  box->accept();
  ASSERT_TRUE(recorder->WaitForLast(QStringLiteral("出问题：11")));
  EXPECT_EQ(form->Status->Shown(), *c.words);
}

INSTANTIATE_TEST_SUITE_P(Locales, Language,
                         ::testing::Values(LocaleCase{"zh_CN", &Refused},
                                           LocaleCase{"zh_TW", &Refused},
                                           LocaleCase{"en_US", &RefusedInEnglish},
                                           LocaleCase{"de_DE", &RefusedInEnglish},
                                           LocaleCase{"C", &RefusedInEnglish}),
                         [](const auto& test) {
                           return std::string(test.param.locale);
                         });

// The words last while the request stays failed, go when a new request
// begins, and a stream that failed after its open says why too.
TEST_F(WordsWindow, WordsLastUntilTheNextRequest) {
  fake_bass::Opening slow;
  slow.delay = std::chrono::milliseconds(20000);  // until ReleaseOpens
  slow.passes = {{1000, 0, 0}};                   // closed with nothing
  Open({Failing(BASS_ERROR_CONNECT), slow});
  Click(QStringLiteral("http://127.0.0.1:9/"));
  ASSERT_TRUE(DismissBox());
  ASSERT_TRUE(recorder->WaitForLast(QStringLiteral("出问题：11")));
  EXPECT_EQ(form->Status->Shown(), Refused);
  // Saving a song now cannot be done; saying so hides the words only for
  // a moment.
  form->SaveSongAction->trigger();
  EXPECT_EQ(form->Status->Shown(), QStringLiteral("没有正在播放的歌曲"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->Status->Shown() == Refused; }, 20000));

  Click(QStringLiteral("http://127.0.0.1:9/again"));
  EXPECT_EQ(form->Status->Shown(), QString());
  ASSERT_TRUE(QTest::qWaitFor([] { return fake_bass::Opens().size() == 2; }));
  fake_bass::ReleaseOpens();
  ASSERT_TRUE(recorder->WaitForLast(QStringLiteral("出问题：0")));
  EXPECT_EQ(form->Status->Shown(), FailureWords(FailedWith(BASS_OK)));
  EXPECT_EQ(WindowRecorder::OpenBox(), nullptr);  // no box for a stream's failure
}

}  // namespace

int main(int argc, char** argv) {
  return tolvera::testing::RunTests(argc, argv);
}
