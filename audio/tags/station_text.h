// SPDX-License-Identifier: GPL-3.0-or-later
// What a stream knows of its station's texts, and how to decode them.
//
// ICY stations send their name (icy-name, icy-genre, icy-url in the
// response head) and their titles (StreamTitle in the body) in the
// encoding of their region, and the protocol names none. A StationText
// learns from every such text as it is downloaded, and decodes any of them
// to UTF-8 by the encoding most likely for the station from all it has
// seen so far: valid UTF-8 is UTF-8; otherwise the guess of
// tags/charset_guess.h over every text of the station's that is not, which
// a later text may settle differently. generation() changes whenever the
// guess changes, so that a reader showing a text decodes it anew, and the
// change signal says so at once: a title downloaded now may settle the
// encoding of one heard now, seconds before its own song is heard. The
// HTML entities that stations' software puts into texts ("&amp;") are
// decoded too, after the charset.
//
// Beside what the station sends, the name a playlist gives it (the PLS or
// M3U entry that led to it, or an HLS master playlist's title) is kept
// here, as UTF-8, so that the stream can show it when the station names
// itself nowhere else.
//
// Threads: any; every member is safe to call at once from several threads
// and none waits for more than a short lock (learn() guesses outside it).
// The change signal runs on the thread of the learn() that changed the
// guess (a download thread), with no lock of this object's held.
#ifndef TOLVERA_AUDIO_TAGS_STATION_TEXT_H
#define TOLVERA_AUDIO_TAGS_STATION_TEXT_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tags/charset_guess.h"

namespace tolvera::audio {

// The station's own texts, as sent (not decoded).
struct StationInfo {
  std::string name;   // icy-name
  std::string genre;  // icy-genre
  std::string url;    // icy-url
};

class StationText {
 public:
  // The guess goes by this many of the station's latest texts that are
  // not UTF-8, different from each other.
  static constexpr size_t kMaxTexts = 32;

  // Called whenever generation() changes; set before any learn(), as it is
  // read without a lock. It must return soon and must not call learn().
  void set_change_signal(std::function<void()> signal) { change_signal_ = std::move(signal); }

  // A text of the station's, as sent: a title, or a header's value.
  void learn(std::string_view sent);
  // The station's header texts, from its first response.
  void set_info(StationInfo info);
  StationInfo info() const;
  // The station's name from the playlist that led to it, as UTF-8; empty
  // when it has none. The stream's opener sets it before the stream plays.
  void set_playlist_name(std::string name);
  std::string playlist_name() const;

  // text, sent by this station, as UTF-8. A text not valid in the
  // station's encoding is decoded by a guess for it alone, and at worst as
  // Latin-1, so that something readable is always shown.
  std::string decode(std::string_view sent) const;
  // Changes whenever decode() may give a different result for a text.
  uint64_t generation() const;
  // The station's encoding as guessed so far; nullopt while every text
  // was UTF-8.
  std::optional<Charset> charset() const;

 private:
  std::function<void()> change_signal_;
  mutable std::mutex mutex_;
  StationInfo info_;
  std::string playlist_name_;
  std::vector<std::string> seen_;  // not UTF-8, oldest first
  uint64_t learnt_ = 0;            // texts added to seen_, ever
  std::optional<Charset> charset_;
  uint64_t generation_ = 0;
};

}  // namespace tolvera::audio

#endif
