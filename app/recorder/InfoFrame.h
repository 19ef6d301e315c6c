// SPDX-License-Identifier: GPL-3.0-or-later
// The Info frame in front of a saved MPEG layer III song: a frame of the
// station's stream that holds no audio but the Xing header of a constant
// rate file with LAME's extension (the "Info tag"): the counts of frames
// and bytes, a seek table, and the encoder delay and padding, which gapless
// decoders (ffmpeg; mpg123, where gapless decoding is the default) read to
// skip samples at the start and the end. Its side information is all
// zero, so a decoder that knows no Info frame plays it as a frame of
// silence.
//
// The delay field counts the samples an encoder put in front of the music;
// decoders skip those and their own filter delay besides, 529 samples as
// LAME counts it. A saved song's file starts with a lead-in of whole frames
// (SongCut.h), so its delay is the lead-in less 529, and its padding 529,
// so that nothing is taken off the end. Both fields have 12 bits: a
// lead-in longer than 4095 + 529 samples (five frames of 1152, which a
// reservoir reaching across four frames of 48 kHz at 64 kbit/s makes) is
// skipped only that far, leaving the rest of it audible.
//
// ffmpeg reads the delay only behind an extension whose vendor field starts
// with "LAME" (or its own "Lavf" and "Lavc"), so the field says "LAME" and
// nothing more: the layout is LAME's, the frames are the station's.
//
// Threads: pure functions of their arguments; any thread.
#ifndef TOLVERA_APP_RECORDER_INFOFRAME_H
#define TOLVERA_APP_RECORDER_INFOFRAME_H

#include <cstdint>
#include <string>
#include <string_view>

// What follows the Info frame in its file.
struct InfoFrameCounts {
  std::uint32_t frames = 0;     // the song's frames, its lead-in included
  std::uint32_t bytes = 0;      // of those frames
  std::uint16_t musicCrc = 0;   // InfoFrameCrc of those bytes
};

// The Info frame for the stream whose first frame's four header bytes are
// at header, with a lead-in of leadInSamples samples per channel; empty
// when none applies: not layer III, free format (whose frames all have the
// length the stream chose, which an Info frame of a standard bitrate would
// break), or a lead-in shorter than the decoders' own delay. The frame has
// the header's bitrate when it holds the tag there, else the lowest that
// does, so its length does not depend on counts.
std::string MpegInfoFrame(const unsigned char* header, std::uint32_t leadInSamples,
                          const InfoFrameCounts& counts);

// The CRC-16 the Info tag uses for its own bytes and the music's
// (polynomial 0x8005, reflected, from crc): fed piece by piece, it gives
// what it gives on the whole.
std::uint16_t InfoFrameCrc(std::string_view bytes, std::uint16_t crc = 0);

#endif
