// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/hls/hls_fetch.h"

#include <algorithm>

#include "input/http/curl_transfer.h"

namespace tolvera::audio {

using Clock = std::chrono::steady_clock;

HlsFetcher::HlsFetcher(const DownloadRequest& request, const std::atomic<bool>& cancelled)
    : request_(request), cancelled_(cancelled) {
  // The fetcher makes its own requests; the caller's callbacks are the
  // input's business.
  request_.proc = nullptr;
  request_.hold.reset();
  request_.on_finished = nullptr;
  // Where a request begins is decided per call, by the range given to fetch().
  request_.offset = 0;
}

// libcurl wants an easy handle detached from its multi handle before it is destroyed. Both checks
// are needed because configure() may have failed or never run.
HlsFetcher::~HlsFetcher() {
  if (easy_ && multi_.valid()) multi_.remove(*easy_);
  easy_.reset();
}

// The callbacks get this object's address as their context, so it must stay in place while the
// handle lives.
int HlsFetcher::configure() {
  const TransferCallbacks callbacks{&HlsFetcher::on_header, &HlsFetcher::on_body,
                                    &HlsFetcher::on_progress, this};
  int configured = make_transfer(&easy_, multi_, request_, aliases_, headers_, callbacks);
  if (configured != BASS_OK) return configured;
  // Unlike a station's one long response, a segmented station makes a
  // request every few seconds: the connection is kept for the next one.
  if (easy_->set(CURLOPT_FORBID_REUSE, 0L) != CURLE_OK) return BASS_ERROR_UNKNOWN;
  return BASS_OK;
}

size_t HlsFetcher::on_header(char* data, size_t size, size_t count, void* context) {
  auto* self = static_cast<HlsFetcher*>(context);
  const size_t length = size * count;
  // Any count other than length makes libcurl abort the transfer.
  if (self->cancelled_.load()) return 0;
  self->last_activity_ = Clock::now();
  switch (self->head_.add_line(std::string_view(data, length))) {
    case HeadProgress::Reading:
    case HeadProgress::Interim:
    case HeadProgress::Trailer:
      return length;
    case HeadProgress::Refused:
      return 0;
    case HeadProgress::Accepted:
      self->response_->head_block = self->head_.block();
      return length;
  }
  return 0;
}

size_t HlsFetcher::on_body(char* data, size_t size, size_t count, void* context) {
  auto* self = static_cast<HlsFetcher*>(context);
  const size_t length = size * count;
  // For an empty piece 0 is the full count, so returning it is no failure.
  if (self->cancelled_.load() || length == 0) return 0;
  if (!self->head_.accept_body()) return 0;
  self->last_activity_ = Clock::now();
  std::string& body = self->response_->body;
  // Checked before appending, so body never exceeds the limit: with a limit of 16 and 10 bytes
  // held, 6 more fit and 7 do not. The flag lets fetch() tell this abort from the other refusals.
  if (body.size() + length > self->limit_) {
    self->too_large_ = true;
    return 0;
  }
  // An exception must not unwind through libcurl's C code.
  try {
    body.append(data, length);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return length;
}

int HlsFetcher::on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HlsFetcher*>(context)->cancelled_.load() ? 1 : 0;
}

// The callbacks write into the local response through response_, which is therefore cleared on
// both ways out.
HlsResponse HlsFetcher::fetch(const std::string& address, size_t limit,
                              std::optional<HlsByteRange> range) {
  HlsResponse response;
  head_ = ResponseHead{};
  response_ = &response;
  limit_ = limit;
  too_large_ = false;
  std::string range_text;
  if (range) {
    // HTTP ranges include their last byte: offset 1000 and length 500 give "1000-1499". The
    // condition keeps a zero length from stepping back before the offset.
    range_text = std::to_string(range->offset) + "-" +
                 std::to_string(range->offset + range->length - (range->length > 0 ? 1 : 0));
  }
  // Options persist on the reused handle, so a null range clears the previous request's.
  bool set = easy_->set(CURLOPT_URL, address.c_str()) == CURLE_OK &&
             easy_->set(CURLOPT_RANGE, range ? range_text.c_str() : nullptr) == CURLE_OK;
  if (!set || multi_.add(*easy_) != CURLM_OK) {
    response.error = BASS_ERROR_MEM;
    response_ = nullptr;
    return response;
  }
  const std::chrono::nanoseconds timeout = request_.settings.timeout();
  last_activity_ = Clock::now();
  std::optional<CURLcode> result;
  for (;;) {
    if (cancelled_.load()) break;
    int running = 0;
    CURLMcode code = multi_.perform(&running);
    if (code != CURLM_OK) {
      response.error = code == CURLM_OUT_OF_MEMORY ? BASS_ERROR_MEM : BASS_ERROR_UNKNOWN;
      break;
    }
    if (running == 0) {
      result = multi_.finished_result().value_or(CURLE_OK);
      break;
    }
    const std::chrono::nanoseconds idle = Clock::now() - last_activity_;
    if (idle >= timeout) {
      response.error = BASS_ERROR_TIMEOUT;
      break;
    }
    // The added millisecond keeps the last fraction of one from becoming a zero wait, which would
    // spin: 10 s less 2.5 s idle polls for 7501 ms.
    const int64_t wait_ms = std::min<int64_t>((timeout - idle).count() / 1'000'000 + 1, INT32_MAX);
    multi_.poll(static_cast<int>(wait_ms));
  }
  // Reached however the loop ends, so the handle can be added again next time.
  multi_.remove(*easy_);
  if (result) {
    TransferState state;
    state.head_accepted = head_.accepted();
    state.head_result = head_.result();
    state.cancelled = cancelled_.load();
    response.error = error_of(*result, state);
    if (response.error == BASS_OK && !head_.accepted()) response.error = BASS_ERROR_NET;
  }
  // These override what the aborted transfer reported. Cancellation comes last, and also covers a
  // loop left with no result.
  if (too_large_) response.error = BASS_ERROR_FORMAT;
  if (cancelled_.load()) response.error = BASS_ERROR_ABORTED;
  response.status = head_.status();
  char* answered = nullptr;
  if (easy_->info(CURLINFO_EFFECTIVE_URL, &answered) == CURLE_OK && answered != nullptr) {
    response.address = answered;
  } else {
    response.address = address;
  }
  response_ = nullptr;
  return response;
}

void HlsFetcher::sleep_until(Clock::time_point when) {
  // Rounded up, so 0.4 ms left sleeps 1 ms instead of returning early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  if (left.count() <= 0) return;
  // No transfer is attached: this sleeps until the time or wake().
  multi_.poll(static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
}

// A wakeup sent between polls ends the next one at once, so a cancel flag set beforehand is not
// missed.
void HlsFetcher::wake() {
  if (multi_.valid()) multi_.wakeup();
}

}  // namespace tolvera::audio
