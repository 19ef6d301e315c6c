// SPDX-License-Identifier: GPL-3.0-or-later
// Vorbis inside Ogg, decoded by libvorbis: three header packets (the
// identification, the comments, the codebooks), then audio. libvorbis trims
// the last packet of a stream to the granule position its page states.
// Mono and stereo as they are; three to eight channels downmixed to stereo
// (decoder/plugins/downmix.h); more are refused. The comment
// header's TITLE, ARTIST, ALBUM and ORGANIZATION (the station) make the
// stream's tag.
#include <vorbis/codec.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "decoder/plugins/downmix.h"
#include "decoder/plugins/ogg_codec.h"

namespace tolvera::audio {
namespace {

// Frames handed out at a time.
constexpr size_t kPieceFrames = 4096;

std::string comment_field(vorbis_comment& comment, const char* name) {
  const char* value = vorbis_comment_query(&comment, name, 0);
  return value != nullptr ? std::string(value) : std::string();
}

class VorbisCodec final : public OggCodec {
 public:
  VorbisCodec() {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comment_);
  }

  ~VorbisCodec() override {
    if (synthesis_ready_) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
    }
    vorbis_comment_clear(&comment_);
    vorbis_info_clear(&info_);
  }

  PacketResult packet(const ogg_packet& packet) override {
    // libvorbis takes the packet by a non-const pointer but only reads it.
    auto* input = const_cast<ogg_packet*>(&packet);
    if (headers_ < 3) {
      if (vorbis_synthesis_headerin(&info_, &comment_, input) != 0) {
        return PacketResult::Error;
      }
      if (++headers_ < 3) return PacketResult::Header;
      if (info_.channels < 1 || info_.channels > kMaxDownmixChannels || info_.rate <= 0 ||
          info_.rate > std::numeric_limits<int>::max()) {
        return PacketResult::Error;
      }
      if (vorbis_synthesis_init(&dsp_, &info_) != 0) return PacketResult::Error;
      if (vorbis_block_init(&dsp_, &block_) != 0) {
        vorbis_dsp_clear(&dsp_);
        return PacketResult::Error;
      }
      synthesis_ready_ = true;
      format_ = PcmFormat{static_cast<int>(info_.rate), std::min(info_.channels, 2)};
      try {
        interleaved_.resize(kPieceFrames * static_cast<size_t>(info_.channels));
        tag_.title = comment_field(comment_, "TITLE");
        tag_.artist = comment_field(comment_, "ARTIST");
        tag_.album = comment_field(comment_, "ALBUM");
        tag_.station = comment_field(comment_, "ORGANIZATION");
      } catch (const std::bad_alloc&) {
        return PacketResult::Error;
      }
      return PacketResult::Ready;
    }
    if (vorbis_synthesis(&block_, input) != 0) return PacketResult::Skipped;
    if (vorbis_synthesis_blockin(&dsp_, &block_) != 0) return PacketResult::Skipped;
    return PacketResult::Audio;
  }

  size_t take(const float** samples) override {
    if (!synthesis_ready_) return 0;
    float** planes = nullptr;
    int ready = vorbis_synthesis_pcmout(&dsp_, &planes);
    if (ready <= 0) return 0;
    const size_t frames = std::min(static_cast<size_t>(ready), kPieceFrames);
    if (info_.channels > 2) {
      downmix_to_stereo(planes, 1, info_.channels, frames, interleaved_.data());
    } else {
      const auto channels = static_cast<size_t>(format_.channels);
      for (size_t frame = 0; frame < frames; ++frame) {
        for (size_t channel = 0; channel < channels; ++channel) {
          interleaved_[frame * channels + channel] = planes[channel][frame];
        }
      }
    }
    vorbis_synthesis_read(&dsp_, static_cast<int>(frames));
    *samples = interleaved_.data();
    return frames;
  }

  PcmFormat format() const override { return format_; }
  StreamTag tag() const override { return tag_; }

 private:
  VorbisCodec(const VorbisCodec&) = delete;
  VorbisCodec& operator=(const VorbisCodec&) = delete;

  vorbis_info info_;
  vorbis_comment comment_;
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  bool synthesis_ready_ = false;
  int headers_ = 0;
  PcmFormat format_;
  StreamTag tag_;
  std::vector<float> interleaved_;
};

}  // namespace

std::unique_ptr<OggCodec> make_vorbis_codec() {
  return std::unique_ptr<OggCodec>(new (std::nothrow) VorbisCodec());
}

}  // namespace tolvera::audio
