// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/http_input.h"

#include <algorithm>
#include <new>

#include "input/http/curl_transfer.h"

namespace tolvera::audio {
namespace {

uint64_t seed_for(const void* input) {
  return static_cast<uint64_t>(
             std::chrono::steady_clock::now().time_since_epoch().count()) ^
         reinterpret_cast<uintptr_t>(input);
}

}  // namespace

HttpInput::HttpInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer)
    : ThreadedInput(std::move(request), std::move(buffer)),
      final_address_(request_.url),
      splicer_([this](const unsigned char* data, size_t size) { return pass_on(data, size); },
               request_.formats),
      icy_(splicer_, *buffer_, request_.station_text),
      schedule_(request_.reconnect, seed_for(this)) {
  // The decoder must know where a connection of another format begins.
  splicer_.on_new_format([this](const DecoderPlugin&) { return buffer_->mark_new_body(); });
}

// The base's destructor then joins a thread that has ended already (it
// holds the input until it ends).
HttpInput::~HttpInput() { release_transfer(); }

void HttpInput::release_transfer() {
  if (!easy_) return;
  if (multi_.valid()) multi_.remove(*easy_);
  easy_.reset();
}

std::shared_ptr<HttpInput> HttpInput::start(DownloadRequest request,
                                            std::shared_ptr<DownloadBuffer> buffer,
                                            int* error) {
  std::shared_ptr<HttpInput> input;
  try {
    input.reset(new HttpInput(std::move(request), std::move(buffer)));
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  // On failure the destructor releases whatever prepare() set up.
  *error = input->start_thread();
  return *error == BASS_OK ? input : nullptr;
}

int HttpInput::prepare() {
  const TransferCallbacks callbacks{&HttpInput::on_header, &HttpInput::on_body,
                                    &HttpInput::on_progress, this};
  int configured =
      make_transfer(&easy_, multi_, request_, aliases_, request_headers_, callbacks);
  if (configured != BASS_OK) return configured;
  if (multi_.add(*easy_) != CURLM_OK) return BASS_ERROR_MEM;
  activity_.touch();
  return BASS_OK;
}

size_t HttpInput::on_header(char* data, size_t size, size_t count, void* context) {
  auto* self = static_cast<HttpInput*>(context);
  size_t length = size * count;
  if (self->cancelled_.load()) return 0;
  self->activity_.touch();
  switch (self->head_.add_line(std::string_view(data, length))) {
    case HeadProgress::Reading:
    case HeadProgress::Interim:
    case HeadProgress::Trailer:
      return length;
    case HeadProgress::Refused:
      return 0;  // result_of() takes the reason from head_
    case HeadProgress::Accepted:
      break;
  }
  return self->accept_head() ? length : 0;
}

bool HttpInput::accept_head() {
  if (attempt_ > 0) return accept_reconnected_head();
  take_station_info();
  const int64_t announced = announced_length(*easy_);
  if (head_.icy_interval() == 0 && announced >= 0 &&
      static_cast<uint64_t>(announced) <= request_.max_known_length) {
    known_length_.store(announced);
    buffer_->set_capacity(static_cast<size_t>(announced));
  }
  // Where the redirects led, for a playlist's relative entries.
  const char* effective = nullptr;
  if (easy_->info(CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    try {
      final_address_ = effective;
    } catch (const std::bad_alloc&) {
      out_of_memory_.store(true);
      return false;
    }
  }
  return announce_head(head_.block());
}

size_t HttpInput::on_body(char* data, size_t size, size_t count, void* context) {
  auto* self = static_cast<HttpInput*>(context);
  size_t length = size * count;
  if (self->cancelled_.load() || self->broken_.load()) return 0;
  if (length == 0) return 0;
  // Only the final response's body reaches the callback, and only after its
  // head (and with BASS_STREAM_STATUS the status call).
  if (!self->head_.accept_body()) return 0;
  return self->take_body(reinterpret_cast<const unsigned char*>(data), length) ? length : 0;
}

int HttpInput::on_progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* self = static_cast<HttpInput*>(context);
  return self->cancelled_.load() || self->broken_.load() ? 1 : 0;
}

int HttpInput::result_of(CURLcode code) const {
  TransferState state;
  state.head_accepted = head_.accepted();
  state.out_of_memory = out_of_memory_.load();
  state.head_result = head_.result();
  state.cancelled = cancelled_.load();
  return error_of(code, state);
}

int HttpInput::transfer() {
  const std::chrono::nanoseconds timeout = request_.settings.timeout();
  int error = BASS_ERROR_UNKNOWN;
  for (;;) {
    if (cancelled_.load()) {
      error = BASS_ERROR_ABORTED;
      break;
    }
    if (broken_.load()) {
      error = BASS_ERROR_NET;
      break;
    }
    deliver_released();
    int running = 0;
    CURLMcode multi_code = multi_.perform(&running);
    if (multi_code == CURLM_OUT_OF_MEMORY) {
      error = BASS_ERROR_MEM;
      break;
    }
    if (multi_code != CURLM_OK) break;
    if (running == 0) {
      error = result_of(multi_.finished_result().value_or(CURLE_OK));
      break;
    }
    read_batch_.apply_if_changed(*easy_);
    const std::chrono::nanoseconds idle = activity_.idle();
    if (idle >= timeout) {
      if (ReadBatch::unread_bytes(*easy_) == 0) {
        error = BASS_ERROR_TIMEOUT;
        break;
      }
      // Data is coming, only slower than the read batch: read it as it
      // comes from now on.
      read_batch_.read_every_packet(*easy_);
      activity_.touch();
      continue;
    }
    std::chrono::nanoseconds wait = timeout - idle;
    if (attempt_ > 0 && !splicer_.connection_found_units()) {
      // A later attempt must bring a unit of a format we play within the
      // timeout, or it counts as failed.
      std::chrono::nanoseconds left = attempt_started_ + timeout - std::chrono::steady_clock::now();
      if (left.count() <= 0) {
        error = BASS_ERROR_TIMEOUT;
        break;
      }
      wait = std::min(wait, left);
    } else if (attempt_ > 0 && splicer_.progress() != Progress::NewData) {
      // A later attempt whose units bring nothing new (an overlap that
      // never ends, junk between them) has until the time to give up,
      // and one timeout more.
      std::chrono::nanoseconds left =
          schedule_.give_up_at() - std::chrono::steady_clock::now() + timeout;
      if (left.count() <= 0) {
        error = BASS_ERROR_TIMEOUT;
        break;
      }
      wait = std::min(wait, left);
    }
    // Sleep until there is network activity, curl's own timer, the stall
    // deadline, or a wake-up from cancel().
    int64_t wait_ms = std::min<int64_t>(wait.count() / 1'000'000 + 1, INT32_MAX);
    multi_.poll(static_cast<int>(wait_ms));
  }
  if (cancelled_.load()) {
    error = BASS_ERROR_ABORTED;
  } else if (broken_.load()) {
    error = BASS_ERROR_NET;
  }
  return error;
}

int HttpInput::fill() {
  int error = transfer();
  while (reconnect_after(&error)) {
    error = transfer();
  }
  note_reconnecting(0);  // ended: no attempt is under way any more
  release_transfer();  // closes the connection now
  return error;
}

bool HttpInput::take_body(const unsigned char* data, size_t size) {
  activity_.touch();
  if (!body_started_) {
    // A later connection's body begins once its head was accepted.
    if (attempt_ > 0) return false;
    start_body();
  }
  const bool taken = icy_.push(data, size);
  // A later connection counts as connected once it brings the stream.
  if (attempt_ > 0 && splicer_.connection_found_units()) {
    connected_.store(true);
    note_reconnecting(0);
  }
  return taken;
}

void HttpInput::take_station_info() {
  if (!request_.station_text) return;
  StationInfo info;
  try {
    info.name = std::string(head_.field("icy-name").value_or(""));
    info.genre = std::string(head_.field("icy-genre").value_or(""));
    info.url = std::string(head_.field("icy-url").value_or(""));
    for (const std::string* text : {&info.name, &info.genre, &info.url}) {
      if (!text->empty()) request_.station_text->learn(*text);
    }
  } catch (const std::bad_alloc&) {
    return;  // the station's name is not shown; the stream plays
  }
  request_.station_text->set_info(std::move(info));
}

void HttpInput::start_body() {
  body_started_ = true;
  icy_.start(head_.icy_interval());
  const int64_t announced = announced_length(*easy_);
  chunked_ = response_is_chunked(*easy_);
  if (icy_.interval() > 0 || announced < 0 ||
      static_cast<uint64_t>(announced) > request_.max_known_length) {
    // Live, or too long to keep whole: joined by its units. icecast
    // announces a made-up length of some 211 MB to agents that say "MSIE",
    // and ignores a range request.
    splicer_.start(BodyFraming::Units, announced >= 0 ? LengthNamed::Yes : LengthNamed::No);
    return;
  }
  // A file, kept whole: it resumes by its bytes, counted in the resource.
  resume_.begin(request_.offset, announced, response_range(*easy_, response_status(*easy_)));
  splicer_.start(BodyFraming::Bytes);
}

bool HttpInput::pass_on(const unsigned char* data, size_t size) {
  const bool handed_on = hand_on(data, size);
  // Time spent waiting for room in the buffer is not a stalled transfer.
  activity_.touch();
  return handed_on;
}

void HttpInput::wake() {
  if (multi_.valid()) multi_.wakeup();
}

void HttpInput::set_read_batch(size_t bytes) {
  read_batch_.request(bytes);
  wake();
}

}  // namespace tolvera::audio
