// SPDX-License-Identifier: GPL-3.0-or-later
// AAC in ADTS frames (LC, HE-AAC v1 and v2, Main, LTP): our own framer, and
// libfaad2 for the decoding.
//
// faad decides its output format as it decodes: an AAC core at 24 kHz or
// less is taken to carry SBR (HE-AAC's implicit signalling) and comes out at
// twice the rate, and a mono stream comes out in stereo, since Parametric
// Stereo (HE-AAC v2) may turn up in any frame. The format is therefore read
// from every decoded frame and reported as NewFormat whenever it changes,
// never taken from the ADTS header. 5.0 and 5.1 are downmixed to stereo by
// faad; other layouts of more than two channels are refused.
//
// A frame may hold up to four raw data blocks. faad decodes one block per
// call and reads an ADTS header before each, so every block after the first
// is given to it behind a copy of the frame's header that states one block
// and the length left. Frames of several blocks with a CRC carry a table of
// block positions and a check word after each block, which faad does not
// read: they are refused.
#include <neaacdec.h>

#include <cstring>
#include <optional>
#include <vector>

#include "decoder/framers/aac_framer.h"
#include "decoder/decoder.h"

namespace tolvera::audio {
namespace {

// Frames in a row that faad may reject, once playing, before the data counts
// as undecodable (a second and a half at 44.1 kHz).
constexpr int kMaxFailedFrames = 64;

// Rewrites the seven-byte ADTS header at header to state one raw data block
// and a frame of length bytes, header included (13 bits, so at most 8191).
void state_one_block(unsigned char* header, size_t length) {
  header[3] = static_cast<unsigned char>((header[3] & 0xFC) | ((length >> 11) & 3));
  header[4] = static_cast<unsigned char>((length >> 3) & 0xFF);
  header[5] = static_cast<unsigned char>(((length & 7) << 5) | (header[5] & 0x1F));
  header[6] = static_cast<unsigned char>(header[6] & 0xFC);
}

class FaadDecoder final : public Decoder {
 public:
  static std::unique_ptr<Decoder> create() {
    std::unique_ptr<FaadDecoder> decoder(new FaadDecoder());
    if (!decoder->open_library()) return nullptr;
    return decoder;
  }

  ~FaadDecoder() override { close_library(); }

  bool feed(const unsigned char* data, size_t size) override {
    try {
      frame_.assign(data, data + size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    fed_ = true;
    blocks_left_ = 0;
    return true;
  }

  DecodeStatus decode(const float** samples, size_t* frames) override {
    if (pending_frames_ > 0) {
      // Decoded before a format change was reported.
      *samples = pending_;
      *frames = pending_frames_;
      pending_frames_ = 0;
      return DecodeStatus::Frame;
    }
    if (blocks_left_ > 0) return decode_next_block(samples, frames);
    if (!fed_) return DecodeStatus::NeedMore;
    fed_ = false;
    std::optional<AdtsHeader> header = parse_adts_header(frame_.data());
    if (!header) return fail();
    if (header->blocks > 1 && header->header_bytes != kAdtsHeaderBytes) {
      return DecodeStatus::Error;  // see the top of the file
    }
    // A new stream (another rate or layout) needs a decoder of its own.
    if (!stream_ || !header->same_stream(*stream_)) {
      if (stream_ && !reopen()) return DecodeStatus::Error;
      if (!initialise(*header)) return fail();
    }
    NeAACDecFrameInfo info{};
    void* output = NeAACDecDecode(handle_, &info, frame_.data(),
                                  static_cast<unsigned long>(frame_.size()));
    if (info.error != 0 || output == nullptr) return fail();
    if (header->blocks > 1) start_next_block(header->blocks - 1, info.bytesconsumed);
    return deliver(info, output, samples, frames);
  }

  PcmFormat format() const override { return format_; }

 private:
  FaadDecoder() = default;
  FaadDecoder(const FaadDecoder&) = delete;
  FaadDecoder& operator=(const FaadDecoder&) = delete;

  // Sets up the next of a frame's raw data blocks, whose first consumed
  // bytes faad has just decoded: the rest of the frame, behind the header
  // rewritten to state one block.
  void start_next_block(size_t blocks_left, unsigned long consumed) {
    const size_t end = frame_.size();
    if (consumed <= kAdtsHeaderBytes || consumed >= end) {
      blocks_left_ = 0;  // a block faad could not place: the frame is done
      return;
    }
    // The rest moves up to follow the header in place.
    const size_t rest = end - consumed;
    std::memmove(frame_.data() + kAdtsHeaderBytes, frame_.data() + consumed, rest);
    frame_.resize(kAdtsHeaderBytes + rest);
    state_one_block(frame_.data(), frame_.size());
    blocks_left_ = blocks_left;
  }

  DecodeStatus decode_next_block(const float** samples, size_t* frames) {
    --blocks_left_;
    NeAACDecFrameInfo info{};
    void* output = NeAACDecDecode(handle_, &info, frame_.data(),
                                  static_cast<unsigned long>(frame_.size()));
    if (info.error != 0 || output == nullptr) {
      blocks_left_ = 0;
      return fail();
    }
    if (blocks_left_ > 0) start_next_block(blocks_left_, info.bytesconsumed);
    return deliver(info, output, samples, frames);
  }

  // One decoded raw data block: its audio, or the format change it brings.
  DecodeStatus deliver(const NeAACDecFrameInfo& info, void* output, const float** samples,
                       size_t* frames) {
    failed_frames_ = 0;
    if (info.channels == 0 || info.channels > 2 || info.samplerate == 0) {
      return DecodeStatus::Error;
    }
    // faad gives one of the ADTS rates (at most 96 kHz), or twice it with SBR.
    const PcmFormat format{static_cast<int>(info.samplerate), info.channels};
    const size_t count = info.samples / info.channels;
    if (format != format_) {
      format_ = format;
      pending_ = static_cast<const float*>(output);
      pending_frames_ = count;
      return DecodeStatus::NewFormat;
    }
    if (count == 0) {  // faad's first block
      return blocks_left_ > 0 ? decode_next_block(samples, frames) : DecodeStatus::NeedMore;
    }
    *samples = static_cast<const float*>(output);
    *frames = count;
    return DecodeStatus::Frame;
  }

  bool open_library() {
    handle_ = NeAACDecOpen();
    if (handle_ == nullptr) return false;
    NeAACDecConfigurationPtr config = NeAACDecGetCurrentConfiguration(handle_);
    config->outputFormat = FAAD_FMT_FLOAT;
    config->downMatrix = 1;
    // HE-AAC's SBR comes out at its full rate.
    config->dontUpSampleImplicitSBR = 0;
    return NeAACDecSetConfiguration(handle_, config) != 0;
  }

  void close_library() {
    if (handle_ != nullptr) NeAACDecClose(handle_);
    handle_ = nullptr;
  }

  bool reopen() {
    close_library();
    stream_.reset();
    return open_library();
  }

  bool initialise(const AdtsHeader& header) {
    unsigned long rate = 0;
    unsigned char channels = 0;
    long skipped = NeAACDecInit(handle_, frame_.data(),
                                static_cast<unsigned long>(frame_.size()),
                                &rate, &channels);
    // faad reads the ADTS header again with each frame: it skips nothing.
    if (skipped != 0) return false;
    stream_ = header;
    return true;
  }

  // A frame faad rejects: undecodable data before the format is known, and
  // after too many in a row; otherwise the frame is skipped.
  DecodeStatus fail() {
    if (format_.channels == 0 || ++failed_frames_ > kMaxFailedFrames) {
      return DecodeStatus::Error;
    }
    return DecodeStatus::NeedMore;
  }

  NeAACDecHandle handle_ = nullptr;
  std::optional<AdtsHeader> stream_;  // what faad was set up for
  std::vector<unsigned char> frame_;
  bool fed_ = false;
  // Raw data blocks of frame_ still to decode; frame_ then holds the next
  // one behind its own header.
  size_t blocks_left_ = 0;
  PcmFormat format_;
  const float* pending_ = nullptr;
  size_t pending_frames_ = 0;
  int failed_frames_ = 0;
};

std::unique_ptr<Framer> make_framer() { return std::make_unique<AdtsFramer>(); }

}  // namespace

const DecoderPlugin kAacPlugin = {"AAC (ADTS)", &make_framer, &FaadDecoder::create};

}  // namespace tolvera::audio
