// SPDX-License-Identifier: GPL-3.0-or-later
// The stream formats: MPEG audio, AAC in ADTS, Vorbis and Opus in Ogg.
// Each file is taken by its own plugin and by no other, and decodes to its
// format and length; each plays its tone over HTTP with or without a length,
// delivers its bytes unchanged, and behaves as an MP3 stream does; a stream
// that changes format on the way (a chained Ogg stream, an AAC station that
// switches) plays on; data that is not audio, or whose headers are cut or
// broken, does not open.
#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio_test.h"
#include "decoder/decoder.h"
#include "tolvera/testing/ogg_pages.h"
#include "tolvera/testing/random_bytes.h"

namespace tolvera::audio_tests {
namespace {

namespace audio = tolvera::audio;

constexpr double kToneRms = 0.5 / 1.41421356;
constexpr const char* kMpegName = "MPEG audio";
constexpr const char* kAacName = "AAC (ADTS)";
constexpr const char* kOggName = "Ogg (Vorbis, Opus)";
constexpr const char* kMp3FreeFormat = "tone460_44k1_stereo_free100k.mp3";
constexpr const char* kAac = "tone550_44k1_stereo_aac.aac";
constexpr const char* kAacMono48k = "tone770_48k_mono_aac.aac";
constexpr const char* kAacLowRate = "tone1200_22k05_mono_aac.aac";
constexpr const char* kAacTwoBlocks = "tone550_44k1_stereo_aac_2blocks.aac";
constexpr const char* kAacFourBlocks = "tone770_48k_mono_aac_4blocks.aac";
constexpr const char* kVorbis = "tone600_44k1_stereo_vorbis.ogg";
constexpr const char* kOpus = "tone700_48k_stereo_opus.opus";
constexpr const char* kVorbis51 = "tone580_44k1_5.1_vorbis.ogg";
constexpr const char* kOpus51 = "tone620_48k_5.1_opus.opus";
constexpr const char* kVorbisBesideTheora = "tone640_44k1_stereo_vorbis_theora.ogg";
constexpr const char* kVorbisChain = "chain_vorbis_500_44k1_1000_22k05.ogg";

enum class Bitrate { Stated, Estimated };

// A part of a file in one format: what it decodes to, and for how long.
struct Part {
  audio::PcmFormat format;
  double seconds;
  double frequency;
};

struct FileCase {
  const char* name;
  std::function<std::string()> bytes;
  const char* plugin;
  std::vector<Part> parts;
  // Decoded frames per part may differ from the length by this much (a
  // codec's delay and padding); 0 when the file says its exact length.
  double length_tolerance;
  // The bitrate the framer gives at the open: what the headers state, or,
  // where they state none (ADTS, Opus), its estimate, which must come
  // within a fifth of the (first) file's own average, size * 8 / length.
  int bitrate_kbps;
  Bitrate bitrate;
  // The level of the tone, as a share of the amplitude it was made at.
  double level = 1.0;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

std::string case_name(const ::testing::TestParamInfo<FileCase>& info) {
  return info.param.name;
}

std::function<std::string()> fixture(const char* name) {
  return [name] { return tt::read_fixture(name); };
}

// Ogg pages, one logical stream (serial) with these packets: the first on a
// page of its own, as a codec's identification header is, and each packet
// ending a page in turn.
std::string ogg_pages(int serial, const std::vector<std::string>& packets) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, serial);
  std::string out;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{};
    packet.packet = reinterpret_cast<unsigned char*>(const_cast<char*>(packets[i].data()));
    packet.bytes = static_cast<long>(packets[i].size());
    packet.b_o_s = i == 0;
    packet.e_o_s = i + 1 == packets.size();
    packet.granulepos = 0;
    packet.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) != 0) {
      out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
      out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
  }
  ogg_stream_clear(&stream);
  return out;
}

// The packets of an Ogg file's first logical stream.
std::vector<std::string> ogg_packets(const std::string& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream{};
  bool started = false;
  std::vector<std::string> packets;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      started = true;
    }
    if (ogg_stream_pagein(&stream, &page) != 0) continue;
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      packets.emplace_back(reinterpret_cast<const char*>(packet.packet),
                           static_cast<size_t>(packet.bytes));
    }
  }
  if (started) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

// The Opus fixture with an output gain of -6.02 dB (Q7.8) in its head, its
// first page's checksum made right again: half the amplitude.
std::string opus_at_half_gain() {
  std::string file = tt::read_fixture(kOpus);
  auto* bytes = reinterpret_cast<unsigned char*>(file.data());
  ogg_page page;
  page.header = bytes;
  page.header_len = static_cast<long>(tt::ogg_page_at(file, 0).value().header_length);
  page.body = bytes + page.header_len;
  page.body_len = bytes[27];  // OpusHead, the page's one packet
  const int16_t gain = -1541;
  page.body[16] = static_cast<unsigned char>(gain & 0xFF);
  page.body[17] = static_cast<unsigned char>((gain >> 8) & 0xFF);
  ogg_page_checksum_set(&page);
  return file;
}

std::vector<FileCase> mpeg_files() {
  return {
      {"Mp3", fixture(kTone440), kMpegName, {{{44100, 2}, 3.0, 440}}, 0.05, 128, Bitrate::Stated},
      {"Mp3Mono22k", fixture(kTone1000Mono22k), kMpegName, {{{22050, 1}, 3.0, 1000}}, 0.05,
       64, Bitrate::Stated},
      {"Mp2", fixture(kTone330Layer2), kMpegName, {{{44100, 2}, 3.0, 330}}, 0.05, 128,
       Bitrate::Stated},
      {"Mp3Id3", fixture(kTone440Id3), kMpegName, {{{44100, 2}, 3.0, 440}}, 0.05, 128,
       Bitrate::Stated},

  };
}

// Lengths: AAC's encoder delay and padding, and faad's dropped first frame,
// make AAC a little longer or shorter; Ogg's granule positions say the
// exact length, to which the decoders trim (Opus after its pre-skip).
std::vector<FileCase> new_format_files() {
  return {
      // Free format: each frame's length is where the next one starts, and
      // the bitrate is what the lengths imply.
      {"Mp3FreeFormat", fixture(kMp3FreeFormat), kMpegName, {{{44100, 2}, 2.0, 460}}, 0.05,
       100, Bitrate::Estimated},
      {"Aac", fixture(kAac), kAacName, {{{44100, 2}, 2.0, 550}}, 0.03, 131,
       Bitrate::Estimated},
      // faad decodes mono in stereo (HE-AAC v2's Parametric Stereo may
      // start in any frame), and a core rate of 24 kHz or less at twice the
      // rate (HE-AAC's implicit SBR).
      {"AacMono48k", fixture(kAacMono48k), kAacName, {{{48000, 2}, 2.0, 770}}, 0.03, 68,
       Bitrate::Estimated},
      {"AacImplicitSbr", fixture(kAacLowRate), kAacName, {{{44100, 2}, 2.0, 1200}}, 0.03,
       35, Bitrate::Estimated},
      // ADTS frames of several raw data blocks: every block is decoded.
      {"AacTwoBlocks", fixture(kAacTwoBlocks), kAacName, {{{44100, 2}, 2.0, 550}}, 0.03, 131,
       Bitrate::Estimated},
      {"AacFourBlocks", fixture(kAacFourBlocks), kAacName, {{{48000, 2}, 2.0, 770}}, 0.03, 68,
       Bitrate::Estimated},
      // A station that changes its rate and layout: the decoder is set up
      // anew (one frame at the seam is lost to the framer's check).
      {"AacSwitchesFormat",
       [] { return tt::read_fixture(kAac) + tt::read_fixture(kAacMono48k); },
       kAacName, {{{44100, 2}, 2.0, 550}, {{48000, 2}, 2.0, 770}}, 0.03, 131,
       Bitrate::Estimated},
      {"Vorbis", fixture(kVorbis), kOggName, {{{44100, 2}, 2.0, 600}}, 0, 128,
       Bitrate::Stated},
      {"Opus", fixture(kOpus), kOggName, {{{48000, 2}, 2.0, 700}}, 0, 100,
       Bitrate::Estimated},
      {"OpusOutputGain", opus_at_half_gain, kOggName, {{{48000, 2}, 2.0, 700}}, 0, 100,
       Bitrate::Estimated, 0.5},
      // 5.1 with the tone on the front and rear pairs, downmixed to stereo:
      // each side's front and surround at 1 and 1/sqrt(2) of 1 + sqrt(2).
      {"Vorbis51", fixture(kVorbis51), kOggName, {{{44100, 2}, 2.0, 580}}, 0, 128,
       Bitrate::Stated, 0.7071},
      {"Opus51", fixture(kOpus51), kOggName, {{{48000, 2}, 2.0, 620}}, 0, 128,
       Bitrate::Estimated, 0.7071},
      // A Theora video stream, begun first, beside the Vorbis audio.
      {"VorbisBesideTheora", fixture(kVorbisBesideTheora), kOggName,
       {{{44100, 2}, 2.0, 640}}, 0, 64, Bitrate::Stated},
      {"VorbisChain", fixture(kVorbisChain), kOggName,
       {{{44100, 2}, 2.0, 500}, {{22050, 1}, 2.0, 1000}}, 0, 128, Bitrate::Stated},
  };
}

std::vector<FileCase> all_files() {
  std::vector<FileCase> files = mpeg_files();
  for (FileCase& c : new_format_files()) files.push_back(std::move(c));
  // Files whose frames and pages hold chance MPEG sync words.
  files.push_back({"AacWithMpegSyncWords", fixture("tone440_aac.aac"), kAacName,
                   {{{48000, 2}, 2.0, 440}}, 0.03, 132, Bitrate::Estimated});
  files.push_back({"OpusWithMpegSyncWords", fixture("tone440_opus.opus"), kOggName,
                   {{{48000, 2}, 2.0, 440}}, 0, 149, Bitrate::Estimated});
  return files;
}

// What one plugin makes of some bytes, pushed in the pieces the library
// reads and then ended, as Playback does.
struct PluginRun {
  bool identified = false;
  int bitrate_kbps = 0;
  bool decoder_error = false;
  std::vector<audio::PcmFormat> formats;
  std::vector<size_t> frames;  // decoded per format
};

PluginRun run_plugin(const audio::DecoderPlugin& plugin, const std::string& bytes) {
  PluginRun run;
  std::unique_ptr<audio::Framer> framer = plugin.make_framer();
  std::unique_ptr<audio::Decoder> decoder;
  size_t offset = 0;
  for (;;) {
    audio::FrameResult result = framer->next();
    if (result == audio::FrameResult::NeedMore) {
      if (offset == bytes.size()) {
        framer->finish();
        result = framer->next();
      } else {
        size_t piece = std::min<size_t>(4096, bytes.size() - offset);
        EXPECT_TRUE(framer->push(
            reinterpret_cast<const unsigned char*>(bytes.data() + offset), piece));
        offset += piece;
        continue;
      }
    }
    if (result != audio::FrameResult::Frame) break;
    if (!run.identified) {
      run.identified = true;
      decoder = plugin.make_decoder();
      if (!decoder) {
        ADD_FAILURE() << "no decoder";
        break;
      }
    }
    const std::vector<unsigned char>& unit = framer->unit();
    EXPECT_TRUE(decoder->feed(unit.data(), unit.size()));
    for (;;) {
      const float* samples = nullptr;
      size_t count = 0;
      audio::DecodeStatus status = decoder->decode(&samples, &count);
      if (status == audio::DecodeStatus::NeedMore) break;
      if (status == audio::DecodeStatus::Error) {
        run.decoder_error = true;
        return run;
      }
      if (status == audio::DecodeStatus::NewTag) continue;  // see pcm_event_test.cpp
      if (status == audio::DecodeStatus::NewFormat) {
        if (run.formats.empty()) run.bitrate_kbps = framer->bitrate_kbps();
        run.formats.push_back(decoder->format());
        run.frames.push_back(0);
        continue;
      }
      if (run.frames.empty()) {
        ADD_FAILURE() << "audio before the format";
        return run;
      }
      run.frames.back() += count;
    }
  }
  return run;
}

class Identity : public ::testing::TestWithParam<FileCase> {};

TEST_P(Identity, OnlyItsOwnPluginTakesItAndItDecodesToItsFormatAndLength) {
  const FileCase& c = GetParam();
  const std::string bytes = c.bytes();
  for (const audio::DecoderPlugin* plugin : audio::decoder_plugins()) {
    SCOPED_TRACE(plugin->name);
    PluginRun run = run_plugin(*plugin, bytes);
    if (std::strcmp(plugin->name, c.plugin) != 0) {
      EXPECT_FALSE(run.identified) << "taken for another format";
      continue;
    }
    ASSERT_TRUE(run.identified);
    EXPECT_FALSE(run.decoder_error);
    if (c.bitrate == Bitrate::Stated) {
      EXPECT_EQ(run.bitrate_kbps, c.bitrate_kbps);
    } else {
      EXPECT_NEAR(run.bitrate_kbps, c.bitrate_kbps, c.bitrate_kbps * 0.2);
    }
    ASSERT_EQ(run.formats.size(), c.parts.size());
    for (size_t i = 0; i < c.parts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(run.formats[i].rate, c.parts[i].format.rate);
      EXPECT_EQ(run.formats[i].channels, c.parts[i].format.channels);
      double expected =
          c.parts[i].seconds * static_cast<double>(c.parts[i].format.rate);
      EXPECT_NEAR(static_cast<double>(run.frames[i]), expected,
                  expected * c.length_tolerance);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, Identity, ::testing::ValuesIn(all_files()), case_name);

std::vector<FileCase> pick(std::initializer_list<const char*> names) {
  std::vector<FileCase> picked;
  for (FileCase& c : new_format_files()) {
    for (const char* name : names) {
      if (std::strcmp(c.name, name) == 0) picked.push_back(c);
    }
  }
  return picked;
}

double total_seconds(const FileCase& c) {
  double seconds = 0;
  for (const Part& part : c.parts) seconds += part.seconds;
  return seconds;
}

// Whether each part's tone comes out on both channels at its pitch and
// level, in order, from the first sound on.
void expect_parts(const std::vector<float>& out, const FileCase& c) {
  double start = 0;
  for (const Part& part : c.parts) {
    SCOPED_TRACE(::testing::Message() << part.frequency << " Hz");
    for (int channel : {0, 1}) {
      SCOPED_TRACE(channel == 0 ? "left" : "right");
      ToneReading tone = read_tone(out, channel, start + 0.2, 1.0);
      ASSERT_GT(tone.samples, static_cast<size_t>(kRate / 2)) << "too little sound";
      EXPECT_NEAR(tone.frequency, part.frequency, part.frequency * 0.005);
      EXPECT_NEAR(tone.rms, kToneRms * c.level, kToneRms * c.level * 0.1);
    }
    start += part.seconds;
  }
}

using PlayParam = std::tuple<FileCase, tt::Framing>;

class Playing : public AudioTest, public ::testing::WithParamInterface<PlayParam> {};

TEST_P(Playing, EveryPartPlaysItsToneAndTheCallbackGetsTheBytes) {
  const auto& [c, framing] = GetParam();
  const std::string bytes = c.bytes();
  tt::Reply reply = tt::Reply::ok(bytes, "application/octet-stream");
  reply.framing = framing;
  server.set("/stream", reply);
  DownloadLog& log = new_log();
  HSTREAM stream = open(server.url("/stream"), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  // Without a length the buffer may hold less than the file: playing
  // drains it while the rest arrives.
  std::vector<float> out = pull_seconds(total_seconds(c) + 0.5);
  expect_parts(out, c);
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_EQ(log.body_size(), bytes.size());
  EXPECT_TRUE(log.body() == bytes) << "the bytes differ";
  // It ends, and the output is silent after it.
  std::vector<float> after = pull_seconds(0.5);
  EXPECT_EQ(tt::peak(std::span<const float>(after).last(after.size() / 2)), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Playing,
    ::testing::Combine(::testing::ValuesIn(new_format_files()),
                       ::testing::Values(tt::Framing::ContentLength, tt::Framing::Close)),
    [](const ::testing::TestParamInfo<PlayParam>& param) {
      return std::string(std::get<0>(param.param).name) +
             (std::get<1>(param.param) == tt::Framing::ContentLength ? "WithLength"
                                                                      : "UntilClose");
    });

// As an MP3 stream does: the volume scales it, and with BASS_STREAM_AUTOFREE
// it is freed once it has played out.
class AlikeFile : public AudioTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(AlikeFile, VolumeScalesItAndAutoFreeFreesItOncePlayedOut) {
  const FileCase& c = GetParam();
  server.set("/stream", tt::Reply::ok(c.bytes()));
  HSTREAM stream = open(server.url("/stream"), BASS_STREAM_AUTOFREE);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(wait_downloaded(stream));
  ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.5f));
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ToneReading half = read_tone(pull_seconds(1.2), 0, 0.15, 0.8);
  EXPECT_NEAR(half.rms, kToneRms / 2, kToneRms * 0.05);
  EXPECT_NEAR(half.frequency, c.parts[0].frequency, c.parts[0].frequency * 0.005);
  EXPECT_NE(BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END), QW_ERROR)
      << "freed while still playing";
  pull_seconds(total_seconds(c));
  EXPECT_TRUE(eventually([&] {
    return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END) == QW_ERROR &&
           BASS_ErrorGetCode() == BASS_ERROR_HANDLE;
  }, 5s)) << "never freed";
}

INSTANTIATE_TEST_SUITE_P(Formats, AlikeFile,
                         ::testing::ValuesIn(pick({"Aac", "Vorbis", "Opus"})), case_name);

// An MP3 fixture of about this bitrate (within a tenth), or null.
const char* mp3_of_about(int kbps) {
  for (auto [fixture, mp3_kbps] : {std::pair{kTone500Mono8k, 16}, std::pair{kLive880, 64},
                                   std::pair{kTone440, 128}}) {
    if (std::abs(kbps - mp3_kbps) * 10 <= mp3_kbps) return fixture;
  }
  return nullptr;
}

// A live stream of each format: its buffer is sized from the bitrate the
// framer gives, as an MP3 stream's of about that bitrate is (where there is
// an MP3 fixture of about that bitrate); it fills while
// nothing plays, and then the download waits; playing drains it; freeing
// it is prompt and ends its callbacks. An Ogg file served in a loop is a
// chain whose links share one serial number.
class AlikeLive : public AudioTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  HSTREAM open_live(const std::string& path, const std::string& bytes, DownloadLog* log) {
    tt::Reply reply = tt::Reply::ok(bytes);
    reply.loop = true;  // as fast as the connection takes it
    server.set(path, reply);
    return open(server.url(path), 0, log);
  }
};

TEST_P(AlikeLive, BufferFromTheBitrateFillsThenWaitsAndFreeIsPrompt) {
  const FileCase& c = GetParam();
  double like = 0;
  if (const char* mp3_fixture = mp3_of_about(c.bitrate_kbps)) {
    HSTREAM mp3 = open_live("/mp3", tt::read_fixture(mp3_fixture), nullptr);
    ASSERT_NE(mp3, 0u) << "error " << BASS_ErrorGetCode();
    like = static_cast<double>(BASS_StreamGetFilePosition(mp3, BASS_FILEPOS_END));
    ASSERT_TRUE(BASS_StreamFree(mp3));
  }

  DownloadLog& log = new_log();
  HSTREAM stream = open_live("/live", c.bytes(), &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  QWORD capacity = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
  ASSERT_NE(capacity, QW_ERROR);
  if (like > 0) {
    EXPECT_NEAR(static_cast<double>(capacity), like, like * 0.1);
  }
  // Full, less what the decode thread has taken to decode ahead: the
  // buffer is refilled by quarters.
  ASSERT_TRUE(eventually([&] {
    return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) >= capacity * 3 / 4;
  }));
  ASSERT_TRUE(server_stops_sending(500ms));

  // Playing makes room, and the download goes on (from what the socket
  // buffers hold, so the server need not send more yet).
  const size_t received = log.body_size();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ToneReading tone = read_tone(pull_seconds(1.0), 0, 0.15, 0.5);
  EXPECT_NEAR(tone.frequency, c.parts[0].frequency, c.parts[0].frequency * 0.005);
  EXPECT_NEAR(tone.rms, kToneRms, kToneRms * 0.1);
  // The download goes on once a network read's worth has room: at a low
  // bitrate that takes several seconds of playing.
  EXPECT_TRUE(eventually(
      [&] {
        pull_seconds(1.0);
        return log.body_size() > received;
      },
      25s, 20ms))
      << "playing made no room";
  // It still sounds after many laps (for Ogg, links of a chain).
  EXPECT_GT(tt::rms(tt::channel_of(pull_seconds(1.0), 2, 0)), kToneRms / 2);

  auto start = Clock::now();
  EXPECT_TRUE(BASS_StreamFree(stream));
  EXPECT_LT(Clock::now() - start, kPrompt);
  log.closed();
  EXPECT_TRUE(server.wait_until_idle(2s)) << "the connection stayed open";
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, AlikeLive,
                         ::testing::ValuesIn(pick({"Aac", "AacMono48k", "AacImplicitSbr",
                                                   "Vorbis", "Opus"})),
                         case_name);

using FormatMix = AudioTest;

TEST_F(FormatMix, StreamsOfEveryFormatMixAndLibraryFreeEndsThemAll) {
  struct Source {
    const char* fixture;
    double frequency;
  };
  const Source sources[] = {{kTone440, 440}, {kAac, 550}, {kAacMono48k, 770},
                            {kVorbis, 600}, {kOpus, 700}};
  std::vector<DownloadLog*> logs;
  std::vector<HSTREAM> streams;
  for (const Source& source : sources) {
    tt::Reply reply = tt::Reply::ok(tt::read_fixture(source.fixture));
    reply.loop = true;
    std::string path = std::string("/") + source.fixture;
    server.set(path, reply);
    DownloadLog& log = new_log();
    HSTREAM stream = open(server.url(path), 0, &log);
    ASSERT_NE(stream, 0u) << source.fixture << ": error " << BASS_ErrorGetCode();
    // Five tones at 0.1 add up to no more than full scale.
    ASSERT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.2f));
    logs.push_back(&log);
    streams.push_back(stream);
  }
  for (HSTREAM stream : streams) ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> out = pull_seconds(1.2);
  const double expected = 0.1 * 0.1 / 4;  // a*a/4 from the Goertzel filter
  for (int channel : {0, 1}) {
    SCOPED_TRACE(channel == 0 ? "left" : "right");
    std::vector<float> mono = tt::channel_of(out, 2, channel);
    // A fifth of a second: narrow enough a filter to tell the tones apart,
    // short enough that a codec's slight pitch error costs no level.
    auto steady = tt::steady_part(mono, kRate / 3, kRate / 5, 0.005f);
    ASSERT_EQ(steady.size(), static_cast<size_t>(kRate / 5));
    for (const Source& source : sources) {
      EXPECT_NEAR(tt::goertzel_power(steady, kRate, source.frequency), expected,
                  expected * 0.25) << source.frequency << " Hz";
    }
    EXPECT_LT(tt::goertzel_power(steady, kRate, 1000), expected * 0.02);
  }

  auto start = Clock::now();
  ASSERT_TRUE(BASS_Free());
  EXPECT_LT(Clock::now() - start, kPrompt);
  for (DownloadLog* log : logs) log->closed();
  EXPECT_FALSE(capture->is_open());
  EXPECT_TRUE(server.wait_until_idle(2s));
  wait_until_downloads_ended();
  for (DownloadLog* log : logs) EXPECT_EQ(log->calls_after_close(), 0);
}

// Bytes that are not audio the library plays, or whose headers are cut off
// or broken, do not open, whatever sync words they happen to hold.
struct NotAudioCase {
  const char* name;
  std::function<std::string()> bytes;
};

void PrintTo(const NotAudioCase& c, std::ostream* out) { *out << c.name; }

// Noise with this pattern copied in every `every` bytes.
std::string noise_with(const std::string& pattern, size_t every) {
  std::string out = tt::random_bytes(64 * 1024, 7);
  for (size_t at = 100; at + pattern.size() < out.size(); at += every) {
    out.replace(at, pattern.size(), pattern);
  }
  return out;
}

const NotAudioCase kNotAudio[] = {
    {"RandomBytes", [] { return tt::random_bytes(64 * 1024, 1); }},
    {"AdtsHeadersInNoise",
     [] { return noise_with(tt::read_fixture(kAac).substr(0, 7), 600); }},
    {"OggPageHeadersInNoise",
     [] { return noise_with(tt::read_fixture(kVorbis).substr(0, 40), 600); }},
    {"AdtsCutInItsSecondHeader",
     [] {
       std::string file = tt::read_fixture(kAac);
       auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
       size_t first = (static_cast<size_t>(bytes[3] & 3) << 11) |
                      (static_cast<size_t>(bytes[4]) << 3) | (bytes[5] >> 5);
       return file.substr(0, first + 4);
     }},
    // Frames of several raw data blocks with a CRC (a table of block
    // positions, a check word after each block), which faad cannot read.
    {"AdtsBlocksWithCrc",
     [] {
       std::string file = tt::read_fixture(kAacTwoBlocks);
       auto* bytes = reinterpret_cast<unsigned char*>(file.data());
       for (size_t at = 0; at + 7 <= file.size();) {
         bytes[at + 1] &= 0xFE;  // protection_absent 0
         at += (static_cast<size_t>(bytes[at + 3] & 3) << 11) |
               (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
       }
       return file;
     }},
    {"VorbisCutInItsCodebooks",
     [] {
       std::string file = tt::read_fixture(kVorbis);
       return file.substr(0, tt::ogg_page_at(file, 0).value().end() + 1000);
     }},
    {"OpusCutInItsHead", [] { return tt::read_fixture(kOpus).substr(0, 40); }},
    {"OggWithoutItsHeaders",
     [] {
       std::string file = tt::read_fixture(kVorbis);
       size_t second = tt::ogg_page_at(file, 0).value().end();
       return file.substr(tt::ogg_page_at(file, second).value().end());
     }},
    {"VorbisWithBrokenCodebooks",
     [] {
       std::vector<std::string> packets = ogg_packets(tt::read_fixture(kVorbis));
       packets[2].resize(40);
       return ogg_pages(99, packets);
     }},
    {"FlacInOgg",
     [] {
       std::string head("\x7F" "FLAC\x01\x00\x00\x01" "fLaC", 13);
       head += tt::random_bytes(38, 3);
       return ogg_pages(5, {head, tt::random_bytes(40, 4), tt::random_bytes(2000, 5)});
     }},
};

class NotAudio : public AudioTest, public ::testing::WithParamInterface<NotAudioCase> {};

TEST_P(NotAudio, GivesFormatAndLeavesNothingBehind) {
  server.set("/x", tt::Reply::ok(GetParam().bytes()));
  DownloadLog& log = new_log();
  auto start = Clock::now();
  int error = -1;
  EXPECT_EQ(open(server.url("/x"), 0, &log, &error), 0u);
  EXPECT_EQ(error, BASS_ERROR_FORMAT);
  EXPECT_LT(Clock::now() - start, 5s);
  log.closed();
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, NotAudio, ::testing::ValuesIn(kNotAudio),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
