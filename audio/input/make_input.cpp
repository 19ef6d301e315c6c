// SPDX-License-Identifier: GPL-3.0-or-later
#include <curl/curl.h>

#include <string_view>

#include "input/hls/hls_input.h"
#include "input/http/http_input.h"
#include "input/input.h"

namespace tolvera::audio {
namespace {

bool has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url[scheme.size()] == ':' &&
         curl_strnequal(url.data(), scheme.data(), scheme.size());
}

}  // namespace

std::shared_ptr<Input> make_input(DownloadRequest request,
                                  std::shared_ptr<DownloadBuffer> buffer, int* error) {
  // Every address prepare_url accepts is http or https.
  if (has_scheme(request.url, "http") || has_scheme(request.url, "https")) {
    // The source has to be read before the request is moved into either input.
    if (request.source == SourceKind::Segmented) {
      return HlsInput::start(std::move(request), std::move(buffer), error);
    }
    return HttpInput::start(std::move(request), std::move(buffer), error);
  }
  *error = BASS_ERROR_PROTOCOL;
  return nullptr;
}

}  // namespace tolvera::audio
