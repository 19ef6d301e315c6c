// SPDX-License-Identifier: GPL-3.0-or-later
// How often a station's charset comes out right: libuchardet alone beside
// libuchardet with the score on top (tags/charset_guess.h, through
// StationText as the library uses it), on real song titles and station
// names, each made here in its station's encoding from UTF-8.
//   alone:    each title by itself, as a station's first title is guessed.
//   so far:   after each of a station's titles, every title it has sent so
//             far, guessed together (libuchardet gets them one a line, as
//             the guess feeds it).
// Right means every text judged decodes exactly as written; a different
// charset that reads the texts the same (GBK for GB18030, Windows-1252
// for Windows-1254 on "Gülümse") is right. libuchardet's answer is decoded
// by its own name through iconv; "none" is no answer or one iconv does not
// know. Every miss is listed below the table.
//   build/bench/tags/charset_accuracy
#include <uchardet/uchardet.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tags/charset_guess.h"
#include "tags/iconv_converter.h"
#include "tags/station_text.h"

namespace {

using namespace tolvera::audio;

std::string encoded(const std::string& utf8, const char* encoding) {
  IconvConverter converter(encoding, "UTF-8");
  return converter.convert(utf8).value_or("");
}

struct Station {
  const char* name;
  const char* encoding;  // iconv's name
  std::vector<std::string> titles;  // UTF-8, in the order the station sends them
};

// libuchardet's name for the texts, one a line, or "".
std::string detected_name(const std::vector<std::string>& texts) {
  uchardet_t detector = uchardet_new();
  for (const std::string& text : texts) {
    uchardet_handle_data(detector, text.data(), text.size());
    uchardet_handle_data(detector, "\n", 1);
  }
  uchardet_data_end(detector);
  std::string name = uchardet_get_charset(detector);
  uchardet_delete(detector);
  return name;
}

enum class Verdict { Right, Wrong, None };

// Whether libuchardet's name decodes every text as written.
Verdict detector_verdict(const std::vector<std::string>& sent,
                         const std::vector<std::string>& written, std::string* name) {
  *name = detected_name(sent);
  if (name->empty()) return Verdict::None;
  IconvConverter probe("UTF-8", name->c_str());
  if (!probe.valid()) return Verdict::None;
  for (size_t i = 0; i < sent.size(); ++i) {
    IconvConverter converter("UTF-8", name->c_str());
    if (converter.convert(sent[i]) != written[i]) return Verdict::Wrong;
  }
  return Verdict::Right;
}

// Whether libuchardet's name, taken for the candidate it stands for
// (charset_of_detected(): ISO-8859-2 for Windows-1250), decodes every text
// as written: the detector with the guess's naming but without its score.
Verdict mapped_verdict(const std::vector<std::string>& sent, const std::vector<std::string>& written,
                       std::string* name) {
  const std::string detected = detected_name(sent);
  std::optional<Charset> charset = charset_of_detected(detected);
  if (!charset) {
    *name = detected.empty() ? "" : detected + ", no candidate";
    return Verdict::None;
  }
  *name = charset_name(*charset);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (to_utf8(sent[i], *charset) != written[i]) return Verdict::Wrong;
  }
  return Verdict::Right;
}

// Whether the station's guess decodes every text as written.
Verdict guess_verdict(const StationText& station, const std::vector<std::string>& sent,
                      const std::vector<std::string>& written, std::string* name) {
  *name = station.charset() ? charset_name(*station.charset()) : "";
  for (size_t i = 0; i < sent.size(); ++i) {
    if (station.decode(sent[i]) != written[i]) return Verdict::Wrong;
  }
  return Verdict::Right;
}

struct Tally {
  int right = 0, wrong = 0, none = 0;
  void add(Verdict verdict) {
    (verdict == Verdict::Right ? right : verdict == Verdict::Wrong ? wrong : none)++;
  }
};

std::string cell(const Tally& tally) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d/%d", tally.right, tally.wrong, tally.none);
  return text;
}

}  // namespace

int main() {
  const std::vector<Station> stations = {
      {"GBK", "GBK",
       {"你好世界音乐", "周杰伦 - 晴天", "王菲 - 红豆", "陈奕迅 - 十年", "邓紫棋 - 泡沫",
        "林俊杰 - 江南", "张学友 - 吻别", "孙燕姿 - 遇见", "李荣浩 - 李白", "朴树 - 平凡之路",
        "许巍 - 蓝莲花", "毛不易 - 消愁", "刀郎 - 2002年的第一场雪", "中国之声"}},
      {"Big5", "BIG5",
       {"周杰倫 - 晴天", "鄧麗君 - 月亮代表我的心", "五月天 - 倔強", "張惠妹 - 聽海",
        "蔡依林 - 日不落", "伍佰 - 挪威的森林", "羅大佑 - 童年", "陳綺貞 - 旅行的意義",
        "蘇打綠 - 小情歌", "飛碟電台"}},
      {"Shift_JIS", "SHIFT_JIS",
       {"宇多田ヒカル - First Love", "こんにちは", "米津玄師 - Lemon",
        "あいみょん - マリーゴールド", "YOASOBI - 夜に駆ける", "中島みゆき - 糸",
        "スピッツ - チェリー", "Mr.Children - 名もなき詩", "松任谷由実 - 春よ、来い",
        "坂本九 - 上を向いて歩こう", "サザンオールスターズ - いとしのエリー"}},
      {"EUC-JP", "EUC-JP",
       {"こんにちは世界", "中島みゆき - 糸", "美空ひばり - 川の流れのように", "安室奈美恵 - 恋のジェットコースター",
        "嵐 - 明日の記憶", "椎名林檎 - 丸の内サディスティック", "竹内まりや - プラスティック・ラブ"}},
      {"EUC-KR", "EUC-KR",
       {"사랑해요", "아이유 - 좋은 날", "강남", "방탄소년단 - 봄날", "싸이 - 강남스타일",
        "빅뱅 - 거짓말", "조용필 - 바운스", "이문세 - 광화문 연가", "소녀시대 - 소원을 말해봐",
        "김광석 - 서른 즈음에"}},
      {"Windows-1251", "CP1251",
       {"Кино - Группа крови", "Земфира - Хочешь?", "Любэ - Конь", "ДДТ - Что такое осень",
        "Ария - Беспечный ангел", "Сплин - Выхода нет", "Алла Пугачёва - Миллион алых роз",
        "Владимир Высоцкий - Кони привередливые", "Океан Ельзи - Обійми", "Русское Радио"}},
      {"KOI8-R", "KOI8-R",
       {"Кино - Группа крови", "Любэ - Конь", "Наутилус Помпилиус - Крылья",
        "Мумий Тролль - Владивосток 2000", "Машина времени - Поворот", "Агата Кристи - Как на войне",
        "Браво - Этот город"}},
      {"Windows-1252", "CP1252",
       {"Café del Mar - Ibiza", "Mylène Farmer - Désenchantée", "Björk – Jóga",
        "Édith Piaf - Non, je ne regrette rien", "Céline Dion - Pour que tu m'aimes encore",
        "Die Ärzte - Schrei nach Liebe", "Motörhead - Ace of Spades", "Sigur Rós - Hoppípolla",
        "Françoise Hardy - Tous les garçons et les filles", "Rosalía - Malamente",
        "Herbert Grönemeyer - Männer", "Joaquín Sabina - 19 días y 500 noches"}},
      {"Windows-1250", "CP1250",
       {"Příliš žluťoučký kůň", "Łzy - Agnieszka", "Czesław Niemen - Dziwny jest ten świat",
        "Maryla Rodowicz - Małgośka", "Lucie - Černí andělé",
        "Halina Frąckowiak - Papierowy księżyc", "Omega - Gyöngyhajú lány",
        "Zdravko Čolić - Ti si mi u krvi"}},
      {"Windows-1253", "CP1253",
       {"Καλημέρα κόσμε", "Σάκης Ρουβάς", "Άννα Βίσση - Δώδεκα", "Μίκης Θεοδωράκης - Ζορμπάς",
        "Νάνα Μούσχουρη - Τα παιδιά του Πειραιά", "Χάρις Αλεξίου - Μια πίστα από φωσφόρο"}},
      {"Windows-1254", "CP1254",
       {"Tarkan - Şımarık", "Sezen Aksu - Gülümse", "Barış Manço - Gülpembe",
        "Müslüm Gürses - Affet", "Ajda Pekkan - Bambaşka Biri", "Zeki Müren - Elfeneri"}},
      {"Windows-1256", "CP1256",
       {"أغنية عربية", "فيروز - نسم علينا الهوى", "أم كلثوم - انت عمري", "عمرو دياب - تملي معاك",
        "نانسي عجرم - آه ونص", "كاظم الساهر - زيديني عشقا", "محمد عبد الوهاب - الجندول"}},
  };

  // The columns: each text alone, then every text so far; by each way.
  const char* const kWays[] = {"libuchardet", "libuchardet as a candidate", "with the score"};
  std::vector<std::string> misses;
  Tally all[6];
  std::printf("right/wrong/none: libuchardet alone (its name through iconv), libuchardet's\n"
              "answer as one of the guess's candidates, libuchardet with the score\n");
  std::printf("%-13s %6s | %-26s | %-26s\n", "charset", "titles", "each title alone",
              "every title so far");
  std::printf("%-13s %6s | %-8s %-8s %-8s | %-8s %-8s %-8s\n", "", "", "uchardet", "as cand.",
              "score", "uchardet", "as cand.", "score");
  auto row = [](const char* name, size_t titles, const Tally* tallies) {
    std::printf("%-13s %6zu |", name, titles);
    for (int i = 0; i < 6; ++i) {
      std::printf(" %-8s%s", cell(tallies[i]).c_str(), i == 2 ? " |" : "");
    }
    std::printf("\n");
  };
  size_t titles = 0;
  for (const Station& station : stations) {
    Tally tallies[6];
    StationText text;
    std::vector<std::string> sent, written;
    for (const std::string& title : station.titles) {
      const std::string bytes = encoded(title, station.encoding);
      if (bytes.empty()) {
        std::fprintf(stderr, "cannot make %s in %s\n", title.c_str(), station.encoding);
        return 1;
      }
      StationText alone;
      alone.learn(bytes);
      sent.push_back(bytes);
      written.push_back(title);
      text.learn(bytes);
      std::string names[6];
      const Verdict verdicts[6] = {
          detector_verdict({bytes}, {title}, &names[0]),
          mapped_verdict({bytes}, {title}, &names[1]),
          guess_verdict(alone, {bytes}, {title}, &names[2]),
          detector_verdict(sent, written, &names[3]),
          mapped_verdict(sent, written, &names[4]),
          guess_verdict(text, sent, written, &names[5]),
      };
      for (int i = 0; i < 6; ++i) {
        tallies[i].add(verdicts[i]);
        if (verdicts[i] == Verdict::Right) continue;
        misses.push_back(std::string(station.name) + (i < 3 ? ", alone, " : ", so far, ") +
                         kWays[i % 3] + ": " + (i < 3 ? "" : "up to ") + title + " as " +
                         (names[i].empty() ? "nothing" : names[i]));
      }
    }
    for (int i = 0; i < 6; ++i) {
      all[i].right += tallies[i].right;
      all[i].wrong += tallies[i].wrong;
      all[i].none += tallies[i].none;
    }
    titles += station.titles.size();
    row(station.name, station.titles.size(), tallies);
  }
  row("all", titles, all);
  std::printf("\nmisses:\n");
  for (const std::string& miss : misses) std::printf("  %s\n", miss.c_str());
  return 0;
}
