// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/reconnect.h"

#include <algorithm>
#include <charconv>

#include "support/any_case.h"

namespace tolvera::audio {

// The remainder plus one keeps the seed within 1 to 2147483646, the states minstd_rand can hold; a
// seed of 0 becomes 1.
ReconnectSchedule::ReconnectSchedule(ReconnectTiming timing, uint64_t seed)
    : timing_(timing), random_(static_cast<std::minstd_rand::result_type>(seed % 2147483646 + 1)) {}

std::optional<ReconnectSchedule::Clock::time_point> ReconnectSchedule::next_attempt(
    Brought brought, Clock::time_point now) {
  // True on the very first call whatever was brought, and after that only when the last connection
  // brought new data.
  if (brought == Brought::NewData || !broken_) {
    // A fresh break: try again at once, and give up in good time.
    broken_ = true;
    failures_ = 0;
    give_up_at_ = now + timing_.give_up_after;
    return now;
  }
  // The wait returned below is cut to give_up_at_, so a last attempt may start right at the
  // deadline; the call after it ends here.
  if (now >= give_up_at_) return std::nullopt;
  // first_delay, doubled for every further failure, at most max_delay.
  auto delay = timing_.first_delay;
  // With the default timing the waits run 500, 1000, 2000, 4000, 8000 and then 10000 ms (16000 cut
  // by the min below). Stopping at max_delay also keeps the doubling from overflowing, however
  // many failures there are.
  for (int i = 0; i < failures_ && delay < timing_.max_delay; ++i) delay *= 2;
  ++failures_;
  std::uniform_real_distribution<double> spread(0.75, 1.25);
  auto drawn = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(
          static_cast<double>(std::min(delay, timing_.max_delay).count()) * spread(random_)));
  auto max_delay = std::chrono::duration_cast<Clock::duration>(timing_.max_delay);
  // Capped again after the random spread: a 10 s delay could draw nearly 12.5 s, but waits at most
  // 10 s.
  return std::min(now + std::min(drawn, max_delay), give_up_at_);
}

// Each helper consumes what it matched from the front of value, so the order of calls is the
// grammar. "bytes 0-499/1234" gives first 0, last 499, length 1234.
std::optional<ContentRange> parse_content_range(std::string_view value) {
  auto skip_spaces = [&value] {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
  };
  auto number = [&value](uint64_t* out) {
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), *out);
    // Also refuses a number too large for 64 bits.
    if (error != std::errc() || end == value.data()) return false;
    value.remove_prefix(static_cast<size_t>(end - value.data()));
    return true;
  };
  auto expect = [&value](char c) {
    if (value.empty() || value.front() != c) return false;
    value.remove_prefix(1);
    return true;
  };
  skip_spaces();
  constexpr std::string_view unit = "bytes";
  if (!starts_with_any_case(value, unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  skip_spaces();
  ContentRange range;
  if (!number(&range.first) || !expect('-') || !number(&range.last) ||
      !expect('/') || range.last < range.first) {
    return std::nullopt;
  }
  if (!value.empty() && value.front() == '*') {
    value.remove_prefix(1);
  } else {
    uint64_t length = 0;
    // last is an inclusive offset counted from 0, so "0-499/500" passes and "0-499/499" does not.
    if (!number(&length) || length <= range.last) return std::nullopt;
    range.length = static_cast<int64_t>(length);
  }
  skip_spaces();
  if (!value.empty()) return std::nullopt;
  return range;
}

}  // namespace tolvera::audio
