// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/InfoFrame.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "decoder/framers/mpeg_header.h"

namespace {

using tolvera::audio::MpegHeader;

// The decoders' own delay, which they add to the delay field.
constexpr std::uint32_t DecoderDelay = 529;
// The most that a 12-bit field can hold, 4095.
constexpr std::uint32_t LargestDelay = 0xFFF;
// "Info", flags, frames, bytes, the seek table, quality; then LAME's
// extension.
constexpr std::size_t XingBytes = 4 + 4 + 4 + 4 + 100 + 4;
constexpr std::size_t ExtensionBytes = 36;
// All four are set in the frame, and together they make 15.
constexpr std::uint32_t FramesFlag = 1, BytesFlag = 2, TableFlag = 4, QualityFlag = 8;

// Writes the lowest bytes of value, highest first; the caller sees to it that they fit in the
// frame.
void PutBigEndian(std::string& frame, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    frame[at + static_cast<std::size_t>(i)] =
        static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
}

// The header of the Info frame: the stream's, without CRC or padding, at
// the given bitrate index.
std::optional<MpegHeader> InfoHeader(const unsigned char* header, int bitrateIndex,
                                     unsigned char* bytes) {
  bytes[0] = header[0];
  // A set lowest bit says that no CRC follows the header, so the side information starts right
  // behind it.
  bytes[1] = static_cast<unsigned char>(header[1] | 0x01);
  // Keeps only the sample rate bits: 0x96 with index 9 gives 0x94, its padding bit gone.
  bytes[2] = static_cast<unsigned char>((header[2] & 0x0C) | (bitrateIndex << 4));
  bytes[3] = header[3];
  return tolvera::audio::parse_mpeg_header(bytes);
}

}  // namespace

std::uint16_t InfoFrameCrc(std::string_view bytes, std::uint16_t crc) {
  for (const char byte : bytes) {
    // The cast keeps a byte above 0x7F from being sign-extended into the upper half of crc.
    crc = static_cast<std::uint16_t>(crc ^ static_cast<unsigned char>(byte));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

std::string MpegInfoFrame(const unsigned char* header, std::uint32_t leadInSamples,
                          const InfoFrameCounts& counts) {
  const std::optional<MpegHeader> stream = tolvera::audio::parse_mpeg_header(header);
  // The check against DecoderDelay also keeps the subtraction for the delay field below from
  // wrapping.
  if (!stream || stream->layer != 3 || stream->free_format || leadInSamples < DecoderDelay)
    return {};
  const bool mpeg1 = stream->version == 10;
  const bool mono = stream->channels == 1;
  // The tag starts after the side information, whose length depends on version and channels. For
  // MPEG-1 stereo that is 4 + 32 = 36, so needed is 36 + 120 + 36 = 192 bytes.
  const std::size_t tagStart = tolvera::audio::kMpegHeaderBytes + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  const std::size_t needed = tagStart + XingBytes + ExtensionBytes;

  unsigned char bytes[tolvera::audio::kMpegHeaderBytes];
  std::optional<MpegHeader> info;
  const int ownIndex = header[2] >> 4;
  // The stream's own bitrate first, then upwards. At 44.1 kHz MPEG-1 stereo, 32 kbit/s gives 104
  // bytes, too few; index 5, 64 kbit/s, is the first to fit with 208.
  for (int index : {ownIndex, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}) {
    info = InfoHeader(header, index, bytes);
    if (info && info->frame_bytes >= needed) break;
    // Leaves info empty if no index fits, which the check after the loop relies on.
    info.reset();
  }
  if (!info) return {};

  // Fields not written below, such as the quality, stay zero.
  std::string frame(info->frame_bytes, '\0');
  std::copy(bytes, bytes + sizeof bytes, frame.begin());
  // Counts this frame too, unlike counts.frames.
  const std::uint32_t total = static_cast<std::uint32_t>(frame.size()) + counts.bytes;
  std::size_t at = tagStart;
  frame.replace(at, 4, "Info");
  PutBigEndian(frame, at + 4, FramesFlag | BytesFlag | TableFlag | QualityFlag, 4);
  PutBigEndian(frame, at + 8, counts.frames, 4);
  PutBigEndian(frame, at + 12, total, 4);
  // A constant rate's seek table: each percent of the time at that
  // percent of the bytes.
  for (std::size_t percent = 0; percent < 100; ++percent)
    frame[at + 16 + percent] = static_cast<char>(percent * 256 / 100);
  at += XingBytes;
  frame.replace(at, 4, "LAME");
  frame[at + 9] = 0x10;  // the extension's revision 1; the rate's method unknown
  const std::uint32_t delay = std::min(leadInSamples - DecoderDelay, LargestDelay);
  // Delay in the upper 12 bits, padding in the lower: a lead-in of 1152 gives 623 and 529, stored
  // as 26 F2 11.
  PutBigEndian(frame, at + 21, (delay << 12) | DecoderDelay, 3);
  PutBigEndian(frame, at + 28, total, 4);
  PutBigEndian(frame, at + 32, counts.musicCrc, 2);
  // Must come last, as it covers every byte of the frame before it.
  PutBigEndian(frame, at + 34, InfoFrameCrc(std::string_view(frame).substr(0, at + 34)), 2);
  return frame;
}
