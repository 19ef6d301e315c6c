// SPDX-License-Identifier: GPL-3.0-or-later
// The C entry points of tolvera.h: a stream's texts as heard, one or all
// of one moment, its text callback (api/text_notifier.h), pause, stop, its
// state and positions.
// Transport changes run inside Stream::play_if_live(), so that they come in
// one order with BASS_ChannelPlay and with a free of the stream.
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "api/error.h"
#include "api/heard.h"
#include "api/housekeeper.h"
#include "api/registry.h"
#include "api/testing.h"
#include "api/text_notifier.h"
#include "api/tolvera.h"

namespace audio = tolvera::audio;
using audio::fail;
using audio::registry;
using audio::set_last_error;
using audio::succeed;
using audio::Transport;

namespace {

// Copies text into buffer, cut so that no UTF-8 sequence is split.
void copy_text(const std::string& text, char* buffer, DWORD size) {
  if (size == 0) return;
  size_t length = std::min<size_t>(text.size(), size - 1);
  if (length < text.size()) {
    // Back to the start of the sequence the cut falls in.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// The fields of TOLVERA_TEXTS, in the order of ShownText.
std::array<const char**, audio::kShownTexts> text_fields(TOLVERA_TEXTS& texts) {
  return {&texts.title,       &texts.artist,      &texts.station,
          &texts.genre,       &texts.station_url, &texts.stream_url,
          &texts.playlist_name};
}

void clear_texts(TOLVERA_TEXTS& texts) {
  for (const char** field : text_fields(texts)) *field = nullptr;
  texts.title_byte = 0;
}

}  // namespace

extern "C" {

BASSDEF(int) TOLVERA_ChannelGetText(HSTREAM handle, DWORD which, char* buffer, DWORD size) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, -1);
  if (which >= audio::kShownTexts) return fail(BASS_ERROR_OPTION, -1);
  if (buffer == nullptr && size > 0) return fail(BASS_ERROR_PARAM, -1);
  audio::bring_up_to_date(*stream, output.get());
  const std::string text = stream->now_playing().text(static_cast<audio::ShownText>(which));
  copy_text(text, buffer, size);
  set_last_error(BASS_OK);
  return static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
}

BASSDEF(BOOL) TOLVERA_ChannelGetTexts(HSTREAM handle, TOLVERA_TEXTS* texts) {
  if (texts == nullptr || texts->size < sizeof(TOLVERA_TEXTS)) return fail(BASS_ERROR_PARAM, FALSE);
  clear_texts(*texts);
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  audio::bring_up_to_date(*stream, output.get());
  audio::NowPlaying::Snapshot snapshot;
  try {
    snapshot = stream->now_playing().snapshot();
  } catch (const std::bad_alloc&) {
    return fail(BASS_ERROR_MEM, FALSE);
  }
  // One block, the title first, so that TOLVERA_TextsFree needs nothing
  // beyond the fields the caller sees.
  size_t total = 0;
  for (const std::string& text : snapshot.texts) total += text.size() + 1;
  char* block = static_cast<char*>(std::malloc(total));
  if (block == nullptr) return fail(BASS_ERROR_MEM, FALSE);
  char* at = block;
  const std::array<const char**, audio::kShownTexts> fields = text_fields(*texts);
  for (size_t which = 0; which < audio::kShownTexts; ++which) {
    const std::string& text = snapshot.texts[which];
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    *fields[which] = at;
    at += text.size() + 1;
  }
  texts->title_byte = static_cast<QWORD>(snapshot.title_byte);
  return succeed();
}

BASSDEF(void) TOLVERA_TextsFree(TOLVERA_TEXTS* texts) {
  if (texts == nullptr || texts->title == nullptr) return;
  std::free(const_cast<char*>(texts->title));
  clear_texts(*texts);
}

BASSDEF(BOOL) TOLVERA_ChannelSetTextProc(HSTREAM handle, TOLVERA_TEXTPROC* proc, void* user) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error);
  if (!stream) return fail(error, FALSE);
  error = audio::text_notifier().set(stream, audio::TextNotifier::Kind::Text, proc, user);
  if (error != BASS_OK) return fail(error, FALSE);
  return succeed();
}

BASSDEF(BOOL) TOLVERA_ChannelSetWaitProc(HSTREAM handle, TOLVERA_WAITPROC* proc, void* user) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error);
  if (!stream) return fail(error, FALSE);
  error = audio::text_notifier().set(stream, audio::TextNotifier::Kind::Wait, proc, user);
  if (error != BASS_OK) return fail(error, FALSE);
  return succeed();
}

BASSDEF(BOOL) TOLVERA_ChannelPause(HSTREAM handle) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  if (!output) return fail(BASS_ERROR_INIT, FALSE);
  const size_t time_shift = audio::testing::time_shift_bytes();
  error = stream->change_if_live([&] {
    // Not started, stopped, paused or played out: nothing to pause.
    if (stream->transport() != Transport::Playing || stream->ended()) return BASS_OK;
    output->pause(stream.get());
    stream->set_transport(Transport::Paused);
    stream->begin_time_shift(time_shift);
    return BASS_OK;
  });
  if (error != BASS_OK) return fail(error, FALSE);
  return succeed();
}

BASSDEF(BOOL) TOLVERA_ChannelStop(HSTREAM handle) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, FALSE);
  error = stream->change_if_live([&] {
    if (stream->transport() == Transport::Stopped) return BASS_OK;
    // The output forgets how far the stream was heard: the texts and
    // positions stay as they are now.
    audio::bring_up_to_date(*stream, output.get());
    if (output) output->stop(stream.get());
    stream->set_transport(Transport::Stopped);
    stream->stop();
    return BASS_OK;
  });
  if (error != BASS_OK) return fail(error, FALSE);
  if (stream->auto_free()) {
    // Freed, but not cancelled: the download is ending by itself and its
    // callback still gets the final call. The housekeeper joins the
    // stream's threads once they have ended (BASS_Free joins them too).
    std::shared_ptr<audio::Stream> taken = registry().take(handle, &error, &output);
    if (taken) {
      taken->mark_freed();
      audio::text_notifier().forget(handle);
      registry().retire({std::move(taken)});
      audio::housekeeper().wake();
    }
  }
  return succeed();
}

BASSDEF(DWORD) TOLVERA_ChannelIsActive(HSTREAM handle) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error);
  if (!stream) return fail(error, DWORD{TOLVERA_ACTIVE_STOPPED});
  set_last_error(BASS_OK);
  switch (stream->transport()) {
    case Transport::Idle:
    case Transport::Stopped:
      return TOLVERA_ACTIVE_STOPPED;
    case Transport::Paused:
      return TOLVERA_ACTIVE_PAUSED;
    case Transport::Playing:
      break;
  }
  if (stream->ended()) return TOLVERA_ACTIVE_STOPPED;
  return stream->starved() ? TOLVERA_ACTIVE_STALLED : TOLVERA_ACTIVE_PLAYING;
}

BASSDEF(int) TOLVERA_ChannelGetWait(HSTREAM handle, DWORD what) {
  int error = BASS_OK;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error);
  if (!stream) return fail(error, -1);
  switch (what) {
    case TOLVERA_WAIT_BUFFERED:
      set_last_error(BASS_OK);
      return stream->transport() == Transport::Playing
                 ? static_cast<int>(stream->needed_percent())
                 : 100;
    case TOLVERA_WAIT_RECONNECT:
      set_last_error(BASS_OK);
      return stream->reconnect_attempt();
    case TOLVERA_WAIT_CHANGES:
      set_last_error(BASS_OK);
      return static_cast<int>(stream->wait_changes() % (uint64_t{INT_MAX} + 1));
    default:
      return fail(BASS_ERROR_OPTION, -1);
  }
}

BASSDEF(QWORD) TOLVERA_ChannelGetPosition(HSTREAM handle, DWORD mode) {
  int error = BASS_OK;
  std::shared_ptr<audio::Output> output;
  std::shared_ptr<audio::Stream> stream = registry().find(handle, &error, &output);
  if (!stream) return fail(error, QW_ERROR);
  if (mode != TOLVERA_POS_HEARD && mode != TOLVERA_POS_TITLE_BYTE &&
      mode != TOLVERA_POS_HEARD_BYTE) {
    return fail(BASS_ERROR_OPTION, QW_ERROR);
  }
  audio::bring_up_to_date(*stream, output.get());
  set_last_error(BASS_OK);
  const audio::NowPlaying& now = stream->now_playing();
  switch (mode) {
    case TOLVERA_POS_HEARD:
      return now.heard_frames();
    case TOLVERA_POS_TITLE_BYTE:
      return now.title_byte();
    default:
      return now.heard_byte();
  }
}

}  // extern "C"
