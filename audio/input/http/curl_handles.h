// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of libcurl's handles: one small class owns one CURL*, CURLM* or
// curl_slist*, frees it in its destructor, and offers only the calls the
// HTTP input makes, typed, so that nothing else holds a handle as a bare
// pointer or casts one.
//
// Not thread-safe, as libcurl's handles are not, with one exception that
// libcurl documents: CurlMulti::wakeup() may be called from any thread
// while another one polls.
#ifndef TOLVERA_AUDIO_INPUT_HTTP_CURL_HANDLES_H
#define TOLVERA_AUDIO_INPUT_HTTP_CURL_HANDLES_H

#include <curl/curl.h>

#include <optional>
#include <string_view>
#include <utility>

namespace tolvera::audio {

// A list of strings for options such as CURLOPT_HTTP200ALIASES.
class CurlStringList {
 public:
  CurlStringList() = default;
  ~CurlStringList() { curl_slist_free_all(list_); }
  CurlStringList(const CurlStringList&) = delete;
  CurlStringList& operator=(const CurlStringList&) = delete;

  // False when out of memory; the list is then unchanged.
  bool append(const char* text) {
    curl_slist* longer = curl_slist_append(list_, text);
    if (longer == nullptr) return false;
    list_ = longer;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// One easy handle: one transfer's options and state.
class CurlEasy {
 public:
  CurlEasy() : easy_(curl_easy_init()) {}
  ~CurlEasy() {
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
  }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // False when curl_easy_init() ran out of memory.
  bool valid() const { return easy_ != nullptr; }
  CURL* get() const { return easy_; }

  template <typename Value>
  CURLcode set(CURLoption option, Value value) {
    return curl_easy_setopt(easy_, option, value);
  }
  template <typename Value>
  CURLcode info(CURLINFO what, Value* value) const {
    return curl_easy_getinfo(easy_, what, value);
  }
  // The value of the last response's header, if it has one.
  std::optional<std::string_view> header(const char* name) const {
    curl_header* found = nullptr;
    if (curl_easy_header(easy_, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK) {
      return std::nullopt;
    }
    return std::string_view(found->value);
  }
  CURLcode pause(int bitmask) { return curl_easy_pause(easy_, bitmask); }

 private:
  CURL* easy_;
};

// One multi handle, driving one easy handle at a time.
class CurlMulti {
 public:
  CurlMulti() : multi_(curl_multi_init()) {}
  ~CurlMulti() {
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

  bool valid() const { return multi_ != nullptr; }

  CURLMcode add(CurlEasy& easy) { return curl_multi_add_handle(multi_, easy.get()); }
  // Removing a handle that is not attached is a harmless error. Removing
  // one closes its connection when reuse is forbidden.
  CURLMcode remove(CurlEasy& easy) { return curl_multi_remove_handle(multi_, easy.get()); }
  CURLMcode perform(int* running) { return curl_multi_perform(multi_, running); }
  // Sleeps until there is activity on an attached transfer, curl's own
  // timer, timeout_ms, or wakeup().
  CURLMcode poll(int timeout_ms) {
    return curl_multi_poll(multi_, nullptr, 0, timeout_ms, nullptr);
  }
  // Any thread.
  CURLMcode wakeup() { return curl_multi_wakeup(multi_); }
  // The result of the transfer that has ended, if one has.
  std::optional<CURLcode> finished_result() {
    std::optional<CURLcode> result;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    }
    return result;
  }

 private:
  CURLM* multi_;
};

}  // namespace tolvera::audio

#endif
