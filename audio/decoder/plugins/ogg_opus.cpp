// SPDX-License-Identifier: GPL-3.0-or-later
// Opus inside Ogg, decoded by libopus: the OpusHead and OpusTags headers,
// read by libopusfile's parsers for raw packets, then audio at 48 kHz
// whatever rate was encoded. The head's pre-skip is dropped from the first
// audio decoded (on a stream joined later, as from a station, that is audio
// the decoder needs to settle anyway), its output gain is applied by the
// decoder, and the stream's last packet is trimmed to the granule position
// its page states. Channel mapping families 0 (mono, stereo) and 1 (one to
// eight channels, in Vorbis order: more than two are downmixed to stereo,
// decoder/plugins/downmix.h); the multistream decoder takes the head's
// streams and mapping table for both.
// The tags' TITLE, ARTIST, ALBUM and ORGANIZATION (the station) make the
// stream's tag; OpusTags that do not parse give an empty one.
#include <opus_multistream.h>
#include <opusfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "decoder/plugins/downmix.h"
#include "decoder/plugins/ogg_codec.h"

namespace tolvera::audio {
namespace {

constexpr long kRate = 48000;
// The longest packet: 120 ms.
constexpr int kMaxPacketFrames = 5760;

std::string tag_field(const OpusTags& tags, const char* name) {
  const char* value = opus_tags_query(&tags, name, 0);
  return value != nullptr ? std::string(value) : std::string();
}

// The tag from an OpusTags packet, or an empty one when it does not parse.
StreamTag read_tags(const unsigned char* data, size_t size) {
  StreamTag tag;
  OpusTags tags;
  if (opus_tags_parse(&tags, data, size) != 0) return tag;
  try {
    tag.title = tag_field(tags, "TITLE");
    tag.artist = tag_field(tags, "ARTIST");
    tag.album = tag_field(tags, "ALBUM");
    tag.station = tag_field(tags, "ORGANIZATION");
  } catch (const std::bad_alloc&) {
    tag = StreamTag{};
  }
  opus_tags_clear(&tags);
  return tag;
}

class OpusCodec final : public OggCodec {
 public:
  OpusCodec() = default;
  ~OpusCodec() override {
    if (decoder_ != nullptr) opus_multistream_decoder_destroy(decoder_);
  }

  PacketResult packet(const ogg_packet& packet) override {
    const unsigned char* data = packet.packet;
    const auto size = static_cast<size_t>(packet.bytes);
    if (decoder_ == nullptr) return read_head(data, size);
    if (!tags_read_) {
      if (size < 8 || std::memcmp(data, "OpusTags", 8) != 0) {
        return PacketResult::Error;
      }
      tag_ = read_tags(data, size);
      tags_read_ = true;
      return PacketResult::Ready;
    }
    int frames = opus_multistream_decode_float(
        decoder_, data, static_cast<opus_int32>(size), decoded_.data(),
        kMaxPacketFrames, 0);
    if (frames < 0) return PacketResult::Skipped;
    size_t keep = static_cast<size_t>(frames);
    // Where the stream stands (in granules), when the pages say so.
    const int64_t before = position_;
    if (position_ >= 0) position_ += frames;
    if (packet.granulepos >= 0) {
      // The last packet of a stream may hold more than the stream has.
      if (packet.e_o_s && before >= 0 && packet.granulepos < position_) {
        keep = static_cast<size_t>(std::max<int64_t>(packet.granulepos - before, 0));
      }
      position_ = packet.granulepos;
    }
    size_t skip = std::min(skip_left_, keep);
    skip_left_ -= skip;
    start_ = skip;
    end_ = keep;
    return PacketResult::Audio;
  }

  size_t take(const float** samples) override {
    if (start_ >= end_) return 0;
    const size_t frames = end_ - start_;
    const float* first = decoded_.data() + start_ * static_cast<size_t>(channels_);
    start_ = end_;
    if (channels_ <= 2) {
      *samples = first;
      return frames;
    }
    const float* planes[kMaxDownmixChannels];
    for (int channel = 0; channel < channels_; ++channel) planes[channel] = first + channel;
    downmix_to_stereo(planes, static_cast<size_t>(channels_), channels_, frames,
                      downmixed_.data());
    *samples = downmixed_.data();
    return frames;
  }

  PcmFormat format() const override { return format_; }
  StreamTag tag() const override { return tag_; }

 private:
  PacketResult read_head(const unsigned char* data, size_t size) {
    OpusHead head;
    if (opus_head_parse(&head, data, size) != 0) return PacketResult::Error;
    // opus_head_parse holds family 0 to one or two channels, and family 1
    // to eight with a mapping table that fits its streams.
    const int channels = head.channel_count;
    if (channels < 1 || channels > kMaxDownmixChannels) return PacketResult::Error;
    if (head.mapping_family != 0 && head.mapping_family != 1) return PacketResult::Error;
    try {
      decoded_.resize(static_cast<size_t>(kMaxPacketFrames * channels));
      if (channels > 2) downmixed_.resize(static_cast<size_t>(kMaxPacketFrames * 2));
    } catch (const std::bad_alloc&) {
      return PacketResult::Error;
    }
    int error = OPUS_OK;
    decoder_ = opus_multistream_decoder_create(kRate, channels, head.stream_count,
                                               head.coupled_count, head.mapping, &error);
    if (decoder_ == nullptr || error != OPUS_OK) return PacketResult::Error;
    if (head.output_gain != 0 &&
        opus_multistream_decoder_ctl(decoder_, OPUS_SET_GAIN(head.output_gain)) != OPUS_OK) {
      return PacketResult::Error;
    }
    skip_left_ = head.pre_skip;
    channels_ = channels;
    format_ = PcmFormat{kRate, std::min(channels, 2)};
    return PacketResult::Header;
  }

  OpusCodec(const OpusCodec&) = delete;
  OpusCodec& operator=(const OpusCodec&) = delete;

  OpusMSDecoder* decoder_ = nullptr;
  bool tags_read_ = false;
  StreamTag tag_;
  PcmFormat format_;
  int channels_ = 0;  // decoded, before any downmix
  std::vector<float> decoded_;
  std::vector<float> downmixed_;
  size_t skip_left_ = 0;
  size_t start_ = 0;
  size_t end_ = 0;
  // Granules (48 kHz samples) up to the end of the last packet decoded, as
  // the header pages' zero granule starts it; -1 while not known.
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<OggCodec> make_opus_codec() {
  return std::unique_ptr<OggCodec>(new (std::nothrow) OpusCodec());
}

}  // namespace tolvera::audio
