// SPDX-License-Identifier: GPL-3.0-or-later
#include "play/DownloadProc.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {

// Routes each download callback by the request number in its user pointer: blocks go to the
// capture buffer, the end to the buffer and then the receiver.
std::atomic<CaptureBuffer*> downloadCapture{nullptr};

std::mutex downloadEndMutex;
std::function<void(std::uint64_t)> downloadEnd;

}  // namespace

void SetDownloadCapture(CaptureBuffer* capture) { downloadCapture = capture; }

void SetDownloadEnd(std::function<void(std::uint64_t request)> ended) {
  std::lock_guard lock(downloadEndMutex);
  downloadEnd = std::move(ended);
}

void* UserOf(std::uint64_t request) {
  // A pointer narrower than 64 bits would cut the number short.
  static_assert(sizeof(std::uintptr_t) >= sizeof(std::uint64_t));
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(request));
}

std::uint64_t RequestOf(void* user) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user));
}

void DownloadProc(const void* Buffer, DWORD Length, void* User) {
  if (Buffer == nullptr) {
    // Marked before the receiver is told, so a View it takes is already complete.
    if (CaptureBuffer* capture = downloadCapture) capture->EndRequest(RequestOf(User));
    // Held during the call, so SetDownloadEnd waits for a running receiver, which must not call it
    // itself.
    std::lock_guard lock(downloadEndMutex);
    if (downloadEnd) downloadEnd(RequestOf(User));
    return;
  }
  if (Length == 0) return;
  CaptureBuffer* capture = downloadCapture;
  if (capture == nullptr) return;
  // A stale block or one without memory for it is dropped; playback goes on.
  capture->Append(RequestOf(User), Buffer, Length);
}
