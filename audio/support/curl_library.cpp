// SPDX-License-Identifier: GPL-3.0-or-later
// libcurl, opened on the first call rather than linked (support/
// loaded_library.h). libcurl brings TLS, Kerberos, LDAP, SSH and more
// (about 40 libraries, some 5 MB of memory and several milliseconds to map
// and relocate), none of which a program needs before it opens a stream:
// the player's window then comes up without them.
//
// The library's code calls libcurl by its own names, declared by curl's
// headers; these definitions of them, hidden in this library, forward to
// the real ones. Without libcurl every call fails as libcurl's would fail
// to allocate: no handle, CURLE_FAILED_INIT, CURLM_BAD_HANDLE.
// curl_easy_setopt and curl_easy_getinfo take one argument after the
// option, whose type the option's number tells (curl.h's CURLOPTTYPE_*;
// every CURLINFO takes a pointer).
#define CURL_DISABLE_TYPECHECK 1  // the headers' checking macros would hide these names
#include <curl/curl.h>

#include <cstdarg>

#include "support/loaded_library.h"

namespace {

// Filled once by load_curl() and only read afterwards, so the definitions below need no lock.
// load_library() sets all of the pointers or none, which is why testing the one pointer about to
// be called is enough. Another libcurl function needs a member here, an entry in load_curl() and a
// forwarding definition in the extern "C" block.
struct CurlFunctions {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  // This and easy_getinfo have to stay variadic types: calling a variadic function through a
  // pointer with fixed parameters is undefined, and some ABIs pass the arguments differently.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&curl_easy_pause) easy_pause = nullptr;
  // Newer in libcurl than the basic easy calls. Since one missing symbol leaves the whole table
  // null, a libcurl too old to have it counts as no libcurl at all.
  decltype(&curl_easy_header) easy_header = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_strequal) strequal = nullptr;
  decltype(&curl_strnequal) strnequal = nullptr;
};

CurlFunctions load_curl() {
  using tolvera::audio::slot_of;
  // Starts with null members, and load_library() reports no failure, so after a failed load this
  // comes back as it is here and the nulls are the only sign.
  CurlFunctions f;
  // slot_of() erases the function's type, so the compiler can't notice a name paired with the
  // wrong member; the call would then go through a wrong signature. The slots point into the local
  // f and are used only until load_library() returns.
  const tolvera::audio::LibraryEntry entries[] = {
      {"curl_global_init", slot_of(&f.global_init)},
      {"curl_free", slot_of(&f.free)},
      {"curl_easy_init", slot_of(&f.easy_init)},
      {"curl_easy_setopt", slot_of(&f.easy_setopt)},
      {"curl_easy_getinfo", slot_of(&f.easy_getinfo)},
      {"curl_easy_pause", slot_of(&f.easy_pause)},
      {"curl_easy_header", slot_of(&f.easy_header)},
      {"curl_easy_cleanup", slot_of(&f.easy_cleanup)},
      {"curl_multi_init", slot_of(&f.multi_init)},
      {"curl_multi_add_handle", slot_of(&f.multi_add_handle)},
      {"curl_multi_remove_handle", slot_of(&f.multi_remove_handle)},
      {"curl_multi_perform", slot_of(&f.multi_perform)},
      {"curl_multi_poll", slot_of(&f.multi_poll)},
      {"curl_multi_wakeup", slot_of(&f.multi_wakeup)},
      {"curl_multi_info_read", slot_of(&f.multi_info_read)},
      {"curl_multi_cleanup", slot_of(&f.multi_cleanup)},
      {"curl_slist_append", slot_of(&f.slist_append)},
      {"curl_slist_free_all", slot_of(&f.slist_free_all)},
      {"curl_url", slot_of(&f.url)},
      {"curl_url_set", slot_of(&f.url_set)},
      {"curl_url_get", slot_of(&f.url_get)},
      {"curl_url_cleanup", slot_of(&f.url_cleanup)},
      {"curl_strequal", slot_of(&f.strequal)},
      {"curl_strnequal", slot_of(&f.strnequal)},
  };
  tolvera::audio::load_library("libcurl.so.4", entries);
  return f;
}

const CurlFunctions& curl() {
  // A failed load is kept as well: once the first call has found no usable libcurl, later calls in
  // the process fail without trying again.
  static const CurlFunctions functions = load_curl();
  return functions;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().global_init ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_free(void* memory) {
  // With a null table no memory can have come from libcurl through these definitions, so doing
  // nothing leaks nothing.
  if (curl().free) curl().free(memory);
}

CURL* curl_easy_init(void) { return curl().easy_init ? curl().easy_init() : nullptr; }

// The argument has to be read with the type the caller passed, so the option's number picks one of
// three reads. CURLOPT_TIMEOUT (13) is read as a long, CURLOPT_URL (10002) and
// CURLOPT_WRITEFUNCTION (20011) as pointers, and CURLOPT_MAX_RECV_SPEED_LARGE (30146) as a
// curl_off_t. Callers must pass a real long for the first kind, 1L and not 1.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
  if (!curl().easy_setopt) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(easy, option, va_arg(arguments, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    // Needs its own branch because curl_off_t is 64 bits even where long and pointers have 32.
    result = curl().easy_setopt(easy, option, va_arg(arguments, curl_off_t));
  } else {  // objects, strings, lists, callbacks and blobs: a pointer
    // Callbacks pass through void* too, which relies on function and object pointers having the
    // same form, as dlsym() itself does.
    result = curl().easy_setopt(easy, option, va_arg(arguments, void*));
  }
  va_end(arguments);
  return result;
}

CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
  if (!curl().easy_getinfo) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  // Only the address is handled here; what it points to (a long, a double, a char*) depends on
  // info, and libcurl does the writing. After CURLE_FAILED_INIT the caller's variable is
  // unchanged.
  void* where = va_arg(arguments, void*);
  va_end(arguments);
  return curl().easy_getinfo(easy, info, where);
}

CURLcode curl_easy_pause(CURL* easy, int bitmask) {
  return curl().easy_pause ? curl().easy_pause(easy, bitmask) : CURLE_FAILED_INIT;
}

CURLHcode curl_easy_header(CURL* easy, const char* name, size_t index, unsigned int origin,
                           int request, struct curl_header** header) {
  // On the fallback *header is not written, so callers must look at the result first.
  return curl().easy_header ? curl().easy_header(easy, name, index, origin, request, header)
                            : CURLHE_BAD_ARGUMENT;
}

void curl_easy_cleanup(CURL* easy) {
  if (curl().easy_cleanup) curl().easy_cleanup(easy);
}

CURLM* curl_multi_init(void) { return curl().multi_init ? curl().multi_init() : nullptr; }

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return curl().multi_add_handle ? curl().multi_add_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return curl().multi_remove_handle ? curl().multi_remove_handle(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().multi_perform ? curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count,
                          int timeout_ms, int* ready) {
  // The fallback returns at once instead of waiting up to timeout_ms, so a loop that ignored the
  // result would spin.
  return curl().multi_poll ? curl().multi_poll(multi, extra, extra_count, timeout_ms, ready)
                           : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
  return curl().multi_wakeup ? curl().multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  // The fallback leaves *left unset; only a non-null message makes it meaningful.
  return curl().multi_info_read ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().multi_cleanup ? curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
  // Null means failure and leaves the passed list with the caller, so assigning the result
  // straight over the only pointer to a list would lose it.
  return curl().slist_append ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
  if (curl().slist_free_all) curl().slist_free_all(list);
}

CURLU* curl_url(void) { return curl().url ? curl().url() : nullptr; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return curl().url_set ? curl().url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  // The fallback doesn't touch *text. After CURLUE_OK the string belongs to the caller, who
  // releases it with curl_free().
  return curl().url_get ? curl().url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
  if (curl().url_cleanup) curl().url_cleanup(url);
}

int curl_strequal(const char* a, const char* b) {
  // Nonzero means equal, the reverse of strcmp(). Without libcurl even identical texts compare as
  // different.
  return curl().strequal ? curl().strequal(a, b) : 0;
}

int curl_strnequal(const char* a, const char* b, size_t length) {
  return curl().strnequal ? curl().strnequal(a, b, length) : 0;
}

}  // extern "C"
