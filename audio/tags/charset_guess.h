// SPDX-License-Identifier: GPL-3.0-or-later
// Which encoding a station's texts are in, when they are not UTF-8.
//
// ICY names no charset, and stations send their region's: GBK, Big5,
// Shift_JIS, EUC-KR, EUC-JP, a Windows code page, KOI8-R. A station's
// texts are short (a title, its name), and libuchardet, which is right on
// longer texts, is often wrong on them: it has named a six-character GBK
// title ISO-8859-7 and a short Shift_JIS one nothing at all. So its answer
// is one opinion, and every candidate encoding is tried as well: each
// decodes the texts, and the decoded text is scored by how implausible it
// is (see implausibility()). The encoding with the least implausible text
// wins; uchardet's choice, if it is a candidate, is trusted unless another
// is clearly more plausible (kDetectorTrust), or reads the texts just as
// it does (then the order of the candidates decides: Windows-1252 before
// Windows-1250 for "Café").
//
// The score, per non-ASCII byte of the texts, adds for each character
// decoded:
// - what its place in the encoding says: the common characters (GB2312's
//   first level, Big5's first, JIS X 0208's first, KS X 1001's Hangul)
//   cost nothing; second levels and extensions cost a little; areas of
//   rarities (GBK's extensions, halfwidth katakana, user-defined areas)
//   cost more;
// - what it is: a letter of another script than the encoding's languages
//   (kana in Chinese, Hangul jamo, Cyrillic in Japanese), a rare symbol,
//   a control or private-use character cost much; an uppercase letter
//   right after a lowercase one, a non-Latin letter inside a Latin word,
//   and a long run of accented Latin letters (the marks of text decoded
//   by the wrong single-byte code page) cost some;
// - and it subtracts for each of the hundred or so most frequent
//   characters of the encoding's language (Chinese, Japanese, Korean),
//   which tells Korean from Chinese, whose common areas overlap, and
//   less for each of the ten most frequent letters of an alphabet's
//   (Russian, Greek, Arabic), which tells Windows-1251 from KOI8-R.
// An encoding in which the texts are not valid at all is out.
//
// Plain functions, any thread.
#ifndef TOLVERA_AUDIO_TAGS_CHARSET_GUESS_H
#define TOLVERA_AUDIO_TAGS_CHARSET_GUESS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvera::audio {

// The candidates, in the order that breaks a tie.
enum class Charset {
  Gb18030,
  Big5,
  ShiftJis,  // as Windows writes it (CP932)
  EucJp,
  EucKr,     // and its Windows superset (CP949)
  Windows1252,
  Windows1251,
  Windows1250,
  Windows1254,
  Windows1253,
  Windows1256,
  Koi8R,
};

inline constexpr Charset kCharsets[] = {
    Charset::Gb18030,     Charset::Big5,        Charset::ShiftJis,    Charset::EucJp,
    Charset::EucKr,       Charset::Windows1252, Charset::Windows1251, Charset::Windows1250,
    Charset::Windows1254, Charset::Windows1253, Charset::Windows1256, Charset::Koi8R,
};

// How much less implausible, per byte, another encoding must be than the
// detector's choice to overrule it.
inline constexpr double kDetectorTrust = 0.3;

// The name iconv converts it by.
const char* iconv_name(Charset charset);
// A readable name ("GB18030", "Shift_JIS", "Windows-1251").
const char* charset_name(Charset charset);
// The candidate a name of libuchardet's stands for (its own name, a
// superset's or a subset's, or the ISO-8859 part with the code page's
// letters), or nullopt.
std::optional<Charset> charset_of_detected(std::string_view detected);

// text (not valid UTF-8) as UTF-8, or nullopt when it is not valid in
// charset.
std::optional<std::string> to_utf8(std::string_view text, Charset charset);

// How implausible the texts are as charset, per non-ASCII byte (lower is
// more plausible; it may be negative), or nullopt when one of them is not
// valid in it or none has a non-ASCII byte.
std::optional<double> implausibility(std::span<const std::string> texts, Charset charset);

// The most likely encoding of the texts (none of them valid UTF-8, or
// they would be UTF-8), by libuchardet and the score; nullopt when no
// candidate decodes them all.
std::optional<Charset> guess_charset(std::span<const std::string> texts);

}  // namespace tolvera::audio

#endif
