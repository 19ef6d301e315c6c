// SPDX-License-Identifier: GPL-3.0-or-later
// Ogg (Vorbis and Opus): our own framer over libogg's sync layer, libogg's
// stream layer for the packets, and a codec per logical stream.
//
// The streams of one link begin together, each with a beginning-of-stream
// page whose first packet names its codec: the first Vorbis or Opus stream
// among them is played, and the others (a Theora video beside it, a second
// audio stream) are passed over. A link with no Vorbis or Opus stream (FLAC,
// Speex, Theora alone, ...) is an error once its first page after the
// beginnings comes, so that such a stream does not open. A chained stream, as icecast's Ogg stations send one at a
// song change, starts a new logical stream with a beginning-of-stream page
// after the old one's end (or after its audio, when a source restarts
// without ending it): the codec is set up anew for it, and NewFormat is
// reported once its headers are read, even when nothing changed, followed
// by NewTag with the link's tag (an empty one when its comments hold none
// of the fields).
#include <ogg/ogg.h>

#include <cstring>
#include <new>

#include "decoder/decoder.h"
#include "decoder/plugins/ogg_codec.h"
#include "decoder/framers/ogg_framer.h"
#include "decoder/ogg_state.h"

namespace tolvera::audio {

namespace {

// What the first packet of a logical stream says it holds.
enum class OggContent { Vorbis, Opus, Other };

OggContent identify_ogg_content(const unsigned char* packet, size_t size) {
  if (size >= 7 && std::memcmp(packet, "\x01vorbis", 7) == 0) return OggContent::Vorbis;
  if (size >= 8 && std::memcmp(packet, "OpusHead", 8) == 0) return OggContent::Opus;
  return OggContent::Other;
}

class OggDecoder final : public Decoder {
 public:
  static std::unique_ptr<Decoder> create() {
    std::unique_ptr<OggDecoder> decoder(new (std::nothrow) OggDecoder());
    if (!decoder || !decoder->stream_.ready()) return nullptr;
    return decoder;
  }

  bool feed(const unsigned char* data, size_t size) override {
    // A whole page from the framer, whose checksum has held: libogg's sync
    // layer reads it into an ogg_page again, on its own.
    if (size == 0) return true;
    ogg_sync_reset(sync_.get());
    char* buffer = ogg_sync_buffer(sync_.get(), static_cast<long>(size));
    if (buffer == nullptr) return false;
    std::memcpy(buffer, data, size);
    if (ogg_sync_wrote(sync_.get(), static_cast<long>(size)) != 0) return false;
    ogg_page page;
    if (ogg_sync_pageout(sync_.get(), &page) != 1) return true;  // not a whole page
    const int serial = ogg_page_serialno(&page);
    if (ogg_page_bos(&page)) {
      const bool new_link = !in_stream_ || link_ended_ || link_has_audio_ ||
                            serial == serial_ || unplayable_link_;
      if (!new_link) return true;  // multiplexed with ours
      // A beginning-of-stream page holds only its first packet, the codec's
      // identification header.
      if (identify_ogg_content(page.body, static_cast<size_t>(page.body_len)) ==
          OggContent::Other) {
        unplayable_link_ = true;  // unless a stream of ours begins beside it
        return true;
      }
      unplayable_link_ = false;
      if (ogg_stream_reset_serialno(stream_.get(), serial) != 0) return false;
      codec_.reset();
      in_stream_ = true;
      serial_ = serial;
      link_ended_ = false;
      link_has_audio_ = false;
      first_packet_ = true;
    }
    if (unplayable_link_) {
      // The link's beginnings are over, and none was Vorbis or Opus.
      link_failed_ = true;
      return true;
    }
    if (!in_stream_ || serial != serial_) return true;
    if (ogg_stream_pagein(stream_.get(), &page) != 0) return true;
    if (ogg_page_eos(&page)) link_ended_ = true;
    return true;
  }

  DecodeStatus decode(const float** samples, size_t* frames) override {
    if (tag_pending_) {
      tag_pending_ = false;
      return DecodeStatus::NewTag;
    }
    for (;;) {
      if (codec_) {
        size_t taken = codec_->take(samples);
        if (taken > 0) {
          *frames = taken;
          return DecodeStatus::Frame;
        }
      }
      ogg_packet packet;
      int got = ogg_stream_packetout(stream_.get(), &packet);
      if (got == 0) return link_failed_ ? DecodeStatus::Error : DecodeStatus::NeedMore;
      if (got < 0) continue;  // pages were lost: the codec goes on after the gap
      if (first_packet_) {
        first_packet_ = false;
        switch (identify_ogg_content(packet.packet, static_cast<size_t>(packet.bytes))) {
          case OggContent::Vorbis:
            codec_ = make_vorbis_codec();
            break;
          case OggContent::Opus:
            codec_ = make_opus_codec();
            break;
          case OggContent::Other:  // its beginning page named another codec
            return DecodeStatus::Error;
        }
        if (!codec_) return DecodeStatus::Error;
      }
      if (!codec_) continue;
      switch (codec_->packet(packet)) {
        case PacketResult::Header:
        case PacketResult::Skipped:
          continue;
        case PacketResult::Audio:
          link_has_audio_ = true;
          continue;
        case PacketResult::Ready:
          format_ = codec_->format();
          tag_ = codec_->tag();
          tag_pending_ = true;
          return DecodeStatus::NewFormat;
        case PacketResult::Error:
          return DecodeStatus::Error;
      }
    }
  }

  PcmFormat format() const override { return format_; }
  StreamTag tag() const override { return tag_; }

 private:
  OggDecoder() = default;
  OggDecoder(const OggDecoder&) = delete;
  OggDecoder& operator=(const OggDecoder&) = delete;

  OggSyncState sync_;
  OggStreamState stream_{0};
  std::unique_ptr<OggCodec> codec_;
  bool in_stream_ = false;  // a beginning-of-stream page has come
  int serial_ = 0;
  bool link_ended_ = false;
  bool link_has_audio_ = false;
  bool first_packet_ = false;
  // A new link began with a stream of another codec, and no Vorbis or Opus
  // stream has begun beside it yet; once its other pages come, the link
  // has failed: there is nothing in it to play.
  bool unplayable_link_ = false;
  bool link_failed_ = false;
  PcmFormat format_;
  StreamTag tag_;
  bool tag_pending_ = false;  // NewTag is due after NewFormat
};

std::unique_ptr<Framer> make_framer() { return std::make_unique<OggFramer>(); }

}  // namespace

const DecoderPlugin kOggPlugin = {"Ogg (Vorbis, Opus)", &make_framer, &OggDecoder::create};

}  // namespace tolvera::audio
