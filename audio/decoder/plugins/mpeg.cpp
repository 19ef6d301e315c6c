// SPDX-License-Identifier: GPL-3.0-or-later
// MPEG audio (MPEG-1, -2 and -2.5, layers I to III): our own framer, and
// libmpg123 in feed mode for the decoding.
#include <mpg123.h>

#include <mutex>

#include "decoder/decoder.h"
#include "decoder/framers/mpeg_framer.h"

namespace tolvera::audio {
namespace {

bool library_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = mpg123_init() == MPG123_OK; });
  return ready;
}

class Mpg123Decoder final : public Decoder {
 public:
  static std::unique_ptr<Decoder> create() {
    if (!library_ready()) return nullptr;
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return nullptr;
    // Float output at every rate and channel count the decoder knows, so
    // that it never converts on its own; rate conversion happens afterwards.
    bool ok = mpg123_format_none(handle) == MPG123_OK;
    const long* rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; ok && i < rate_count; ++i) {
      ok = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO,
                         MPG123_ENC_FLOAT_32) == MPG123_OK;
    }
    // The decoder is fed whole frames that have been checked already, so it
    // has nothing to search through; tags never reach it, and one that did
    // would be skipped without being parsed into memory.
    ok = ok && mpg123_param(handle, MPG123_RESYNC_LIMIT, 0, 0) == MPG123_OK;
    ok = ok && mpg123_param(handle, MPG123_ADD_FLAGS,
                            MPG123_QUIET | MPG123_SKIP_ID3V2, 0) == MPG123_OK;
    ok = ok && mpg123_open_feed(handle) == MPG123_OK;
    if (!ok) {
      mpg123_delete(handle);
      return nullptr;
    }
    return std::unique_ptr<Decoder>(new Mpg123Decoder(handle));
  }

  ~Mpg123Decoder() override { mpg123_delete(handle_); }

  bool feed(const unsigned char* data, size_t size) override {
    return mpg123_feed(handle_, data, size) == MPG123_OK;
  }

  DecodeStatus decode(const float** samples, size_t* frames) override {
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int result = mpg123_decode_frame(handle_, &frame_number, &audio, &bytes);
    switch (result) {
      case MPG123_OK: {
        if (format_.channels == 0) return DecodeStatus::NeedMore;
        *samples = reinterpret_cast<const float*>(audio);
        *frames =
            bytes / (sizeof(float) * static_cast<size_t>(format_.channels));
        return DecodeStatus::Frame;
      }
      case MPG123_NEW_FORMAT: {
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        // libmpg123 gives one of the nine MPEG rates, 8 to 48 kHz.
        format_ = PcmFormat{static_cast<int>(rate), channels};
        return DecodeStatus::NewFormat;
      }
      case MPG123_NEED_MORE:
      case MPG123_DONE:
        return DecodeStatus::NeedMore;
      default:
        return DecodeStatus::Error;
    }
  }

  PcmFormat format() const override { return format_; }

 private:
  explicit Mpg123Decoder(mpg123_handle* handle) : handle_(handle) {}
  Mpg123Decoder(const Mpg123Decoder&) = delete;
  Mpg123Decoder& operator=(const Mpg123Decoder&) = delete;

  mpg123_handle* handle_;
  PcmFormat format_;
};

std::unique_ptr<Framer> make_framer() { return std::make_unique<MpegFramer>(); }

}  // namespace

const DecoderPlugin kMpegPlugin = {"MPEG audio", &make_framer,
                                   &Mpg123Decoder::create};

}  // namespace tolvera::audio
