// SPDX-License-Identifier: GPL-3.0-or-later
// The C entry points of bass.h: each checks its arguments, asks the
// registry (api/registry.h) for what it acts on, calls the stream or the
// output, and sets the thread's error code. The housekeeper
// (api/housekeeper.h) joins what may not be joined here; the choice of
// output is api/output_choice.h.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <system_error>

#include "api/error.h"
#include "api/housekeeper.h"
#include "api/output_choice.h"
#include "api/registry.h"
#include "api/testing.h"
#include "api/text_notifier.h"
#include "api/tolvera.h"
#include "bass.h"
#include "input/http/url.h"

namespace tolvera::audio {
namespace {

// libcurl, and the TLS it sets up, come with the first stream rather than
// with BASS_Init (support/curl_library.cpp): a program that has initialised
// and not played yet holds none of it.
// TOLVERA_NetPrepare may do it earlier. True once libcurl is set up.
bool ensure_curl() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

void wake_housekeeper() { housekeeper().wake(); }

// BASS_Init's work once the registry is opening: BASS_OK with the output
// handed to the registry, else the error.
int open_session(int device, DWORD freq) {
  if (device == 0 || device < -1 || freq < 8000 || freq > 384000) {
    return BASS_ERROR_PARAM;
  }
  try {
    housekeeper().start();
    PcmFormat format{static_cast<int>(freq), 2};
    std::shared_ptr<Output> output;
    int opened = open_output(device, format, &wake_housekeeper, &output);
    if (opened != BASS_OK) return opened;
    registry().finish_opening(std::move(output), format);
    return BASS_OK;
  } catch (const std::bad_alloc&) {
    return BASS_ERROR_MEM;
  } catch (const std::system_error&) {
    return BASS_ERROR_MEM;
  }
}

}  // namespace
}  // namespace tolvera::audio

namespace audio = tolvera::audio;
using audio::fail;
using audio::housekeeper;
using audio::registry;
using audio::set_last_error;
using audio::succeed;

extern "C" {

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
  int begun = registry().begin_opening();
  if (begun != BASS_OK) return fail(begun, FALSE);
  int opened = audio::open_session(device, freq);
  if (opened != BASS_OK) {
    registry().abandon_opening();
    return fail(opened, FALSE);
  }
  return succeed();
}

BOOL BASS_Free(void) {
  audio::Registry::Closing closing = registry().begin_closing();
  for (auto& stream : closing.streams) {
    stream->cancel();
    audio::text_notifier().forget(stream->handle());
  }
  if (closing.output) {
    // Waits for a running render call; then nothing plays. No lock is held:
    // a concurrent BASS_Init waits in the registry until this is done.
    closing.output->close();
    closing.output.reset();
  }
  if (closing.was_open) registry().finish_closing();
  if (audio::inside_download_callback()) {
    registry().retire(closing.streams);
    housekeeper().wake();
  } else {
    for (auto& stream : closing.streams) stream->join();
    // Streams stopped from inside callbacks earlier may still be ending.
    housekeeper().join_retired();
  }
  if (!closing.was_open) return fail(BASS_ERROR_INIT, FALSE);
  return succeed();
}

BOOL TOLVERA_NetPrepare(void) {
  if (!registry().is_open()) return fail(BASS_ERROR_INIT, FALSE);
  if (!audio::ensure_curl()) return fail(BASS_ERROR_UNKNOWN, FALSE);
  return succeed();
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
  int result = registry().change_settings([&](audio::NetSettings& settings) {
    if (option != BASS_CONFIG_NET_TIMEOUT) return BASS_ERROR_OPTION;
    if (value == 0) return BASS_ERROR_PARAM;
    settings.timeout_ms = std::min(value, audio::kMaxTimeoutMs);
    return BASS_OK;
  });
  if (result != BASS_OK) return fail(result, FALSE);
  // A play while the sound server is gone waits for it as long as for the
  // network.
  if (std::shared_ptr<audio::Output> output = registry().output()) {
    output->set_device_wait(
        std::chrono::milliseconds(std::min(value, audio::kMaxTimeoutMs)));
  }
  return succeed();
}

BOOL BASS_SetConfigPtr(DWORD option, const void* value) {
  const char* text = static_cast<const char*>(value);
  int result = registry().change_settings([&](audio::NetSettings& settings) {
    try {
      switch (option) {
        case BASS_CONFIG_NET_AGENT:
          settings.agent = text != nullptr ? text : audio::NetSettings{}.agent;
          return BASS_OK;
        case BASS_CONFIG_NET_PROXY:
          if (text == nullptr) {
            settings.proxy_mode = audio::ProxyMode::None;
            settings.proxy.clear();
          } else {
            settings.proxy_mode = audio::ProxyMode::Explicit;
            settings.proxy = text;
          }
          return BASS_OK;
        default:
          return BASS_ERROR_OPTION;
      }
    } catch (const std::bad_alloc&) {
      return BASS_ERROR_MEM;
    }
  });
  if (result != BASS_OK) return fail(result, FALSE);
  return succeed();
}

HSTREAM BASS_StreamCreateURL(const void* url, DWORD offset, DWORD flags,
                             DOWNLOADPROC* proc, void* user) {
  if (!registry().is_open()) return fail(BASS_ERROR_INIT, HSTREAM{0});
  audio::ensure_curl();
  std::shared_ptr<audio::Stream> stream;
  audio::DownloadRequest request;
  try {
    auto encoding = (flags & BASS_UNICODE) != 0 ? audio::TextEncoding::Utf16
                                                : audio::TextEncoding::Utf8;
    int prepared = audio::prepare_url(url, encoding, &request.url);
    if (prepared != BASS_OK) return fail(prepared, HSTREAM{0});
    request.offset = offset;
    request.headers = (flags & BASS_STREAM_STATUS) != 0
                          ? audio::HeaderDelivery::PassToCallback
                          : audio::HeaderDelivery::Skip;
    request.proc = proc;
    request.user = user;
    auto auto_free = (flags & BASS_STREAM_AUTOFREE) != 0 ? audio::AutoFree::Yes
                                                         : audio::AutoFree::No;
    int error = BASS_OK;
    stream = registry().begin_stream(auto_free, &audio::wake_housekeeper,
                                     &request.settings, &error);
    if (!stream) return fail(error, HSTREAM{0});
    // A decoded title may be due sooner than the one the notifier waits
    // for.
    stream->set_event_signal([] { audio::text_notifier().wake(); });
    // A title downloaded now may settle the station's encoding and so
    // change how the title heard now reads, long before it is decoded.
    stream->station_text()->set_change_signal([] { audio::text_notifier().wake(); });
    request.settings.ca_file = audio::testing::ca_file();
    request.reconnect = audio::testing::reconnect_timing();
    request.reconnect_watcher = audio::testing::reconnect_watcher();
  } catch (const std::bad_alloc&) {
    if (stream) registry().end_opening(stream);
    return fail(BASS_ERROR_MEM, HSTREAM{0});
  }

  int opened = stream->open(std::move(request));
  bool published = opened == BASS_OK && registry().publish(stream, &opened);
  if (!published) {
    stream->cancel();
    housekeeper().finish_off({stream});
  }
  registry().end_opening(stream);
  if (!published) return fail(opened, HSTREAM{0});
  set_last_error(BASS_OK);
  return stream->handle();
}

BOOL BASS_StreamFree(HSTREAM handle) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().take(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  stream->mark_freed();
  if (output) output->stop(stream.get());
  stream->cancel();
  audio::text_notifier().forget(handle);
  housekeeper().finish_off({std::move(stream)});
  return succeed();
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error);
  if (!stream) return fail(error, QW_ERROR);
  QWORD position = stream->file_position(mode, &error);
  set_last_error(error);
  return position;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  if (attrib != BASS_ATTRIB_VOL) return fail(BASS_ERROR_OPTION, FALSE);
  if (!std::isfinite(value) || value < 0.0f) return fail(BASS_ERROR_PARAM, FALSE);
  float volume = value > 1.0f ? 1.0f : value;
  stream->set_volume(volume);
  if (output) output->set_volume(stream.get(), volume);
  return succeed();
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  if (stream->ended()) return fail(BASS_ERROR_ENDED, FALSE);
  if (!output) return fail(BASS_ERROR_INIT, FALSE);
  int played = stream->play_if_live(
      [&](audio::Output::DeviceWait* wait) {
        switch (stream->transport()) {
          case audio::Transport::Stopped:
            return BASS_ERROR_ENDED;
          case audio::Transport::Paused:
            // From the first sample not heard, not from the live edge.
            output->resume(stream.get());
            stream->end_time_shift();
            stream->set_transport(audio::Transport::Playing);
            return BASS_OK;
          case audio::Transport::Idle:
          case audio::Transport::Playing:
            break;
        }
        // Kept by the output from here on, also while it waits for the
        // device to come back.
        int started = output->start(stream, stream->volume(), wait);
        if (started == BASS_OK) stream->set_transport(audio::Transport::Playing);
        return started;
      },
      [&] { return output->wait_for_device(stream.get()); });
  // Started, but the device did not come back (the output dropped the
  // stream), or the stream or the library was freed meanwhile: it plays no
  // more until the next request. The output is not asked: BASS_Free may be
  // closing it on another thread.
  if (played != BASS_OK && stream->transport() == audio::Transport::Playing) {
    stream->set_transport(audio::Transport::Idle);
  }
  if (played != BASS_OK) return fail(played, FALSE);
  // The heard position moves again: the notifier works out anew when the
  // next title is due.
  audio::text_notifier().wake();
  return succeed();
}

int BASS_ErrorGetCode(void) { return audio::last_error(); }

}  // extern "C"
