// SPDX-License-Identifier: GPL-3.0-or-later
#include "tags/station_text.h"

#include <algorithm>
#include <new>

#include "support/utf8.h"
#include "tags/icy_title.h"

namespace tolvera::audio {
namespace {

// The last resort: every byte is a character.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  // A Latin-1 character takes at most two bytes in UTF-8 (0xE9 becomes C3 A9), so the string never
  // has to grow.
  out.reserve(text.size() * 2);
  // Read as unsigned, since a signed char would turn bytes from 0x80 up into negative values, not
  // code points 0x80 to 0xFF.
  for (unsigned char c : text) append_utf8(c, &out);
  return out;
}

// Tries the station's charset, then one guessed from this text alone, then Latin-1, which cannot
// reject a byte.
std::string decoded_by(std::string_view sent, std::optional<Charset> charset) {
  if (charset) {
    if (std::optional<std::string> decoded = to_utf8(sent, *charset)) return std::move(*decoded);
  }
  const std::string alone[] = {std::string(sent)};
  std::optional<Charset> own = guess_charset(alone);
  // A guess equal to the station's charset has already failed above.
  if (own && own != charset) {
    if (std::optional<std::string> decoded = to_utf8(sent, *own)) return std::move(*decoded);
  }
  return latin1_to_utf8(sent);
}

}  // namespace

void StationText::learn(std::string_view sent) {
  if (is_valid_utf8(sent)) return;  // ASCII too: it says nothing of the encoding
  std::vector<std::string> texts;
  uint64_t learnt = 0;
  try {
    std::lock_guard lock(mutex_);
    // A repeated text adds no evidence; it keeps its place in the order of age and starts no new
    // guess.
    if (std::find(seen_.begin(), seen_.end(), sent) != seen_.end()) return;
    seen_.emplace_back(sent);
    if (seen_.size() > kMaxTexts) seen_.erase(seen_.begin());
    // Numbers this call's snapshot: if two calls take 5 and 6, the one holding 5 finds learnt_ at
    // 6 below and drops its guess.
    learnt = ++learnt_;
    texts = seen_;
  } catch (const std::bad_alloc&) {
    return;  // the guess stays as it was
  }
  std::optional<Charset> guess;
  try {
    guess = guess_charset(texts);
  } catch (const std::bad_alloc&) {
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // A text learnt meanwhile has made a newer guess.
    if (learnt != learnt_ || guess == charset_) return;
    charset_ = guess;
    ++generation_;
  }
  // The lock's block has ended, so the signal may call decode() or generation(), which take the
  // same non-recursive mutex.
  if (change_signal_) change_signal_();
}

void StationText::set_info(StationInfo info) {
  std::lock_guard lock(mutex_);
  info_ = std::move(info);
}

StationInfo StationText::info() const {
  std::lock_guard lock(mutex_);
  return info_;
}

void StationText::set_playlist_name(std::string name) {
  std::lock_guard lock(mutex_);
  playlist_name_ = std::move(name);
}

std::string StationText::playlist_name() const {
  std::lock_guard lock(mutex_);
  return playlist_name_;
}

std::string StationText::decode(std::string_view sent) const {
  if (is_valid_utf8(sent)) return decode_html_entities(sent);
  // charset() returns a copy and releases the lock before the conversion starts.
  return decode_html_entities(decoded_by(sent, charset()));
}

uint64_t StationText::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<Charset> StationText::charset() const {
  std::lock_guard lock(mutex_);
  return charset_;
}

}  // namespace tolvera::audio
