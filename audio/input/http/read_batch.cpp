// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/http/read_batch.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>

namespace tolvera::audio {
namespace {

// An invalid handle, a failed query and a transfer without a live socket all come back as
// CURL_SOCKET_BAD, the one value callers test.
curl_socket_t socket_of(const CurlEasy& easy) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (!easy.valid() || easy.info(CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
    return CURL_SOCKET_BAD;
  }
  return socket;
}

}  // namespace

// Only stores the wish; the socket changes when the input thread next calls apply_if_changed().
// Zero becomes 1, which equals what reset() assumes of a new socket.
void ReadBatch::request(size_t bytes) { wanted_.store(std::max<size_t>(bytes, 1)); }

void ReadBatch::apply_if_changed(const CurlEasy& easy) {
  size_t wanted = wanted_.load();
  if (wanted != applied_) apply(easy, wanted);
}

void ReadBatch::read_every_packet(const CurlEasy& easy) {
  // Without this store, the next apply_if_changed() would put the larger batch back.
  wanted_.store(1);
  apply(easy, 1);
}

void ReadBatch::apply(const CurlEasy& easy, size_t bytes) {
  curl_socket_t socket = socket_of(easy);
  if (socket == CURL_SOCKET_BAD) return;
  int low_water = static_cast<int>(std::min<size_t>(bytes, INT32_MAX));
  // applied_ moves only on success, so after a failure apply_if_changed() still sees a difference
  // and tries again.
  if (setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &low_water, sizeof low_water) == 0) {
    applied_ = bytes;
  }
}

size_t ReadBatch::unread_bytes(const CurlEasy& easy) {
  curl_socket_t socket = socket_of(easy);
  int waiting = 0;
  if (socket == CURL_SOCKET_BAD || ioctl(socket, FIONREAD, &waiting) != 0) return 0;
  return waiting > 0 ? static_cast<size_t>(waiting) : 0;
}

}  // namespace tolvera::audio
