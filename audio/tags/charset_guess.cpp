// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/charset_guess.h"

#include <uchardet/uchardet.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "support/any_case.h"
#include "tags/iconv_converter.h"

namespace tolvera::audio {
namespace {

// The languages an encoding is written in, for what is plausible in it.
enum class Language { Chinese, Japanese, Korean, Latin, Cyrillic, Greek, Arabic };

// Ties each encoding to the one language that read_as scores it by, which picks both the script
// costs and the list of frequent characters. A new Charset needs a case here, or it is scored as
// Latin by the return at the end.
Language language_of(Charset charset) {
  switch (charset) {
    case Charset::Gb18030:
    case Charset::Big5:
      return Language::Chinese;
    case Charset::ShiftJis:
    case Charset::EucJp:
      return Language::Japanese;
    case Charset::EucKr:
      return Language::Korean;
    case Charset::Windows1252:
    case Charset::Windows1250:
    case Charset::Windows1254:
      return Language::Latin;
    case Charset::Windows1251:
    case Charset::Koi8R:
      return Language::Cyrillic;
    case Charset::Windows1253:
      return Language::Greek;
    case Charset::Windows1256:
      return Language::Arabic;
  }
  return Language::Latin;
}

bool is_cjk(Language language) {
  return language == Language::Chinese || language == Language::Japanese ||
         language == Language::Korean;
}

// The most frequent characters of each language's texts (both Chinese
// scripts in one list), and words of songs.
constexpr std::string_view kFrequentChinese =
    "的一是不了人我在有他这這中大来來上们們个個到说說为為和你地出道也时時年就那要下以"
    "生会會着著去过過家好小么麼多没沒日起还還想看开開手光风風雨花月春海女男王张張李"
    "刘劉陈陳杨楊黄黃周吴吳林心爱愛情歌曲音乐樂梦夢夜天今永远遠再见見谁誰她它";
constexpr std::string_view kFrequentJapanese =
    "日人年大十二本中長出三時行見月後前生五間上東四今金九入学高円子外八六下来気小七山"
    "話女北午百書先名川千水半男西電校語土木聞食車何南万毎白天母火右読友左休父雨愛恋夢"
    "心歌君僕私夜空花風光星明";
// The most frequent letters of Russian, Greek and Arabic text, which tell
// one alphabet's code page from another read by it.
constexpr std::string_view kFrequentCyrillic = "оеаинтсрвлОЕАИНТСРВЛ";
// The lookup in character_cost folds no case and strips no accents, so capitals and accented
// vowels have to be listed themselves to earn the bonus.
constexpr std::string_view kFrequentGreek = "αοιεντσηρκάόίέήΑΟΙΕΝΤΣΗΡΚ";
constexpr std::string_view kFrequentArabic = "اليمونرتبه";
// Some syllables stand here twice, which changes nothing: the list is only searched for a first
// match, so a character takes its bonus once for each time it occurs in the text.
constexpr std::string_view kFrequentKorean =
    "이의가는다에고하지사나한로기도를을으서자리요아내해랑너우날그대마음노래람없어네게"
    "거수보일시정인주만들여오세상별밤꿈눈물사와너를그녀";

// Decodes valid UTF-8 into code points.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t point = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
    // The bound on i + k keeps a sequence cut off at the end from reading past the text.
    for (size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    out.push_back(point);
    i += length;
  }
  return out;
}

// The language's most frequent characters, and what each found in a text
// takes off its cost: a character of an ideographic script says more than
// a letter of an alphabet.
struct Frequent {
  std::vector<char32_t> characters;
  double bonus = 0;
};

// The lists are decoded once, on the first call, and live until the program ends, so the reference
// stays good. C++ makes the initialization of local statics thread-safe, which callers on several
// threads depend on.
const Frequent& frequent(Language language) {
  static const Frequent chinese{code_points(kFrequentChinese), 1};
  static const Frequent japanese{code_points(kFrequentJapanese), 1};
  static const Frequent korean{code_points(kFrequentKorean), 1};
  static const Frequent cyrillic{code_points(kFrequentCyrillic), 0.5};
  static const Frequent greek{code_points(kFrequentGreek), 0.5};
  static const Frequent arabic{code_points(kFrequentArabic), 0.5};
  // For Latin: no characters and a bonus of 0, so the search in character_cost finds nothing and
  // needs no special case.
  static const Frequent none;
  switch (language) {
    case Language::Chinese:
      return chinese;
    case Language::Japanese:
      return japanese;
    case Language::Korean:
      return korean;
    case Language::Cyrillic:
      return cyrillic;
    case Language::Greek:
      return greek;
    case Language::Arabic:
      return arabic;
    case Language::Latin:
      break;
  }
  return none;
}

enum class Script {
  AsciiLetter,
  Ascii,  // digits, punctuation, blanks
  Latin,  // a letter beyond ASCII
  Cyrillic,
  Greek,
  Arabic,
  Hebrew,
  Han,
  Kana,
  HalfwidthKana,
  Hangul,
  Jamo,
  CjkPunctuation,  // ideographic punctuation, fullwidth forms
  Punctuation,     // typographic quotes, dashes and the like
  Symbol,
  Control,  // controls, private use, the replacement character
};

// The order of the tests matters, since single characters are taken out before the range that
// surrounds them: 0xD7 and 0xF7 (the multiplication and division signs) would otherwise count as
// Latin letters.
Script script_of(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Script::AsciiLetter;
    // A tab passes as a blank, but a line feed or another control below 0x20 is Control.
    // character_cost does not skip that, so it costs 5 although it is no non-ASCII byte.
    return c < 0x20 && c != '\t' ? Script::Control : Script::Ascii;
  }
  if (c < 0xA0) return Script::Control;
  if (c == 0xA0 || c == 0xAB || c == 0xBB || c == 0xB7 || c == 0xA1 || c == 0xBF ||
      c == 0xB0 || c == 0xA9 || c == 0xAE) {
    return Script::Punctuation;
  }
  if (c < 0xC0 || c == 0xD7 || c == 0xF7) return Script::Symbol;
  if (c <= 0x24F || (c >= 0x1E00 && c <= 0x1EFF)) return Script::Latin;
  if (c >= 0x370 && c <= 0x3FF) return Script::Greek;
  if (c >= 0x400 && c <= 0x4FF) return Script::Cyrillic;
  if (c >= 0x590 && c <= 0x5FF) return Script::Hebrew;
  if ((c >= 0x600 && c <= 0x6FF) || (c >= 0xFB50 && c <= 0xFDFF) ||
      (c >= 0xFE70 && c <= 0xFEFF)) {
    return Script::Arabic;
  }
  if ((c >= 0x2010 && c <= 0x2027) || c == 0x20AC || c == 0x2122 || c == 0x2030) {
    return Script::Punctuation;
  }
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F)) return Script::Jamo;
  // 0x30FB and 0x30FC lie inside the kana range tested next. Taken out here, they cost nothing in
  // any of the three CJK languages, and earn no kana credit in Japanese.
  if ((c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFEE) || c == 0x30FB || c == 0x30FC) {
    return Script::CjkPunctuation;
  }
  if (c >= 0x3040 && c <= 0x30FF) return Script::Kana;
  if (c >= 0xFF61 && c <= 0xFF9F) return Script::HalfwidthKana;
  if (c >= 0x4E00 && c <= 0x9FFF) return Script::Han;
  if (c >= 0xAC00 && c <= 0xD7A3) return Script::Hangul;
  if ((c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD) return Script::Control;
  return Script::Symbol;  // rarer ideographs, box drawing, arrows, ...
}

// True for alphabets only. Han, kana and Hangul give false, which spares them the checks of
// neighbouring letters in character_cost.
bool is_letter(Script script) {
  switch (script) {
    case Script::AsciiLetter:
    case Script::Latin:
    case Script::Cyrillic:
    case Script::Greek:
    case Script::Arabic:
    case Script::Hebrew:
      return true;
    default:
      return false;
  }
}

enum class Case { Upper, Lower, None };

Case case_of(char32_t c) {
  if (c >= 'A' && c <= 'Z') return Case::Upper;
  if (c >= 'a' && c <= 'z') return Case::Lower;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return Case::Upper;
  if (c >= 0xDF && c <= 0xFF && c != 0xF7) return Case::Lower;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A pairs its letters upper then lower, but for a run
    // shifted by one (Ĺ to ň, Ź to ž).
    const bool shifted = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x138 || c == 0x149 || c == 0x17F) return Case::Lower;
    if (c == 0x178) return Case::Upper;
    // In the plain pairs the even code is the capital: 0x100 is Upper, 0x101 Lower. In the shifted
    // runs the odd one is: 0x139 is odd and shifted, so false != true gives Upper, and 0x13A gives
    // Lower.
    return ((c % 2 == 0) != shifted) ? Case::Upper : Case::Lower;
  }
  if (c >= 0x400 && c <= 0x42F) return Case::Upper;
  if (c >= 0x430 && c <= 0x45F) return Case::Lower;
  if ((c >= 0x391 && c <= 0x3AB) || c == 0x386 || (c >= 0x388 && c <= 0x38F)) return Case::Upper;
  if (c >= 0x3AC && c <= 0x3CE) return Case::Lower;
  // Letters of the other ranges, such as Arabic, Hebrew and Latin from 0x180 on, have no case
  // here, so they never count as a capital after a small letter.
  return Case::None;
}

// Letters that text in a Latin code page almost never holds, and text
// decoded by the wrong one often does (Icelandic's; Turkish bytes read as
// Windows-1252 give them).
bool is_rare_latin(char32_t c) {
  // Six of these sit at the bytes D0, DD, DE, F0, FD and FE, where Windows-1254 has its own
  // Turkish letters. The extra cost in character_cost is what parts the two code pages, which
  // otherwise agree on most letters.
  return c == 0xD0 || c == 0xF0 || c == 0xDE || c == 0xFE || c == 0xDD || c == 0xFD ||
         c == 0xFF || c == 0x192;
}

// What a character of the script costs in text of the language.
double script_cost(Script script, Language language) {
  const bool cjk = is_cjk(language);
  switch (script) {
    case Script::AsciiLetter:
    case Script::Ascii:
      return 0;
    case Script::Punctuation:
      return 0.5;
    case Script::CjkPunctuation:
      return cjk ? 0 : 3;
    case Script::Han:
      // Korean text may hold some Hanja, so Han costs a little there instead of the full 3 of a
      // foreign script.
      return language == Language::Korean ? 1 : cjk ? 0 : 3;
    case Script::Kana:
      // The one negative cost: kana speak for Japanese so strongly that they earn credit, and a
      // reading can fall below zero even without frequent characters.
      return language == Language::Japanese ? -0.5 : cjk ? 2 : 3;
    case Script::HalfwidthKana:
      return language == Language::Japanese ? 2 : 3;
    case Script::Hangul:
      return language == Language::Korean ? 0 : 3;
    case Script::Latin:
      // Latin is cheaper in Arabic than in the other non-Latin languages because Windows-1256 also
      // holds accented letters for French.
      return language == Language::Latin ? 0 : language == Language::Arabic ? 1 : cjk ? 2 : 3;
    case Script::Cyrillic:
      return language == Language::Cyrillic ? 0 : cjk ? 2 : 3;
    case Script::Greek:
      return language == Language::Greek ? 0 : cjk ? 2 : 3;
    case Script::Arabic:
      return language == Language::Arabic ? 0 : 3;
    case Script::Jamo:
    case Script::Hebrew:
    case Script::Symbol:
      return 3;
    case Script::Control:
      return 5;
  }
  return 3;
}

// What the decoded characters say, in text of the language.
double character_cost(std::string_view utf8, Language language) {
  const std::vector<char32_t> points = code_points(utf8);
  const Frequent& common = frequent(language);
  double cost = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    const Script script = script_of(c);
    if (script == Script::AsciiLetter || script == Script::Ascii) continue;
    cost += script_cost(script, language);
    if (std::find(common.characters.begin(), common.characters.end(), c) !=
        common.characters.end()) {
      cost -= common.bonus;
    }
    if (!is_letter(script)) continue;
    // A blank stands in for a missing neighbour at either end. It has no case and is no letter, so
    // the edges of a text add no cost.
    const char32_t before = i > 0 ? points[i - 1] : U' ';
    const char32_t after = i + 1 < points.size() ? points[i + 1] : U' ';
    const Script before_script = script_of(before);
    const Script after_script = script_of(after);
    // This separates Windows-1251 from KOI8-R, whose cases lie the other way round. "Привет" in
    // Windows-1251 costs -2.5 for five frequent letters. Read as KOI8-R it is "оПХБЕР": 2 for the
    // П after о, less 1.5 for three frequent letters, so 0.5.
    if (case_of(c) == Case::Upper && case_of(before) == Case::Lower) cost += 2;
    if (script != Script::Latin &&
        (before_script == Script::AsciiLetter || after_script == Script::AsciiLetter)) {
      cost += 2;  // a Cyrillic or Greek letter inside a Latin word
    }
    if (script == Script::Latin) {
      if (is_rare_latin(c)) cost += 1;
      // Only a letter with non-ASCII letters on both sides counts, so two accented letters in a
      // row are free, and a run of four costs 2 * 1.5 = 3.
      const bool run = is_letter(before_script) && before_script != Script::AsciiLetter &&
                       is_letter(after_script) && after_script != Script::AsciiLetter;
      if (run) cost += 1.5;
    }
  }
  return cost;
}

// What the places of the characters in the encoding say: a multibyte
// encoding's common areas cost nothing, its second levels a little, its
// extensions and user-defined areas more. Only valid text is walked.
double area_cost(std::string_view text, Charset charset) {
  double cost = 0;
  // Reads past the end give 0, so a lead byte in last place is harmless.
  const auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  for (size_t i = 0; i < text.size();) {
    const unsigned lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const unsigned trail = byte(i + 1);
    switch (charset) {
      case Charset::Gb18030:
        // A digit as second byte marks the four-byte form, since two-byte characters have trails
        // from 0x40 up. It must be tested first, because the lead bytes of both forms overlap.
        if (trail >= 0x30 && trail <= 0x39) {
          cost += 3;  // four bytes: beyond GBK
          i += 4;
          continue;
        }
        if (trail >= 0xA1 && lead >= 0xB0 && lead <= 0xD7) {
          cost += 0;  // GB2312's first level
        } else if (trail >= 0xA1 && lead >= 0xD8 && lead <= 0xF7) {
          cost += 0.5;
        } else if (trail >= 0xA1 && lead >= 0xA1 && lead <= 0xA9) {
          // Rows such as A4 (kana) or A7 (Cyrillic) cost 1 here on top of their script cost. A
          // kana in GB18030 thus costs 1 + 2 = 3 over two bytes, or 1.5 per byte.
          cost += lead == 0xA1 || lead == 0xA3 ? 0 : 1;  // punctuation, fullwidth
        } else {
          cost += 2;  // GBK's extensions
        }
        i += 2;
        continue;
      case Charset::Big5:
        if (lead >= 0xA4 && lead <= 0xC6) {
          cost += 0;  // the first level
        } else if (lead >= 0xC9 && lead <= 0xF9) {
          cost += 1;
        } else if (lead >= 0xA1 && lead <= 0xA3) {
          cost += 0.5;
        } else {
          cost += 3;
        }
        i += 2;
        continue;
      case Charset::ShiftJis:
        // Comes before the two-byte tests because these bytes are whole characters. Together with
        // the 2 from script_cost, each costs 3 for its single byte.
        if (lead >= 0xA1 && lead <= 0xDF) {
          cost += 1;  // halfwidth katakana: one byte
          ++i;
          continue;
        }
        // Lead 0x98 is shared: the first level ends at trail 0x72, and the rest of that row falls
        // to the next branch as second level.
        if (lead == 0x82 || lead == 0x83 || (lead >= 0x88 && lead <= 0x97) ||
            (lead == 0x98 && trail <= 0x72) || lead == 0x81) {
          cost += lead == 0x81 ? 0.5 : 0;  // kana, the first level
        } else if ((lead >= 0x98 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA)) {
          cost += 1;
        } else {
          cost += 2;  // vendors' and users' areas
        }
        i += 2;
        continue;
      case Charset::EucJp:
        if (lead == 0x8E) {
          cost += 1;  // halfwidth katakana
          i += 2;
          continue;
        }
        // 0x8F announces a three-byte character, and 0x8E above a two-byte one, so neither may
        // reach the general two-byte step below.
        if (lead == 0x8F) {
          cost += 3;  // JIS X 0212
          i += 3;
          continue;
        }
        if (lead == 0xA4 || lead == 0xA5 || lead == 0xA3 || (lead >= 0xB0 && lead <= 0xCF)) {
          cost += 0;
        } else if (lead == 0xA1 || lead == 0xA2) {
          cost += 0.5;
        } else if (lead >= 0xD0 && lead <= 0xF4) {
          cost += 1;
        } else {
          cost += 2;
        }
        i += 2;
        continue;
      case Charset::EucKr:
        // Tested before the lead, because the extra Hangul share lead bytes with the common ones:
        // B0 A1 is common and free, B0 41 is an extension and costs 2.
        if (trail < 0xA1) {
          cost += 2;  // CP949's extra Hangul
        } else if (lead >= 0xB0 && lead <= 0xC8) {
          cost += 0;  // KS X 1001's Hangul
        } else if (lead >= 0xCA && lead <= 0xFD) {
          cost += 0.5;  // Hanja
        } else if (lead >= 0xA1 && lead <= 0xAC) {
          cost += 1;
        } else {
          cost += 2;
        }
        i += 2;
        continue;
      // Single-byte code pages have no areas to weigh, so the cost stays 0 and character_cost
      // alone judges them.
      default:
        ++i;  // one byte, one character
        continue;
    }
  }
  return cost;
}

// The divisor of the score. It depends on the bytes and not on the encoding, so the costs of all
// candidates for the same texts are divided by the same number and can be compared.
size_t non_ascii_bytes(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80;
  }));
}

struct UchardetDeleter {
  void operator()(uchardet* detector) const { uchardet_delete(detector); }
};

// libuchardet's name for the texts together, or empty.
std::string detected_name(std::span<const std::string> texts) {
  std::unique_ptr<uchardet, UchardetDeleter> detector(uchardet_new());
  if (!detector) return {};
  for (const std::string& text : texts) {
    if (uchardet_handle_data(detector.get(), text.data(), text.size()) != 0) return {};
    // The line feed keeps the last byte of one text and the first of the next from being taken for
    // one character.
    uchardet_handle_data(detector.get(), "\n", 1);
  }
  uchardet_data_end(detector.get());
  const char* name = uchardet_get_charset(detector.get());
  // Copied into a string because the detector is deleted on return.
  return name != nullptr ? std::string(name) : std::string();
}

struct DetectedName {
  std::string_view name;
  Charset charset;
};

// Several names lead to one candidate, mostly a subset to the superset that decodes it too. A name
// that is not listed gives no opinion, and the score decides alone.
constexpr DetectedName kDetectedNames[] = {
    {"GB18030", Charset::Gb18030},      {"GB2312", Charset::Gb18030},
    {"GBK", Charset::Gb18030},          {"BIG5", Charset::Big5},
    {"BIG5-HKSCS", Charset::Big5},      {"SHIFT_JIS", Charset::ShiftJis},
    {"CP932", Charset::ShiftJis},       {"EUC-JP", Charset::EucJp},
    {"EUC-KR", Charset::EucKr},         {"UHC", Charset::EucKr},
    {"CP949", Charset::EucKr},          {"WINDOWS-1252", Charset::Windows1252},
    {"ISO-8859-1", Charset::Windows1252}, {"ISO-8859-15", Charset::Windows1252},
    {"WINDOWS-1251", Charset::Windows1251}, {"WINDOWS-1250", Charset::Windows1250},
    {"ISO-8859-2", Charset::Windows1250}, {"WINDOWS-1254", Charset::Windows1254},
    {"ISO-8859-9", Charset::Windows1254}, {"WINDOWS-1253", Charset::Windows1253},
    {"ISO-8859-7", Charset::Windows1253}, {"WINDOWS-1256", Charset::Windows1256},
    {"ISO-8859-6", Charset::Windows1256}, {"KOI8-R", Charset::Koi8R},
};

// The texts as one encoding reads them, and how implausible that is.
struct Reading {
  double cost = 0;
  std::vector<std::string> decoded;
};

std::optional<Reading> read_as(std::span<const std::string> texts, Charset charset);

}  // namespace

// Asks for the wide variants, CP932 and CP949, so that texts with vendor characters or extra
// Hangul still convert. area_cost then charges for those, where a strict converter would rule the
// encoding out.
const char* iconv_name(Charset charset) {
  switch (charset) {
    case Charset::Gb18030: return "GB18030";
    case Charset::Big5: return "BIG5";
    case Charset::ShiftJis: return "CP932";
    case Charset::EucJp: return "EUC-JP";
    case Charset::EucKr: return "CP949";
    case Charset::Windows1252: return "CP1252";
    case Charset::Windows1251: return "CP1251";
    case Charset::Windows1250: return "CP1250";
    case Charset::Windows1254: return "CP1254";
    case Charset::Windows1253: return "CP1253";
    case Charset::Windows1256: return "CP1256";
    case Charset::Koi8R: return "KOI8-R";
  }
  return "CP1252";
}

const char* charset_name(Charset charset) {
  switch (charset) {
    case Charset::Gb18030: return "GB18030";
    case Charset::Big5: return "Big5";
    case Charset::ShiftJis: return "Shift_JIS";
    case Charset::EucJp: return "EUC-JP";
    case Charset::EucKr: return "EUC-KR";
    case Charset::Windows1252: return "Windows-1252";
    case Charset::Windows1251: return "Windows-1251";
    case Charset::Windows1250: return "Windows-1250";
    case Charset::Windows1254: return "Windows-1254";
    case Charset::Windows1253: return "Windows-1253";
    case Charset::Windows1256: return "Windows-1256";
    case Charset::Koi8R: return "KOI8-R";
  }
  return "?";
}

std::optional<Charset> charset_of_detected(std::string_view detected) {
  for (const DetectedName& entry : kDetectedNames) {
    if (equal_any_case(detected, entry.name)) return entry.charset;
  }
  return std::nullopt;
}

namespace {

// One converter serves all the texts, as convert() resets its state on each call. The first text
// that fails ends the reading, because one encoding must fit them all. For 我 in GB18030 (CE D2),
// area and script cost 0 and the bonus is 1, so the result is -1 / 2 = -0.5.
std::optional<Reading> read_as(std::span<const std::string> texts, Charset charset) {
  IconvConverter converter("UTF-8", iconv_name(charset));
  const Language language = language_of(charset);
  Reading reading;
  size_t bytes = 0;
  for (const std::string& text : texts) {
    std::optional<std::string> decoded = converter.convert(text);
    if (!decoded) return std::nullopt;
    reading.cost += area_cost(text, charset) + character_cost(*decoded, language);
    bytes += non_ascii_bytes(text);
    reading.decoded.push_back(std::move(*decoded));
  }
  // Pure ASCII reads alike in the candidates and proves nothing. Leaving here also keeps the
  // division from dividing by zero, for an empty list of texts as well.
  if (bytes == 0) return std::nullopt;
  reading.cost /= static_cast<double>(bytes);
  return reading;
}

}  // namespace

// Opens a converter for each call. nullopt can also mean that iconv does not know the encoding or
// that memory ran out, not only that the text is invalid.
std::optional<std::string> to_utf8(std::string_view text, Charset charset) {
  IconvConverter converter("UTF-8", iconv_name(charset));
  return converter.convert(text);
}

std::optional<double> implausibility(std::span<const std::string> texts, Charset charset) {
  std::optional<Reading> reading = read_as(texts, charset);
  if (!reading) return std::nullopt;
  return reading->cost;
}

std::optional<Charset> guess_charset(std::span<const std::string> texts) {
  std::optional<Charset> detected;
  // Running out of memory in the detector costs only its opinion; detected stays empty and then
  // matches no candidate in the loop.
  try {
    detected = charset_of_detected(detected_name(texts));
  } catch (const std::bad_alloc&) {
    // Guessed by the score alone.
  }
  std::optional<Charset> best;
  std::optional<Reading> best_reading;
  std::optional<Reading> detected_reading;
  for (Charset charset : kCharsets) {
    std::optional<Reading> reading = read_as(texts, charset);
    if (!reading) continue;
    // A copy, since the reading may be moved into best_reading just below.
    if (charset == detected) detected_reading = reading;
    // The strict comparison leaves a tie with the earlier candidate, so the order of kCharsets is
    // part of the result.
    if (!best || reading->cost < best_reading->cost) {
      best = charset;
      best_reading = std::move(reading);
    }
  }
  // The detector's choice stands unless another is clearly more plausible;
  // where both read the texts alike, the order of the candidates decides.
  if (detected_reading && detected_reading->cost <= best_reading->cost + kDetectorTrust &&
      detected_reading->decoded != best_reading->decoded) {
    return detected;
  }
  return best;
}

}  // namespace tolvera::audio
