// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/curl_transfer.h"

#include <algorithm>
#include <string>

namespace tolvera::audio {
namespace {

constexpr long kMaxRedirects = 5;

}  // namespace

int configure_transfer(CurlEasy& easy, const DownloadRequest& request,
                       CurlStringList& aliases, CurlStringList& headers,
                       const TransferCallbacks& callbacks) {
  // Shoutcast-style servers answer "ICY 200 OK" or "ICY 404 ...". libcurl
  // knows no ICY: an alias makes it take any status line that starts so as
  // "HTTP/1.0 200" (and parse the headers as usual), and ResponseHead reads
  // the real status from the line itself. Any other line that is not HTTP
  // stays an HTTP/0.9 reply, which libcurl refuses.
  if (!aliases.append("ICY ")) return BASS_ERROR_MEM;
  // Stations send their titles in band only when asked; the input takes
  // the blocks out of the body (input/icy/icy_filter.h).
  if (!headers.append("Icy-MetaData: 1")) return BASS_ERROR_MEM;

  const NetSettings& net = request.settings;
  const long timeout_ms = static_cast<long>(net.timeout().count());
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(easy.set(CURLOPT_URL, request.url.c_str()));
  set(easy.set(CURLOPT_PROTOCOLS_STR, "http,https"));
  set(easy.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(easy.set(CURLOPT_HTTP200ALIASES, aliases.get()));
  set(easy.set(CURLOPT_HTTPHEADER, headers.get()));
  set(easy.set(CURLOPT_FOLLOWLOCATION, 1L));
  set(easy.set(CURLOPT_MAXREDIRS, kMaxRedirects));
  set(easy.set(CURLOPT_FAILONERROR, 1L));
  // An HTTPS proxy tunnel's CONNECT reply is not a response to the request;
  // only the origin's heads go to on_header.
  set(easy.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(easy.set(CURLOPT_NOSIGNAL, 1L));
  // A finished or aborted transfer closes its connection at once, so the
  // connection state the caller sees is the socket's.
  set(easy.set(CURLOPT_FORBID_REUSE, 1L));
  // Name lookup, connecting and the TLS handshake together. libcurl looks
  // names up on a thread of its own; an abandoned lookup is left to end by
  // itself instead of being waited for, so that cancelling never waits for
  // a hanging resolver.
  set(easy.set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
  set(easy.set(CURLOPT_QUICK_EXIT, 1L));
  set(easy.set(CURLOPT_SSL_VERIFYPEER, 1L));
  set(easy.set(CURLOPT_SSL_VERIFYHOST, 2L));
  if (!net.ca_file.empty()) {
    set(easy.set(CURLOPT_CAINFO, net.ca_file.c_str()));
  }
  set(easy.set(CURLOPT_USERAGENT, net.agent.c_str()));
  if (net.proxy_mode == ProxyMode::None) {
    set(easy.set(CURLOPT_PROXY, ""));
  } else if (net.proxy_mode == ProxyMode::Explicit) {
    set(easy.set(CURLOPT_PROXY, net.proxy.c_str()));
  }
  if (request.offset > 0) {
    set(easy.set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request.offset)));
  }
  set(easy.set(CURLOPT_HEADERFUNCTION, callbacks.on_header));
  set(easy.set(CURLOPT_HEADERDATA, callbacks.context));
  set(easy.set(CURLOPT_WRITEFUNCTION, callbacks.on_body));
  set(easy.set(CURLOPT_WRITEDATA, callbacks.context));
  set(easy.set(CURLOPT_XFERINFOFUNCTION, callbacks.on_progress));
  set(easy.set(CURLOPT_XFERINFODATA, callbacks.context));
  set(easy.set(CURLOPT_NOPROGRESS, 0L));
  return ok ? BASS_OK : BASS_ERROR_UNKNOWN;
}

int make_transfer(std::optional<CurlEasy>* easy, const CurlMulti& multi,
                  const DownloadRequest& request, CurlStringList& aliases,
                  CurlStringList& headers, const TransferCallbacks& callbacks) {
  easy->emplace();
  if (!(*easy)->valid() || !multi.valid()) return BASS_ERROR_MEM;
  return configure_transfer(**easy, request, aliases, headers, callbacks);
}

bool configure_reconnection(CurlEasy& easy, std::optional<uint64_t> range_start) {
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  // libcurl's own resume refuses a server that ignores the range; a
  // resumed file takes either answer (see FileResume).
  set(easy.set(CURLOPT_RESUME_FROM_LARGE, curl_off_t{0}));
  std::string range;
  if (range_start) range = std::to_string(*range_start) + "-";
  // libcurl copies the string.
  set(easy.set(CURLOPT_RANGE, range.empty() ? nullptr : range.c_str()));
  // A fresh name lookup each time: the outage may have come with a change
  // of network, or the station may have moved.
  set(easy.set(CURLOPT_DNS_CACHE_TIMEOUT, 0L));
  return ok;
}

int error_of(CURLcode code, const TransferState& state) {
  switch (code) {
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
      return state.head_accepted ? BASS_ERROR_MEM : BASS_ERROR_NET;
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
      if (state.out_of_memory) return BASS_ERROR_MEM;
      if (state.head_result != BASS_OK) return state.head_result;
      return state.cancelled ? BASS_ERROR_ABORTED : BASS_ERROR_UNKNOWN;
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

int64_t announced_length(const CurlEasy& easy) {
  curl_off_t announced = -1;
  if (easy.info(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return -1;
  return announced;
}

int response_status(const CurlEasy& easy) {
  long status = 0;
  if (easy.info(CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return static_cast<int>(status);
}

bool response_is_chunked(const CurlEasy& easy) {
  std::optional<std::string_view> value = easy.header("Transfer-Encoding");
  if (!value) return false;
  constexpr std::string_view kChunked = "chunked";
  for (size_t at = 0; at + kChunked.size() <= value->size(); ++at) {
    if (curl_strnequal(value->data() + at, kChunked.data(), kChunked.size())) return true;
  }
  return false;
}

std::optional<ContentRange> response_range(const CurlEasy& easy, int status) {
  if (status != 206) return std::nullopt;
  std::optional<std::string_view> value = easy.header("Content-Range");
  if (!value) return std::nullopt;
  return parse_content_range(*value);
}

}  // namespace tolvera::audio
