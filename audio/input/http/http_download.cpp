#include "input/http/http_download.h"

#include <curl/curl.h>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>

#include "support/thread_name.h"

namespace tolvera::audio {
namespace {

constexpr long kMaxRedirects = 5;

thread_local int callback_depth = 0;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

CURL* easy_of(void* handle) { return static_cast<CURL*>(handle); }
CURLM* multi_of(void* handle) { return static_cast<CURLM*>(handle); }

}  // namespace

bool inside_download_callback() { return callback_depth > 0; }

void HttpDownload::call_back(const void* buffer, DWORD length) {
  ++callback_depth;
  request_.proc(buffer, length, request_.user);
  --callback_depth;
}

HttpDownload::HttpDownload(DownloadRequest request,
                           std::shared_ptr<DownloadBuffer> buffer)
    : request_(std::move(request)),
      buffer_(std::move(buffer)),
      hold_(request_.proc != nullptr ? request_.callbacks : CallbackMode::Direct),
      splicer_([this](const unsigned char* data, size_t size) { return pass_on(data, size); },
               request_.formats),
      schedule_(request_.reconnect,
                static_cast<uint64_t>(now_ns()) ^ reinterpret_cast<uintptr_t>(this)) {}

void HttpDownload::deliver_released() {
  if (request_.proc == nullptr) return;
  for (const CallbackHold::Call& call : hold_.take_released()) {
    if (cancelled_.load()) return;
    call_back(call.data.data(), call.status ? 0 : static_cast<DWORD>(call.data.size()));
  }
}

bool HttpDownload::pass_to_callback(const char* data, size_t length, CallKind kind) {
  const bool status = kind == CallKind::Status;
  CallbackHold::Admission admission =
      status ? hold_.admit_status(std::string_view(data, length))
             : hold_.admit_body(data, length);
  switch (admission) {
    case CallbackHold::Admission::Deliver:
      deliver_released();
      if (!cancelled_.load()) call_back(data, status ? 0 : static_cast<DWORD>(length));
      return true;
    case CallbackHold::Admission::Held:
      return true;
    case CallbackHold::Admission::Refused:
      return false;
    case CallbackHold::Admission::NoMemory:
      out_of_memory_.store(true);
      return false;
  }
  return false;
}

HttpDownload::~HttpDownload() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  release_transfer();
  if (multi_ != nullptr) curl_multi_cleanup(multi_of(multi_));
  curl_slist_free_all(static_cast<curl_slist*>(aliases_));
}

void HttpDownload::release_transfer() {
  if (easy_ == nullptr) return;
  // Removing a handle that was never added is a harmless error.
  if (multi_ != nullptr) {
    curl_multi_remove_handle(multi_of(multi_), easy_of(easy_));
  }
  curl_easy_cleanup(easy_of(easy_));
  easy_ = nullptr;
}

std::shared_ptr<HttpDownload> HttpDownload::start(
    DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer,
    int* error) {
  std::shared_ptr<HttpDownload> download;
  try {
    download.reset(new HttpDownload(std::move(request), std::move(buffer)));
  } catch (const std::bad_alloc&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  // On failure the destructor releases whatever configure() set up.
  if (!download->configure(error)) return nullptr;
  download->touch();
  try {
    std::shared_ptr<HttpDownload> self = download;
    download->thread_ = std::thread([self] { self->run(); });
  } catch (const std::exception&) {
    *error = BASS_ERROR_MEM;
    return nullptr;
  }
  return download;
}

bool HttpDownload::configure(int* error) {
  *error = BASS_ERROR_MEM;
  CURL* easy = curl_easy_init();
  easy_ = easy;
  CURLM* multi = curl_multi_init();
  multi_ = multi;
  if (easy == nullptr || multi == nullptr) return false;
  // Shoutcast-style servers answer "ICY 200 OK" or "ICY 404 ...". libcurl
  // knows no ICY: an alias makes it take any status line that starts so as
  // "HTTP/1.0 200" (and parse the headers as usual), and ResponseHead reads
  // the real status from the line itself. Any other line that is not HTTP
  // stays an HTTP/0.9 reply, which libcurl refuses.
  curl_slist* aliases = curl_slist_append(nullptr, "ICY ");
  aliases_ = aliases;
  if (aliases == nullptr) return false;

  const NetSettings& net = request_.settings;
  const long timeout_ms = static_cast<long>(std::min(net.timeout_ms, kMaxTimeoutMs));
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, request_.url.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, aliases));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects));
  set(curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L));
  // An HTTPS proxy tunnel's CONNECT reply is not a response to the request;
  // only the origin's heads go to on_header.
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // A finished or aborted transfer closes its connection at once, so the
  // connection state the caller sees is the socket's.
  set(curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L));
  // Name lookup, connecting and the TLS handshake together. libcurl looks
  // names up on a thread of its own; an abandoned lookup is left to end by
  // itself instead of being waited for, so that cancelling never waits for
  // a hanging resolver.
  set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  if (!net.ca_file.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, net.ca_file.c_str()));
  }
  set(curl_easy_setopt(easy, CURLOPT_USERAGENT, net.agent.c_str()));
  if (net.proxy_mode == ProxyMode::None) {
    set(curl_easy_setopt(easy, CURLOPT_PROXY, ""));
  } else if (net.proxy_mode == ProxyMode::Explicit) {
    set(curl_easy_setopt(easy, CURLOPT_PROXY, net.proxy.c_str()));
  }
  if (request_.offset > 0) {
    set(curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE,
                         static_cast<curl_off_t>(request_.offset)));
  }
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpDownload::on_header));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, this));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpDownload::on_body));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, this));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION,
                       &HttpDownload::on_progress));
  set(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this));
  set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
  if (!ok) {
    *error = BASS_ERROR_UNKNOWN;
    return false;
  }
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return false;
  *error = BASS_OK;
  return true;
}

void HttpDownload::touch() { last_activity_ns_.store(now_ns()); }

size_t HttpDownload::on_header(char* data, size_t size, size_t count,
                               void* self_pointer) {
  auto* self = static_cast<HttpDownload*>(self_pointer);
  size_t length = size * count;
  if (self->cancelled_.load()) return 0;
  self->touch();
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
  if (self->attempt_ > 0) return self->accept_reconnected_head() ? length : 0;

  curl_off_t announced = -1;
  curl_easy_getinfo(easy_of(self->easy_), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                    &announced);
  if (announced >= 0 &&
      static_cast<uint64_t>(announced) <= self->request_.max_known_length) {
    self->known_length_.store(announced);
    self->buffer_->set_capacity(static_cast<size_t>(announced));
  }
  if (self->request_.headers == HeaderDelivery::PassToCallback &&
      self->request_.proc != nullptr) {
    const std::string& block = self->head_.block();
    if (!self->pass_to_callback(block.data(), block.size(), CallKind::Status)) return 0;
  }
  {
    std::lock_guard lock(self->header_mutex_);
    self->header_done_ = true;
  }
  self->header_changed_.notify_all();
  return length;
}

size_t HttpDownload::on_body(char* data, size_t size, size_t count,
                             void* self_pointer) {
  auto* self = static_cast<HttpDownload*>(self_pointer);
  size_t length = size * count;
  if (self->cancelled_.load() || self->broken_.load()) return 0;
  if (length == 0) return 0;
  // Only the final response's body reaches the callback, and only after its
  // head (and with BASS_STREAM_STATUS the status call).
  if (!self->head_.accept_body()) return 0;
  return self->take_body(reinterpret_cast<const unsigned char*>(data), length)
             ? length
             : 0;
}

int HttpDownload::on_progress(void* self_pointer, int64_t, int64_t, int64_t,
                              int64_t) {
  auto* self = static_cast<HttpDownload*>(self_pointer);
  return self->cancelled_.load() || self->broken_.load() ? 1 : 0;
}

int HttpDownload::result_of(int curl_code) const {
  switch (static_cast<CURLcode>(curl_code)) {
    case CURLE_OK:
      return BASS_OK;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return BASS_ERROR_PROTOCOL;
    case CURLE_URL_MALFORMAT:
      return BASS_ERROR_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return BASS_ERROR_RESOLVE;
    case CURLE_COULDNT_CONNECT:
      return BASS_ERROR_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return BASS_ERROR_TIMEOUT;
    case CURLE_HTTP_RETURNED_ERROR:
      return BASS_ERROR_HTTP;
    case CURLE_TOO_MANY_REDIRECTS:
      return BASS_ERROR_REDIRECT;
    case CURLE_OUT_OF_MEMORY:
      // libcurl 7.88 rejects a header line longer than CURL_MAX_HTTP_HEADER
      // (100 KB) with this code, before the line reaches on_header: while a
      // head is coming it is the server's broken response.
      return head_.accepted() ? BASS_ERROR_MEM : BASS_ERROR_NET;
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:  // the same rejection from libcurl 8.6 on
      return BASS_ERROR_NET;
#endif
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return BASS_ERROR_TLS;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      if (out_of_memory_.load()) return BASS_ERROR_MEM;
      if (head_.result() != BASS_OK) return head_.result();
      return cancelled_.load() ? BASS_ERROR_ABORTED : BASS_ERROR_UNKNOWN;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return BASS_ERROR_NET;
    default:
      return BASS_ERROR_UNKNOWN;
  }
}

int HttpDownload::transfer() {
  CURLM* multi = multi_of(multi_);
  const int64_t timeout_ns =
      static_cast<int64_t>(std::min(request_.settings.timeout_ms, kMaxTimeoutMs)) *
      1'000'000;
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
    CURLMcode multi_code = curl_multi_perform(multi, &running);
    if (multi_code == CURLM_OUT_OF_MEMORY) {
      error = BASS_ERROR_MEM;
      break;
    }
    if (multi_code != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      CURLcode code = CURLE_OK;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      error = result_of(code);
      break;
    }
    size_t batch = read_batch_.load();
    if (batch != applied_batch_) apply_read_batch(batch);
    int64_t idle = now_ns() - last_activity_ns_.load();
    if (idle >= timeout_ns) {
      if (unread_bytes() == 0) {
        error = BASS_ERROR_TIMEOUT;
        break;
      }
      // Data is coming, only slower than the read batch: read it as it
      // comes from now on.
      read_batch_.store(1);
      apply_read_batch(1);
      touch();
      continue;
    }
    int64_t wait_ns = timeout_ns - idle;
    if (attempt_ > 0 && splicer_.progress() != Progress::NewData) {
      // A later attempt that brings nothing new (junk, or an overlap that
      // never ends) has until the time to give up, and one timeout more.
      int64_t left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         schedule_.give_up_at() - std::chrono::steady_clock::now())
                         .count() +
                     timeout_ns;
      if (left <= 0) {
        error = BASS_ERROR_TIMEOUT;
        break;
      }
      wait_ns = std::min(wait_ns, left);
    }
    // Sleep until there is network activity, curl's own timer, the stall
    // deadline, or a wake-up from cancel().
    int64_t wait_ms = std::min<int64_t>(wait_ns / 1'000'000 + 1, INT32_MAX);
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  if (cancelled_.load()) {
    error = BASS_ERROR_ABORTED;
  } else if (broken_.load()) {
    error = BASS_ERROR_NET;
  }
  return error;
}

void HttpDownload::run() {
  thread_id_.store(std::this_thread::get_id());
  name_this_thread("tolvera-net");
  int error = transfer();
  while (reconnect_after(&error)) {
    error = transfer();
  }
  release_transfer();  // closes the connection now
  finish(error);
  finished_.store(true);
  if (request_.on_finished) request_.on_finished();
}


bool HttpDownload::take_body(const unsigned char* data, size_t size) {
  touch();
  if (!body_started_) {
    // A later connection's body begins once its head was accepted.
    if (attempt_ > 0) return false;
    start_body();
  }
  return splicer_.push(data, size);
}

void HttpDownload::start_body() {
  body_started_ = true;
  CURL* easy = easy_of(easy_);
  curl_off_t announced = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  chunked_ = response_is_chunked();
  if (announced < 0 || static_cast<uint64_t>(announced) > request_.max_known_length) {
    // Live, or too long to keep whole: joined by its units. icecast
    // announces a made-up length of some 211 MB to agents that say "MSIE",
    // and ignores a range request.
    splicer_.start(BodyFraming::Units, announced >= 0 ? LengthNamed::Yes : LengthNamed::No);
    return;
  }
  // A file, kept whole: it resumes by its bytes, counted in the resource.
  body_origin_ = request_.offset;
  resource_length_ = static_cast<int64_t>(request_.offset) + announced;
  curl_header* header = nullptr;
  if (status == 206 &&
      curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
    if (std::optional<ContentRange> range = parse_content_range(header->value)) {
      body_origin_ = range->first;
      resource_length_ = range->length;
    }
  }
  splicer_.start(BodyFraming::Bytes);
}

bool HttpDownload::accept_reconnected_head() {
  CURL* easy = easy_of(easy_);
  // head_ accepted it: a status below 400 (an error one is refused, and
  // reconnect_after() reads it from head_).
  const int status = head_.status();
  chunked_ = response_is_chunked();
  uint64_t already_had = 0;
  if (splicer_.framing() == BodyFraming::Bytes) {
    const uint64_t wanted = body_origin_ + splicer_.handed_on();
    curl_off_t announced = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_header* header = nullptr;
    std::optional<ContentRange> range;
    if (status == 206 &&
        curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
      range = parse_content_range(header->value);
    }
    if (status == 206) {
      // The rest, from the byte asked for or from an earlier one.
      if (!range || range->first > wanted ||
          (resource_length_ >= 0 && range->length >= 0 && range->length != resource_length_)) {
        resource_changed_ = true;
        return false;
      }
      already_had = wanted - range->first;
    } else {
      // The server ignored the range and sends the whole resource again,
      // from its first byte; the bytes up to the one wanted are skipped.
      if (announced < 0 || (resource_length_ >= 0 && announced != resource_length_)) {
        resource_changed_ = true;
        return false;
      }
      already_had = wanted;
    }
  }
  splicer_.resume(already_had);
  body_started_ = true;
  connected_.store(true);
  return true;
}

bool HttpDownload::pass_on(const unsigned char* data, size_t size) {
  if (cancelled_.load() || broken_.load()) return false;
  if (request_.proc != nullptr &&
      !pass_to_callback(reinterpret_cast<const char*>(data), size, CallKind::Body)) {
    return false;
  }
  if (cancelled_.load() || broken_.load()) return false;
  WriteResult written = buffer_->write(data, size);
  // Time spent waiting for room in the buffer is not a stalled transfer.
  touch();
  if (written == WriteResult::NoMemory) {
    out_of_memory_.store(true);
    return false;
  }
  return written == WriteResult::Written;
}

bool HttpDownload::response_is_chunked() const {
  curl_header* header = nullptr;
  if (curl_easy_header(easy_of(easy_), "Transfer-Encoding", 0, CURLH_HEADER, -1,
                       &header) != CURLHE_OK) {
    return false;
  }
  std::string value = header->value;
  for (char& c : value) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return value.find("chunked") != std::string::npos;
}

ConnectionEnd HttpDownload::ending_of(int error) const {
  if (error != BASS_OK) return ConnectionEnd::Broken;
  // libcurl ends a body with a length, or a chunked one, without an error
  // only once all of it arrived.
  if (splicer_.framing() == BodyFraming::Bytes || chunked_) return ConnectionEnd::Complete;
  return ConnectionEnd::Closed;
}

bool HttpDownload::reconnect_after(int* error) {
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
  if (resource_changed_) {
    *error = BASS_ERROR_NET;
    return false;
  }
  if (attempt_ > 0 && (head_.status() == 404 || head_.status() == 410)) {
    return false;  // the station is gone: *error is BASS_ERROR_HTTP
  }
  connected_.store(false);
  // Removing the handle closes its connection (CURLOPT_FORBID_REUSE).
  curl_multi_remove_handle(multi_of(multi_), easy_of(easy_));
  const Brought brought =
      progress == Progress::NewData && body_started_ ? Brought::NewData : Brought::Nothing;
  std::optional<std::chrono::steady_clock::time_point> when =
      schedule_.next_attempt(brought, std::chrono::steady_clock::now());
  if (!when) return false;  // given up: *error is the last attempt's
  if (!wait_until(*when)) {
    *error = BASS_ERROR_ABORTED;
    return false;
  }
  if (!start_attempt()) {
    *error = BASS_ERROR_MEM;
    return false;
  }
  return true;
}

bool HttpDownload::wait_until(std::chrono::steady_clock::time_point when) {
  CURLM* multi = multi_of(multi_);
  while (!cancelled_.load()) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(
        when - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // No transfer is attached: this sleeps until the time or a wake-up
    // from cancel().
    int wait_ms = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr);
  }
  return false;
}

bool HttpDownload::start_attempt() {
  CURL* easy = easy_of(easy_);
  ++attempt_;
  body_started_ = false;
  chunked_ = false;
  head_ = ResponseHead{};
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  // libcurl's own resume refuses a server that ignores the range; a
  // resumed file takes either answer (accept_reconnected_head()).
  set(curl_easy_setopt(easy, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0}));
  std::string range;
  if (splicer_.framing() == BodyFraming::Bytes) {
    range = std::to_string(body_origin_ + splicer_.handed_on()) + "-";
  }
  set(curl_easy_setopt(easy, CURLOPT_RANGE, range.empty() ? nullptr : range.c_str()));
  // A fresh name lookup each time: the outage may have come with a change
  // of network, or the station may have moved.
  set(curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L));
  applied_batch_ = 1;  // a new socket
  touch();
  return ok && curl_multi_add_handle(multi_of(multi_), easy) == CURLM_OK;
}

void HttpDownload::finish(int error) {
  connected_.store(false);
  buffer_->finish(error);
  {
    std::lock_guard lock(header_mutex_);
    ended_ = true;
    header_error_ = error == BASS_OK ? BASS_ERROR_NET : error;
  }
  header_changed_.notify_all();
  // The end call comes after every held call, and only once the opener has
  // said whether this response is the stream at all.
  hold_.wait_for_decision();
  deliver_released();
  if (!cancelled_.load() && request_.proc != nullptr) call_back(nullptr, 0);
}

int HttpDownload::wait_for_headers(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(header_mutex_);
  header_changed_.wait_until(lock, deadline,
                             [&] { return header_done_ || ended_; });
  if (header_done_) return BASS_OK;
  return ended_ ? header_error_ : BASS_ERROR_TIMEOUT;
}

void HttpDownload::cancel() {
  cancelled_.store(true);
  hold_.discard();
  buffer_->cancel();
  if (multi_ != nullptr) curl_multi_wakeup(multi_of(multi_));
}

void HttpDownload::release() {
  hold_.release();
  if (multi_ != nullptr) curl_multi_wakeup(multi_of(multi_));
}

void HttpDownload::set_read_batch(size_t bytes) {
  read_batch_.store(std::max<size_t>(bytes, 1));
  if (multi_ != nullptr) curl_multi_wakeup(multi_of(multi_));
}

void HttpDownload::apply_read_batch(size_t bytes) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (easy_ == nullptr ||
      curl_easy_getinfo(easy_of(easy_), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD) {
    return;
  }
  int low_water = static_cast<int>(std::min<size_t>(bytes, INT32_MAX));
  if (setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) == 0) {
    applied_batch_ = bytes;
  }
}

size_t HttpDownload::unread_bytes() const {
  curl_socket_t socket = CURL_SOCKET_BAD;
  int waiting = 0;
  if (easy_ == nullptr ||
      curl_easy_getinfo(easy_of(easy_), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD || ioctl(socket, FIONREAD, &waiting) != 0) {
    return 0;
  }
  return waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

void HttpDownload::close_connection() {
  broken_.store(true);
  buffer_->cancel();
  if (multi_ != nullptr) curl_multi_wakeup(multi_of(multi_));
}

void HttpDownload::join() {
  // On the download thread itself the thread ends by itself once the
  // callback returns.
  if (thread_id_.load() == std::this_thread::get_id()) return;
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

}  // namespace tolvera::audio
