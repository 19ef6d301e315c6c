// SPDX-License-Identifier: GPL-3.0-or-later
// HttpInput's reconnect loop: after a connection ends, whether and when to
// make it again, and how a later response is taken up where the stream is.
#include "input/http/http_input.h"

#include <algorithm>

#include "input/http/curl_transfer.h"

namespace tolvera::audio {
namespace {

void report(const DownloadRequest& request, ReconnectStep step) {
  if (request.reconnect_watcher) request.reconnect_watcher(step);
}

}  // namespace

ConnectionEnd HttpInput::ending_of(int error) const {
  if (error != BASS_OK) return ConnectionEnd::Broken;
  // libcurl ends a body with a length, or a chunked one, without an error
  // only once all of it arrived.
  if (splicer_.framing() == BodyFraming::Bytes || chunked_) return ConnectionEnd::Complete;
  return ConnectionEnd::Closed;
}

bool HttpInput::reconnect_after(int* error) {
  if (cancelled_.load() || broken_.load() || out_of_memory_.load()) return false;
  const ConnectionEnd end = ending_of(*error);
  if (body_started_) splicer_.end_connection(end);
  if (cancelled_.load()) {
    *error = BASS_ERROR_ABORTED;
    return false;
  }
  if (splicer_.out_of_memory() || out_of_memory_.load()) {
    *error = BASS_ERROR_MEM;
    return false;
  }
  // Before the stream got under way, a failure is the open's to report.
  if (!splicer_.spliceable() || broken_.load()) return false;
  const Progress progress = splicer_.progress();
  if (end == ConnectionEnd::Complete) {
    *error = BASS_OK;
    return false;
  }
  if (attempt_ > 0 && body_started_ &&
      (progress == Progress::StartedOver ||
       (progress == Progress::NothingNew && end == ConnectionEnd::Closed))) {
    // A resource without a length that has been received to its end.
    *error = BASS_OK;
    return false;
  }
  if (attempt_ > 0 && splicer_.framing() == BodyFraming::Bytes &&
      (head_.status() == 416 || (body_started_ && progress == Progress::NothingNew))) {
    // A file shorter than the length it announced: nothing lies past the
    // bytes the stream has (416 to the range request), or the whole file
    // sent again ends there too. It has arrived as the server has it.
    *error = BASS_OK;
    return false;
  }
  if (resource_changed_) {
    *error = BASS_ERROR_NET;
    return false;
  }
  if (attempt_ > 0 && (head_.status() == 404 || head_.status() == 410)) {
    return false;  // the station is gone: *error is BASS_ERROR_HTTP
  }
  connected_.store(false);
  // Removing the handle closes its connection (CURLOPT_FORBID_REUSE).
  multi_.remove(*easy_);
  const Brought brought =
      progress == Progress::NewData && body_started_ ? Brought::NewData : Brought::Nothing;
  std::optional<std::chrono::steady_clock::time_point> when =
      schedule_.next_attempt(brought, std::chrono::steady_clock::now());
  if (!when) return false;  // given up: *error is the last attempt's
  note_reconnecting(reconnecting_.load() + 1);
  if (*when > std::chrono::steady_clock::now()) report(request_, ReconnectStep::WaitingToRetry);
  if (!wait_until(*when)) {
    *error = BASS_ERROR_ABORTED;
    return false;
  }
  if (!start_attempt()) {
    *error = BASS_ERROR_MEM;
    return false;
  }
  report(request_, ReconnectStep::Requesting);
  return true;
}

bool HttpInput::wait_until(std::chrono::steady_clock::time_point when) {
  while (!cancelled_.load()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // No transfer is attached: this sleeps until the time or a wake-up
    // from cancel().
    multi_.poll(static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
  }
  return false;
}

bool HttpInput::start_attempt() {
  ++attempt_;
  body_started_ = false;
  chunked_ = false;
  head_ = ResponseHead{};
  std::optional<uint64_t> range_start;
  if (splicer_.framing() == BodyFraming::Bytes) {
    range_start = resume_.next_byte(splicer_.handed_on());
  }
  const bool configured = configure_reconnection(*easy_, range_start);
  read_batch_.reset();  // a new socket
  activity_.touch();
  attempt_started_ = std::chrono::steady_clock::now();
  return configured && multi_.add(*easy_) == CURLM_OK;
}

bool HttpInput::accept_reconnected_head() {
  // head_ accepted it: a status below 400 (an error one is refused, and
  // reconnect_after() reads it from head_).
  const int status = head_.status();
  chunked_ = response_is_chunked(*easy_);
  uint64_t already_had = 0;
  if (splicer_.framing() == BodyFraming::Bytes) {
    std::optional<uint64_t> had = resume_.already_had(
        splicer_.handed_on(), status, announced_length(*easy_), response_range(*easy_, status));
    if (!had) {
      resource_changed_ = true;
      return false;
    }
    already_had = *had;
  }
  splicer_.resume(already_had);
  // Each connection counts its metadata blocks from its own first byte.
  icy_.start(head_.icy_interval());
  body_started_ = true;
  // A file's connection is the stream once its head fits; any other one
  // once its units are found (take_body()).
  if (splicer_.framing() == BodyFraming::Bytes) {
    connected_.store(true);
    note_reconnecting(0);
  }
  report(request_, ReconnectStep::Answered);
  return true;
}

void HttpInput::note_reconnecting(int attempt) {
  if (reconnecting_.exchange(attempt) == attempt) return;
  if (request_.on_reconnect_change) request_.on_reconnect_change();
}

}  // namespace tolvera::audio
