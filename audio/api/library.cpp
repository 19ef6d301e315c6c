// The C entry points and the library's global state: the output device,
// the mixer, the table of live streams, the streams still being opened, the
// network settings, and a housekeeping thread.
//
// Stopping a stream: cancel() first, which never waits. Then, on a thread
// outside every download callback, the stream's threads are joined at once,
// so that no callback of it runs once BASS_StreamFree or BASS_Free has
// returned. Inside a download callback nothing is ever joined (the thread
// joined might be waiting for this one): the stream goes to the retired
// list, and the housekeeping thread joins it once its threads have ended.
// The housekeeper also frees auto-free streams that have played out (the
// audio thread itself may not free anything). It lives as long as the
// process and sleeps until it is signalled, which needs no lock, so the
// audio thread may signal it.
//
// Locking: lifecycle_mutex serialises opening and closing the device (in
// BASS_Init and BASS_Free); mutex guards everything else here. Neither is
// ever held while waiting for a thread, the network or a callback. mutex may
// be held while taking the mixer's lock, never the other way round.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "bass.h"
#include "api/error.h"
#include "output/mixer.h"
#include "input/input.h"
#include "output/output.h"
#include "stream/stream.h"
#include "api/testing.h"
#include "support/thread_name.h"
#include "input/http/url.h"

namespace tolvera::audio {
namespace {

class Library {
 public:
  std::mutex lifecycle_mutex;
  std::mutex mutex;
  bool initialised = false;
  PcmFormat format;
  NetSettings settings;
  std::string ca_file;      // test hook
  ReconnectTiming reconnect_timing;  // test hook
  OutputFactory factory;    // test hook
  // Shared so that a call can use it outside the lock while BASS_Free
  // closes it: a closed output refuses to play.
  std::shared_ptr<Output> output;
  std::map<HSTREAM, std::shared_ptr<Stream>> streams;
  std::set<std::shared_ptr<Stream>> opening;
  std::vector<std::shared_ptr<Stream>> retired;
  // Handles count up for the life of the process, across BASS_Free and
  // BASS_Init, so that a stale handle never names a newer stream.
  HSTREAM last_handle = 0;

  std::once_flag housekeeper_started;
  std::thread housekeeper;
  std::atomic<uint32_t> housekeeping_signal{0};

  std::shared_ptr<Stream> find(HSTREAM handle) {
    auto found = streams.find(handle);
    return found == streams.end() ? nullptr : found->second;
  }

  // The live stream with this handle; null with *error set when the library
  // is not initialised or there is no such stream. *out gets the output.
  std::shared_ptr<Stream> find_live(HSTREAM handle, int* error,
                                    std::shared_ptr<Output>* out = nullptr) {
    std::lock_guard lock(mutex);
    std::shared_ptr<Stream> stream = initialised ? find(handle) : nullptr;
    *error = !initialised ? BASS_ERROR_INIT
             : stream     ? BASS_OK
                          : BASS_ERROR_HANDLE;
    if (out != nullptr) *out = output;
    return stream;
  }

  // Any thread, never blocks.
  void wake_housekeeper() {
    housekeeping_signal.fetch_add(1);
    housekeeping_signal.notify_one();
  }

  void start_housekeeper() {
    std::call_once(housekeeper_started,
                   [this] { housekeeper = std::thread([this] { housekeep(); }); });
  }

  // Joins the cancelled stream's threads now, or, inside a download
  // callback, leaves that to the housekeeper.
  void finish_off(std::shared_ptr<Stream> stream) {
    if (!inside_download_callback()) {
      stream->join();
      return;
    }
    {
      std::lock_guard lock(mutex);
      retired.push_back(std::move(stream));
    }
    wake_housekeeper();
  }

  // Joins every retired stream; outside download callbacks only.
  void join_retired() {
    std::vector<std::shared_ptr<Stream>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(retired);
    }
    for (auto& stream : taken) stream->join();
  }

  void housekeep();
};

// Never destroyed: streams may still be ending when the process exits.
Library& library() {
  static Library* instance = new Library;
  return *instance;
}

void Library::housekeep() {
  name_this_thread("tolvera-house");
  for (;;) {
    uint32_t seen = housekeeping_signal.load();
    std::vector<std::shared_ptr<Stream>> played_out;
    std::vector<std::shared_ptr<Stream>> ended;
    std::shared_ptr<Output> current;
    {
      std::lock_guard lock(mutex);
      current = output;
    }
    std::vector<std::shared_ptr<MixerInput>> heard;
    if (current) heard = current->take_ended();
    {
      std::lock_guard lock(mutex);
      for (auto& input : heard) {
        auto stream = std::static_pointer_cast<Stream>(input);
        if (!stream->auto_free()) continue;
        auto found = streams.find(stream->handle());
        if (found != streams.end() && found->second == stream) {
          streams.erase(found);
          played_out.push_back(std::move(stream));
        }
      }
    }
    heard.clear();
    current.reset();
    for (auto& stream : played_out) {
      stream->mark_freed();
      stream->cancel();
    }
    {
      std::lock_guard lock(mutex);
      retired.insert(retired.end(), played_out.begin(), played_out.end());
      auto still_running = std::stable_partition(
          retired.begin(), retired.end(),
          [](const auto& stream) { return !stream->finished(); });
      std::move(still_running, retired.end(), std::back_inserter(ended));
      retired.erase(still_running, retired.end());
    }
    played_out.clear();
    // Their threads have done their last work: joining only waits for them
    // to return.
    for (auto& stream : ended) stream->join();
    ended.clear();
    housekeeping_signal.wait(seen);
  }
}

// Sets the thread's error code and gives the value to return with it.
template <typename T>
T fail(int code, T result) {
  set_last_error(code);
  return result;
}

BOOL succeed() {
  set_last_error(BASS_OK);
  return TRUE;
}

void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

namespace testing {

void set_ca_file(std::string path) {
  std::lock_guard lock(library().mutex);
  library().ca_file = std::move(path);
}

void set_reconnect_timing(ReconnectTiming timing) {
  std::lock_guard lock(library().mutex);
  library().reconnect_timing = timing;
}

void set_output_factory(OutputFactory factory) {
  std::lock_guard lock(library().mutex);
  library().factory = std::move(factory);
}

bool wait_until_decoded(size_t frames, std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<MixerInput>> inputs;
  {
    std::lock_guard lock(library().mutex);
    for (const auto& [handle, stream] : library().streams) {
      if (library().output && library().output->playing(stream.get())) {
        inputs.push_back(stream);
      }
    }
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& input : inputs) {
    while (!input->ready(frames)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return true;
}

}  // namespace testing

}  // namespace tolvera::audio

using tolvera::audio::fail;
using tolvera::audio::Library;
using tolvera::audio::library;
using tolvera::audio::set_last_error;
using tolvera::audio::succeed;
namespace audio = tolvera::audio;

extern "C" {

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
  Library& lib = library();
  std::lock_guard lifecycle(lib.lifecycle_mutex);
  audio::OutputFactory factory;
  {
    std::lock_guard lock(lib.mutex);
    if (lib.initialised) return fail(BASS_ERROR_ALREADY, FALSE);
    factory = lib.factory;
  }
  if (device == 0 || device < -1 || freq < 8000 || freq > 384000) {
    return fail(BASS_ERROR_PARAM, FALSE);
  }
  audio::ensure_curl();
  try {
    lib.start_housekeeper();
    audio::PcmFormat format{static_cast<int>(freq), 2};
    auto on_ended = [&lib] { lib.wake_housekeeper(); };
    std::shared_ptr<audio::Output> output;
    int opened = BASS_ERROR_DEVICE;
    if (factory) {
      auto sink = factory();
      if (!sink) return fail(BASS_ERROR_DEVICE, FALSE);
      output = audio::make_mixer_output(std::move(sink),
                                        audio::SinkLifetime::WhileOpen, on_ended);
      opened = output->open(device, format);
    } else {
      // The sound server first, then SDL: for an ALSA-only machine, for a
      // numbered device, and when SDL_AUDIODRIVER names SDL's driver.
      const char* sdl_driver = std::getenv("SDL_AUDIODRIVER");
      bool sdl_chosen = sdl_driver != nullptr && sdl_driver[0] != 0;
      if (device == -1 && !sdl_chosen) {
        output = audio::make_pulse_output(on_ended);
        opened = output->open(device, format);
      }
      if (opened != BASS_OK) {
        output = audio::make_mixer_output(audio::make_sdl_output(),
                                          audio::SinkLifetime::WhilePlaying,
                                          on_ended);
        opened = output->open(device, format);
      }
    }
    if (opened != BASS_OK) return fail(opened, FALSE);
    std::lock_guard lock(lib.mutex);
    lib.format = format;
    lib.settings = audio::NetSettings{};
    lib.output = std::move(output);
    lib.initialised = true;
  } catch (const std::bad_alloc&) {
    return fail(BASS_ERROR_MEM, FALSE);
  } catch (const std::system_error&) {
    return fail(BASS_ERROR_MEM, FALSE);
  }
  return succeed();
}

BOOL BASS_Free(void) {
  Library& lib = library();
  std::vector<std::shared_ptr<audio::Stream>> streams;
  std::shared_ptr<audio::Output> output;
  bool was_initialised = false;
  {
    std::lock_guard lock(lib.mutex);
    was_initialised = lib.initialised;
    lib.initialised = false;
    for (auto& [handle, stream] : lib.streams) streams.push_back(stream);
    lib.streams.clear();
    // A stream still being opened is stopped here too, so that its callback
    // has ended when this returns; its BASS_StreamCreateURL then returns 0
    // with BASS_ERROR_ABORTED.
    streams.insert(streams.end(), lib.opening.begin(), lib.opening.end());
    output = std::move(lib.output);
  }
  for (auto& stream : streams) stream->cancel();
  if (output) {
    // Closing waits for a running render call; then nothing plays.
    std::lock_guard lifecycle(lib.lifecycle_mutex);
    output->close();
  }
  if (audio::inside_download_callback()) {
    {
      std::lock_guard lock(lib.mutex);
      lib.retired.insert(lib.retired.end(), streams.begin(), streams.end());
    }
    lib.wake_housekeeper();
  } else {
    for (auto& stream : streams) stream->join();
    // Streams stopped from inside callbacks earlier may still be ending.
    lib.join_retired();
  }
  streams.clear();
  output.reset();
  if (!was_initialised) return fail(BASS_ERROR_INIT, FALSE);
  return succeed();
}

BOOL BASS_SetConfig(DWORD option, DWORD value) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!lib.initialised) return fail(BASS_ERROR_INIT, FALSE);
  if (option != BASS_CONFIG_NET_TIMEOUT) return fail(BASS_ERROR_OPTION, FALSE);
  if (value == 0) return fail(BASS_ERROR_PARAM, FALSE);
  lib.settings.timeout_ms = std::min(value, audio::kMaxTimeoutMs);
  return succeed();
}

BOOL BASS_SetConfigPtr(DWORD option, const void* value) {
  Library& lib = library();
  std::lock_guard lock(lib.mutex);
  if (!lib.initialised) return fail(BASS_ERROR_INIT, FALSE);
  const char* text = static_cast<const char*>(value);
  try {
    switch (option) {
      case BASS_CONFIG_NET_AGENT:
        lib.settings.agent = text != nullptr ? text : audio::NetSettings{}.agent;
        return succeed();
      case BASS_CONFIG_NET_PROXY:
        if (text == nullptr) {
          lib.settings.proxy_mode = audio::ProxyMode::None;
          lib.settings.proxy.clear();
        } else {
          lib.settings.proxy_mode = audio::ProxyMode::Explicit;
          lib.settings.proxy = text;
        }
        return succeed();
      default:
        return fail(BASS_ERROR_OPTION, FALSE);
    }
  } catch (const std::bad_alloc&) {
    return fail(BASS_ERROR_MEM, FALSE);
  }
}

HSTREAM BASS_StreamCreateURL(const void* url, DWORD offset, DWORD flags,
                             DOWNLOADPROC* proc, void* user) {
  Library& lib = library();
  std::shared_ptr<audio::Stream> stream;
  audio::DownloadRequest request;
  try {
    {
      std::lock_guard lock(lib.mutex);
      if (!lib.initialised) return fail(BASS_ERROR_INIT, HSTREAM{0});
    }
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
    std::lock_guard lock(lib.mutex);
    if (!lib.initialised) return fail(BASS_ERROR_INIT, HSTREAM{0});
    if (lib.last_handle == UINT32_MAX) return fail(BASS_ERROR_MEM, HSTREAM{0});
    request.settings = lib.settings;
    request.settings.ca_file = lib.ca_file;
    request.reconnect = lib.reconnect_timing;
    auto auto_free = (flags & BASS_STREAM_AUTOFREE) != 0 ? audio::AutoFree::Yes
                                                         : audio::AutoFree::No;
    stream = std::make_shared<audio::Stream>(
        lib.last_handle + 1, auto_free, lib.format,
        [&lib] { lib.wake_housekeeper(); });
    lib.opening.insert(stream);
    ++lib.last_handle;
  } catch (const std::bad_alloc&) {
    return fail(BASS_ERROR_MEM, HSTREAM{0});
  }

  int opened = stream->open(std::move(request));
  bool published = false;
  {
    std::lock_guard lock(lib.mutex);
    if (opened == BASS_OK && lib.initialised) {
      try {
        lib.streams.emplace(stream->handle(), stream);
        published = true;
      } catch (const std::bad_alloc&) {
        opened = BASS_ERROR_MEM;
      }
    }
  }
  if (!published) {
    stream->cancel();
    lib.finish_off(stream);
    if (opened == BASS_OK) opened = BASS_ERROR_ABORTED;
  }
  {
    std::lock_guard lock(lib.mutex);
    lib.opening.erase(stream);
  }
  if (!published) return fail(opened, HSTREAM{0});
  set_last_error(BASS_OK);
  return stream->handle();
}

BOOL BASS_StreamFree(HSTREAM handle) {
  Library& lib = library();
  std::shared_ptr<audio::Stream> stream;
  std::shared_ptr<audio::Output> output;
  {
    std::lock_guard lock(lib.mutex);
    if (!lib.initialised) return fail(BASS_ERROR_INIT, FALSE);
    auto found = lib.streams.find(handle);
    if (found == lib.streams.end()) return fail(BASS_ERROR_HANDLE, FALSE);
    stream = std::move(found->second);
    lib.streams.erase(found);
    output = lib.output;
  }
  stream->mark_freed();
  if (output) output->stop(stream.get());
  stream->cancel();
  lib.finish_off(std::move(stream));
  return succeed();
}

QWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = library().find_live(handle, &error);
  if (!stream) return fail(error, QW_ERROR);
  QWORD position = stream->file_position(mode, &error);
  set_last_error(error);
  return position;
}

BOOL BASS_ChannelSetAttribute(DWORD handle, DWORD attrib, float value) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream =
      library().find_live(handle, &error, &output);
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
  std::shared_ptr<audio::Stream> stream =
      library().find_live(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  if (stream->ended()) return fail(BASS_ERROR_ENDED, FALSE);
  if (!output) return fail(BASS_ERROR_INIT, FALSE);
  int played = stream->play_if_live(
      [&] { return output->play(stream, stream->volume()); });
  if (played != BASS_OK) return fail(played, FALSE);
  return succeed();
}

int BASS_ErrorGetCode(void) { return audio::last_error(); }

}  // extern "C"
