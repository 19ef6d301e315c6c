// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/threaded_input.h"

#include <new>

#include "support/thread_name.h"

namespace tolvera::audio {

ThreadedInput::ThreadedInput(DownloadRequest request, std::shared_ptr<DownloadBuffer> buffer)
    : request_(std::move(request)),
      buffer_(std::move(buffer)),
      delivery_(request_.proc, request_.user, request_.hold, cancelled_) {}

ThreadedInput::~ThreadedInput() {
  // The thread holds the input until it ends, so it has done its last
  // work either way; on the thread itself it ends on its own.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

int ThreadedInput::start_thread() {
  const int prepared = prepare();
  if (prepared != BASS_OK) return prepared;
  try {
    std::shared_ptr<ThreadedInput> self = shared_from_this();
    thread_ = std::thread([self] { self->run(); });
  } catch (const std::exception&) {
    return BASS_ERROR_MEM;
  }
  return BASS_OK;
}

void ThreadedInput::run() {
  thread_id_.store(std::this_thread::get_id());
  name_this_thread("tolvera-net");
  int error = BASS_ERROR_MEM;
  try {
    error = fill();
  } catch (const std::bad_alloc&) {
    error = BASS_ERROR_MEM;
  }
  finish(error);
  finished_.store(true);
  if (request_.on_finished) request_.on_finished();
}

void ThreadedInput::finish(int error) {
  connected_.store(false);
  buffer_->finish(error);
  head_arrival_.ended(error);
  delivery_.deliver_end();
}

int ThreadedInput::stop_reason() const {
  if (cancelled_.load()) return BASS_ERROR_ABORTED;
  if (out_of_memory_.load()) return BASS_ERROR_MEM;
  if (broken_.load()) return BASS_ERROR_NET;
  return BASS_OK;
}

bool ThreadedInput::call_back(const char* data, size_t size, CallbackDelivery::CallKind kind) {
  // Refused means discarded, or given up at the hold's bound: the response
  // is not the stream, so it is not fetched again either (broken_).
  return delivery_.pass_or_mark(data, size, kind, &out_of_memory_, &broken_);
}

bool ThreadedInput::announce_head(const std::string& status_block) {
  if (request_.headers == HeaderDelivery::PassToCallback &&
      !call_back(status_block.data(), status_block.size(), CallbackDelivery::CallKind::Status)) {
    return false;
  }
  head_arrival_.arrived();
  return true;
}

bool ThreadedInput::hand_on(const unsigned char* data, size_t size) {
  if (stop_reason() != BASS_OK) return false;
  if (!call_back(reinterpret_cast<const char*>(data), size, CallbackDelivery::CallKind::Body)) {
    return false;
  }
  if (stop_reason() != BASS_OK) return false;
  const WriteResult written = buffer_->write(data, size);
  if (written == WriteResult::NoMemory) {
    out_of_memory_.store(true);
    return false;
  }
  return written == WriteResult::Written;
}

void ThreadedInput::cancel() {
  cancelled_.store(true);
  delivery_.discard();
  buffer_->cancel();
  wake();
}

void ThreadedInput::release() {
  delivery_.release();
  wake();
}

void ThreadedInput::close_connection() {
  broken_.store(true);
  buffer_->cancel();
  wake();
}

void ThreadedInput::join() {
  // On the input's thread itself the thread ends by itself once the
  // callback returns.
  if (thread_id_.load() == std::this_thread::get_id()) return;
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

}  // namespace tolvera::audio
