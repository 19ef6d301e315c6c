// SPDX-License-Identifier: GPL-3.0-or-later
// HLS stations through the library: finished and live playlists of MPEG-TS
// and packed-audio segments, variants, discontinuities, holes, expired
// segments, the refusals, and freeing in every phase.
//
// Longer than most files: every case shares the one HLS station fixture and
// its server, and the cases are tables; a file per kind would repeat the
// fixture.
#include <algorithm>

#include "../audio_test.h"
#include "hls_station.h"
#include "input/hls/segment_demux.h"
#include "tolvera/testing/bounded_call.h"

namespace tolvera::audio_tests {
namespace {

constexpr double kAmplitude = 0.5;
constexpr double kToneRms = kAmplitude / 1.41421356;

class Hls : public AudioTest {
 protected:
  // A finished playlist of the set's first three segments at path.
  HlsStation& finished_station(const std::string& set, const std::string& path = "/vod/index.m3u8") {
    HlsStation& station = new_station(path);
    for (int index = 0; index < 3; ++index) station.append({set, index});
    station.finish();
    return station;
  }
  HlsStation& new_station(const std::string& path) {
    stations_.push_back(std::make_unique<HlsStation>(server, path));
    return *stations_.back();
  }

 private:
  std::vector<std::unique_ptr<HlsStation>> stations_;
};

QWORD connected(HSTREAM stream) {
  return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED);
}

// Each set plays at its pitch, and a finished playlist ends as a file does:
// the callback gets the segments' audio and its end call, CONNECTED drops
// to 0 after the last segment, and the stream plays out.
struct ToneSet {
  const char* set;
  double frequency;
};

class HlsTone : public Hls, public ::testing::WithParamInterface<ToneSet> {};

TEST_P(HlsTone, FinishedPlaylistPlaysItsSegmentsAndEnds) {
  HlsStation& station = finished_station(GetParam().set);
  DownloadLog& log = new_log();
  int error = -1;
  HSTREAM stream = open(station.url(), BASS_STREAM_STATUS, &log, &error);
  ASSERT_NE(stream, 0u) << "error " << error;
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_EQ(log.header_calls(), 1);
  EXPECT_TRUE(log.headers_came_first());
  EXPECT_TRUE(log.ended_last());
  EXPECT_TRUE(eventually([&] { return connected(stream) == 0; }, 5s));
  for (uint64_t sequence = 0; sequence < 3; ++sequence) {
    EXPECT_EQ(station.requests_for(sequence), 1u) << "segment " << sequence;
  }
  size_t init_requests = 0;
  for (const tt::RecordedRequest& request : server.requests()) {
    if (request.target.find("/init-") != std::string::npos) ++init_requests;
  }
  EXPECT_EQ(init_requests, std::string(GetParam().set) == kFmp4Aac ? 1u : 0u)
      << "the initialisation section is fetched once";
  if (std::string(GetParam().set) == kPackedAac) {
    EXPECT_TRUE(log.body() == station.elementary_from(0))
        << "the recording is not the segments' audio: " << log.body_size() << " bytes";
  } else {
    // Out of TS packets or MP4 boxes: frames only, starting with a sync word.
    ASSERT_GT(log.body_size(), 1000u);
    EXPECT_EQ(static_cast<unsigned char>(log.body()[0]), 0xFF);
    EXPECT_EQ(log.body().find("\x47\x40\x00", 0, 3), std::string::npos);
    EXPECT_EQ(log.body().find("moof"), std::string::npos);
  }
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  std::vector<float> out = pull_seconds(2.0);
  ToneReading tone = read_tone(out, 0, 0.2, 1.5);
  EXPECT_NEAR(tone.frequency, GetParam().frequency, GetParam().frequency * 0.005);
  EXPECT_NEAR(tone.rms, kToneRms, kToneRms * 0.15);
  pull_seconds(1.5);
  EXPECT_TRUE(wait_until_ended(stream, 5s));
}

INSTANTIATE_TEST_SUITE_P(Sets, HlsTone,
                         ::testing::Values(ToneSet{kTsAac44k1, 440}, ToneSet{kTsMp3, 550},
                                           ToneSet{kPackedAac, 880}, ToneSet{kFmp4Aac, 770}),
                         [](const auto& p) { return std::string(p.param.set); });


// An HLS playlist is not held to the 64 KiB of a station list: a long
// finished one (an hour of segments, say) plays.
TEST_F(Hls, PlaylistLongerThanAStationListPlays) {
  HlsStation& station = new_station("/vod/index.m3u8");
  std::string padding;
  while (padding.size() <= 100 * 1024) padding += "#EXT-X-PROGRAM-DATE-TIME:2026-01-01T00:00:00Z\n";
  station.set_header_lines(padding);
  for (int index = 0; index < 3; ++index) station.append({kTsAac44k1, index});
  station.finish();
  int error = -1;
  HSTREAM stream = open(station.url(), 0, nullptr, &error);
  EXPECT_NE(stream, 0u) << "error " << error;
}

// An ad break: after EXT-X-DISCONTINUITY the rate and channels change, and
// the stream goes on at the new ones. MPEG audio files are packed-audio
// segments as they are.
struct DiscontinuityCase {
  const char* name;
  std::function<std::string(tt::LoopbackServer&, HlsStation&)> setup;
  double before;
  double after;
  double first_seconds;  // how long the first part plays
};

class HlsDiscontinuity : public Hls, public ::testing::WithParamInterface<DiscontinuityCase> {};

TEST_P(HlsDiscontinuity, ChangesRateAndChannels) {
  HlsStation& station = new_station("/vod/index.m3u8");
  HSTREAM stream = open(GetParam().setup(server, station));
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  const double first = GetParam().first_seconds;
  std::vector<float> out = pull_seconds(2 * first);
  EXPECT_NEAR(read_tone(out, 0, 0.3, first - 0.8).frequency, GetParam().before,
              GetParam().before * 0.005);
  ToneReading after = read_tone(out, 0, first + 0.5, first - 1.0);
  EXPECT_NEAR(after.frequency, GetParam().after, GetParam().after * 0.005);
  EXPECT_NEAR(after.rms, kToneRms, kToneRms * 0.15);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, HlsDiscontinuity,
    ::testing::Values(
        DiscontinuityCase{"TsAacStereo44k1ToMono22k05",
                          [](tt::LoopbackServer&, HlsStation& station) {
                            for (int index = 0; index < 3; ++index) {
                              station.append({kTsAac44k1, index});
                            }
                            station.append({kTsAac22k05, 0, false, true});
                            for (int index = 1; index < 3; ++index) {
                              station.append({kTsAac22k05, index});
                            }
                            station.finish();
                            return station.url();
                          },
                          440, 660, 3.0},
        DiscontinuityCase{"Mp3At44k1To48k",
                          [](tt::LoopbackServer& server, HlsStation&) {
                            server.set("/a.mp3", tt::Reply::ok(tt::read_fixture(kTone440)));
                            server.set("/b.mp3", tt::Reply::ok(tt::read_fixture(kTone660At48k)));
                            server.set("/mp3.m3u8",
                                       tt::Reply::ok("#EXTM3U\n#EXT-X-TARGETDURATION:3\n"
                                                     "#EXTINF:3,\na.mp3\n#EXT-X-DISCONTINUITY\n"
                                                     "#EXTINF:3,\nb.mp3\n#EXT-X-ENDLIST\n"));
                            return server.url("/mp3.m3u8");
                          },
                          440, 660, 3.0}),
    [](const auto& p) { return std::string(p.param.name); });

// MPEG-TS segments may leave their PAT and PMT to an EXT-X-MAP section.
TEST_F(Hls, TsTablesFromTheInitialisationSection) {
  constexpr size_t kTables = 2 * 188;  // ffmpeg's first two packets
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"tables.ts\"\n";
  for (int index = 0; index < 3; ++index) {
    const std::string segment = hls_segment(kTsAac44k1, index);
    if (index == 0) server.set("/tables.ts", tt::Reply::ok(segment.substr(0, kTables)));
    server.set("/bare" + std::to_string(index) + ".ts", tt::Reply::ok(segment.substr(kTables)));
    playlist += "#EXTINF:1,\nbare" + std::to_string(index) + ".ts\n";
  }
  server.set("/tables.m3u8", tt::Reply::ok(playlist + "#EXT-X-ENDLIST\n"));
  HSTREAM stream = open(server.url("/tables.m3u8"));
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_NEAR(read_tone(pull_seconds(2.0), 0, 0.2, 1.5).frequency, 440, 2.2);
}

// Over HTTPS the HLS input's own requests keep the library's TLS settings
// (the test CA trusted): a variant on a server the CA did not sign is
// refused, whatever the master playlist's server.
TEST_F(Hls, HttpsVariantPlaysAndAnUntrustedOneIsRefused) {
  tt::LoopbackServer master_server(tt::server_identity());
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "self-signed");
    tt::LoopbackServer secure(trusted ? tt::server_identity() : tt::self_signed_identity());
    HlsStation station(secure, "/vod/index.m3u8");
    for (int index = 0; index < 3; ++index) station.append({kTsAac44k1, index});
    station.finish();
    master_server.set("/master.m3u8",
                      tt::Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + station.url() +
                                    "\n"));
    int error = -1;
    HSTREAM stream = open(master_server.url("/master.m3u8"), 0, nullptr, &error);
    if (trusted) {
      EXPECT_NE(stream, 0u) << "error " << error;
      EXPECT_EQ(station.requests_for(0), 1u);
    } else {
      EXPECT_EQ(stream, 0u);
      EXPECT_EQ(error, BASS_ERROR_TLS);
      EXPECT_EQ(station.requests_for(0), 0u);
    }
    BASS_StreamFree(stream);
  }
}

// A segment that is not there is asked for once more, then skipped: the
// recording goes on with the next one.
TEST_F(Hls, MissingSegmentIsRetriedOnceThenSkipped) {
  HlsStation& station = new_station("/vod/index.m3u8");
  station.append({kPackedAac, 0});
  station.append({kPackedAac, 1, true});
  station.append({kPackedAac, 2});
  station.finish();
  DownloadLog& log = new_log();
  HSTREAM stream = open(station.url(), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_EQ(station.requests_for(1), 2u);
  EXPECT_TRUE(log.body() == station.elementary_from(0))
      << "the recording is not the two segments that are there: " << log.body_size();
}

// The variant chosen is the best one whose codecs are all decoded; when its
// playlist fails, the next one plays.
// What goes wrong with the best variant.
enum class BestVariantFault { None, Playlist, EverySegment };

struct VariantCase {
  const char* name;
  BestVariantFault fault;
  const char* plays;  // which station's segments are fetched
};

class HlsVariant : public Hls, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(HlsVariant, BestPlayableVariantOpens) {
  HlsStation& video = finished_station(kTsAac44k1, "/video/index.m3u8");
  HlsStation& best = finished_station(kTsMp3, "/best/index.m3u8");
  HlsStation& plain = finished_station(kPackedAac, "/plain/index.m3u8");
  if (GetParam().fault == BestVariantFault::Playlist) {
    server.set("/best/index.m3u8", tt::Reply::status_only("HTTP/1.1 404 Not Found"));
  } else if (GetParam().fault == BestVariantFault::EverySegment) {
    for (uint64_t sequence = 0; sequence < 3; ++sequence) {
      server.set(best.segment_path(sequence), tt::Reply::status_only("HTTP/1.1 404 Not Found"));
    }
  }
  server.set("/master.m3u8",
             tt::Reply::ok("#EXTM3U\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=64000\nplain/index.m3u8\n"
                           "#EXT-X-STREAM-INF:BANDWIDTH=256000,CODECS=\"avc1.42e00a,mp4a.40.2\","
                           "RESOLUTION=320x240\nvideo/index.m3u8\n"
                           "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.34\",BANDWIDTH=128000\n"
                           "best/index.m3u8\n",
                           "application/vnd.apple.mpegurl"));
  HSTREAM stream = open(server.url("/master.m3u8"));
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  const std::string plays = GetParam().plays;
  EXPECT_EQ(video.requests_for(0), 0u);
  const size_t best_requests = GetParam().fault == BestVariantFault::EverySegment ? 2u  // retried
                               : plays == "best"                                  ? 1u
                                                                                  : 0u;
  EXPECT_EQ(best.requests_for(0), best_requests);
  EXPECT_EQ(plain.requests_for(0), plays == "plain" ? 1u : 0u);
  if (plays == "plain") {
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    EXPECT_NEAR(read_tone(pull_seconds(2.0), 0, 0.2, 1.5).frequency, 880, 4.4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Variants, HlsVariant,
    ::testing::Values(
        VariantCase{"HighestBandwidthOfDecodedCodecs", BestVariantFault::None, "best"},
        VariantCase{"NextWhenTheBestFails", BestVariantFault::Playlist, "plain"},
        VariantCase{"NextWhenNoneOfTheBestsSegmentsPlays", BestVariantFault::EverySegment,
                    "plain"}),
    [](const auto& p) { return std::string(p.param.name); });

// What an HLS address that cannot play fails with, promptly, and without a
// call of the download callback.
struct RefusalCase {
  const char* name;
  std::function<std::string(tt::LoopbackServer&, HlsStation&)> setup;
  int expected;
};

class HlsRefusal : public Hls, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HlsRefusal, OpenFailsWithItsCode) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 20000));
  HlsStation& station = new_station("/vod/index.m3u8");
  const std::string url = GetParam().setup(server, station);
  DownloadLog& log = new_log();
  auto start = Clock::now();
  int error = -1;
  HSTREAM stream = open(url, BASS_STREAM_STATUS, &log, &error);
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, GetParam().expected);
  EXPECT_EQ(log.calls(), 0);
}

std::string playlist(tt::LoopbackServer& server, const std::string& body) {
  server.set("/list.m3u8", tt::Reply::ok(body, "application/vnd.apple.mpegurl"));
  return server.url("/list.m3u8");
}

std::string keyed(HlsStation& station, const std::string& key_line,
                  const char* set = kTsAac44k1) {
  station.set_header_lines(key_line + "\n");
  for (int index = 0; index < 3; ++index) station.append({set, index});
  station.finish();
  return station.url();
}

// A station of the AES-128 set under key_line, its key answered by key.
std::string encrypted(tt::LoopbackServer& server, HlsStation& station, tt::Reply key) {
  server.set("/vod/key.bin", std::move(key));
  return keyed(station,
               std::string("#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",") + kAesIvAttribute,
               kTsAesIv);
}

std::string aes_key() { return tt::read_fixture("hls/aes.key"); }

INSTANTIATE_TEST_SUITE_P(
    Refusals, HlsRefusal,
    ::testing::Values(
        RefusalCase{"EverySegmentMissingGivesItsStatus",
                    [](tt::LoopbackServer&, HlsStation& station) {
                      for (int index = 0; index < 3; ++index) {
                        station.append({kPackedAac, index, true});
                      }
                      station.finish();
                      return station.url();
                    },
                    BASS_ERROR_HTTP},
        RefusalCase{"SampleAes",
                    [](tt::LoopbackServer&, HlsStation& station) {
                      return keyed(station,
                                   "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"key.bin\","
                                   "KEYFORMAT=\"identity\"");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"KeyMissingGivesItsStatus",
                    [](tt::LoopbackServer& server, HlsStation& station) {
                      return encrypted(server, station,
                                       tt::Reply::status_only("HTTP/1.1 404 Not Found"));
                    },
                    BASS_ERROR_HTTP},
        RefusalCase{"KeyLongerThanSixteenBytes",
                    [](tt::LoopbackServer& server, HlsStation& station) {
                      return encrypted(server, station, tt::Reply::ok(aes_key() + "x"));
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"KeyShorterThanSixteenBytes",
                    [](tt::LoopbackServer& server, HlsStation& station) {
                      return encrypted(server, station, tt::Reply::ok(aes_key().substr(1)));
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"Aes128WithoutKeyUri",
                    [](tt::LoopbackServer&, HlsStation& station) {
                      return keyed(station, "#EXT-X-KEY:METHOD=AES-128");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"UnknownKeyMethod",
                    [](tt::LoopbackServer&, HlsStation& station) {
                      return keyed(station, "#EXT-X-KEY:METHOD=AES-256,URI=\"key.bin\"");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"MasterInsideAMaster",
                    [](tt::LoopbackServer& server, HlsStation&) {
                      server.set("/inner.m3u8",
                                 tt::Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n"
                                               "vod/index.m3u8\n"));
                      return playlist(server,
                                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\ninner.m3u8\n");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"NoVariantOfDecodedCodecs",
                    [](tt::LoopbackServer& server, HlsStation& station) {
                      for (int index = 0; index < 3; ++index) station.append({kTsAac44k1, index});
                      station.finish();
                      return playlist(server,
                                      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,"
                                      "CODECS=\"ac-3\"\nvod/index.m3u8\n");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"PlaylistOverOneMebibyte",
                    [](tt::LoopbackServer& server, HlsStation&) {
                      std::string body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
                      while (body.size() <= 1024 * 1024) body += "#EXT-X-PROGRAM-DATE-TIME:x\n";
                      return playlist(server, body + "#EXTINF:1,\nvod/seg0.ts\n#EXT-X-ENDLIST\n");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"SegmentOverSixteenMebibytes",
                    [](tt::LoopbackServer& server, HlsStation&) {
                      std::string big = hls_segment(kTsAac44k1, 0);
                      while (big.size() <= 16 * 1024 * 1024) big += big;
                      server.set("/big.ts", tt::Reply::ok(big, "video/mp2t"));
                      return playlist(server,
                                      "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nbig.ts\n"
                                      "#EXT-X-ENDLIST\n");
                    },
                    BASS_ERROR_FORMAT},
        RefusalCase{"MediaPlaylistWithoutTargetDuration",
                    [](tt::LoopbackServer& server, HlsStation& station) {
                      for (int index = 0; index < 3; ++index) station.append({kTsAac44k1, index});
                      return playlist(server, "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1,\n"
                                              "vod/seg0.ts\n#EXT-X-ENDLIST\n");
                    },
                    BASS_ERROR_FORMAT}),
    [](const auto& p) { return std::string(p.param.name); });

// What the demuxer makes of plain MPEG-TS bytes: what an AES-128 station
// of them must record.
std::string ts_audio(const std::string& segment) {
  std::unique_ptr<audio::SegmentDemux> demux =
      audio::make_segment_demux(audio::SegmentFormat::MpegTs);
  std::string out;
  demux->push(reinterpret_cast<const unsigned char*>(segment.data()), segment.size(), &out);
  demux->finish(&out);
  return out;
}

// AES-128 stations play and record their plain audio, the key fetched once
// for all the segments, with the IV of the key line or of each segment's
// media sequence number, and a segment longer than the input decrypts at a
// time whole.
struct EncryptedCase {
  const char* name;
  std::string playlist;  // at /vod/index.m3u8, the key at /vod/key.bin
  std::vector<std::pair<std::string, std::string>> segments;  // path, fixture
  // The plain segments, in order, whose audio the recording is.
  std::vector<std::string> plain;
};

std::vector<std::string> plain_ts(std::initializer_list<int> indices) {
  std::vector<std::string> out;
  for (int index : indices) out.push_back(hls_segment(kTsAac44k1, index));
  return out;
}

std::string three_segments(const std::string& key_line) {
  std::string out = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n" + key_line + "\n";
  for (int index = 0; index < 3; ++index) out += "#EXTINF:1,\nseg" + std::to_string(index) + ".ts\n";
  return out + "#EXT-X-ENDLIST\n";
}

class HlsEncrypted : public Hls, public ::testing::WithParamInterface<EncryptedCase> {};

TEST_P(HlsEncrypted, PlaysItsPlainAudio) {
  server.set("/vod/key.bin", tt::Reply::ok(aes_key()));
  server.set("/vod/wrong.bin", tt::Reply::ok(std::string(16, 'k')));
  server.set("/vod/index.m3u8", tt::Reply::ok(GetParam().playlist));
  for (const auto& [path, fixture] : GetParam().segments) {
    server.set(path, tt::Reply::ok(tt::read_fixture(fixture), "video/mp2t"));
  }
  DownloadLog& log = new_log();
  int error = -1;
  HSTREAM stream = open(server.url("/vod/index.m3u8"), 0, &log, &error);
  ASSERT_NE(stream, 0u) << "error " << error;
  ASSERT_TRUE(log.wait_for_end(10s));
  std::string expected;
  for (const std::string& segment : GetParam().plain) expected += ts_audio(segment);
  EXPECT_TRUE(log.body() == expected)
      << "the recording is not the plain segments' audio: " << log.body_size() << " bytes";
  size_t key_requests = 0;
  for (const tt::RecordedRequest& request : server.requests()) {
    if (request.target == "/vod/key.bin") ++key_requests;
  }
  EXPECT_EQ(key_requests, 1u);
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_NEAR(read_tone(pull_seconds(2.0), 0, 0.2, 1.5).frequency, 440, 2.2);
}

std::vector<std::pair<std::string, std::string>> encrypted_segments(const std::string& set) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int index = 0; index < 3; ++index) {
    out.emplace_back("/vod/seg" + std::to_string(index) + ".ts",
                     "hls/" + set + "/segment" + std::to_string(index) + ".ts");
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HlsEncrypted,
    ::testing::Values(
        EncryptedCase{"IvAttribute",
                      three_segments(std::string("#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",") +
                                     kAesIvAttribute),
                      encrypted_segments(kTsAesIv), plain_ts({0, 1, 2})},
        EncryptedCase{"IvFromTheMediaSequence",
                      three_segments("#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\""),
                      encrypted_segments(kTsAesSequence), plain_ts({0, 1, 2})},
        EncryptedCase{"LongSegment",
                      std::string("#EXTM3U\n#EXT-X-TARGETDURATION:3\n"
                                  "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\",") +
                          kAesIvAttribute + "\n#EXTINF:3,\nwhole.ts\n#EXT-X-ENDLIST\n",
                      {{"/vod/whole.ts", "hls/ts_aes_iv/whole.ts"}},
                      {hls_segment(kTsAac44k1, 0) + hls_segment(kTsAac44k1, 1) +
                       hls_segment(kTsAac44k1, 2)}},
        // The first segment's key is wrong: it does not decrypt and is
        // skipped, and the next key's segments play.
        EncryptedCase{"WrongKeySkipsItsSegment",
                      std::string("#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
                                  "#EXT-X-KEY:METHOD=AES-128,URI=\"wrong.bin\",") +
                          kAesIvAttribute +
                          "\n#EXTINF:1,\nseg0.ts\n"
                          "#EXT-X-KEY:METHOD=AES-128,URI=\"key.bin\"\n"
                          "#EXTINF:1,\nseg1.ts\n#EXTINF:1,\nseg2.ts\n#EXT-X-ENDLIST\n",
                      {{"/vod/seg0.ts", "hls/ts_aes_iv/segment0.ts"},
                       {"/vod/seg1.ts", "hls/ts_aes_sequence/segment1.ts"},
                       {"/vod/seg2.ts", "hls/ts_aes_sequence/segment2.ts"}},
                      plain_ts({1, 2})}),
    [](const auto& p) { return std::string(p.param.name); });

// A live station, played in real time, whose window moves on by one
// segment each time the client has fetched the newest one.
class HlsLive : public Hls {
 protected:
  tt::CaptureOutput::Options capture_options() const override { return {.speed = 1}; }

  void TearDown() override {
    stop_driving();
    Hls::TearDown();
  }

  HlsStation& live_station(size_t listed, size_t window) {
    HlsStation& station = new_station("/live/index.m3u8");
    station.set_window(window);
    for (size_t index = 0; index < listed; ++index) {
      station.append({kPackedAac, static_cast<int>(index % 3)});
    }
    return station;
  }
  // Appends a segment whenever the newest one has been fetched, until
  // stop_driving() or `until` is listed.
  void drive(HlsStation& station, uint64_t until) {
    driving_ = true;
    driver_ = std::thread([this, &station, until] {
      while (driving_.load() && station.last_sequence() < until) {
        if (station.requests_for(station.last_sequence()) > 0) {
          const uint64_t next = station.last_sequence() + 1;
          station.append({kPackedAac, static_cast<int>(next % 3)});
        } else {
          std::this_thread::sleep_for(20ms);  // polling the server's record
        }
      }
    });
  }
  void stop_driving() {
    driving_ = false;
    if (driver_.joinable()) driver_.join();
  }

 private:
  std::atomic<bool> driving_{false};
  std::thread driver_;
};

// Joined three target durations from the live end, every segment after
// that once and in order, the recording exactly their audio; segments
// that left the window before their turn are skipped.
TEST_F(HlsLive, FollowsTheMediaSequenceOnceEachAndSkipsExpiredSegments) {
  HlsStation& station = live_station(5, 5);  // 0..4 listed: joined at 2
  DownloadLog& log = new_log();
  HSTREAM stream = open(station.url(), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  drive(station, 7);
  ASSERT_TRUE(eventually([&] { return station.requests_for(7) > 0; }, 20s));
  stop_driving();
  EXPECT_NE(connected(stream), 0u);
  EXPECT_EQ(station.requests_for(0) + station.requests_for(1), 0u)
      << "joined too far from the live end";
  const std::string expected = station.elementary_from(2);
  ASSERT_TRUE(log.wait_for_bytes(expected.size(), 10s));
  EXPECT_TRUE(log.body().substr(0, expected.size()) == expected)
      << "the recording is not segments 2 to 7 once each, in order";
  for (uint64_t sequence = 2; sequence <= 7; ++sequence) {
    EXPECT_EQ(station.requests_for(sequence), 1u) << "segment " << sequence;
  }

  // Four segments at once into a window of two: 8 and 9 expire unplayed.
  station.set_window(2);
  for (int more = 0; more < 4; ++more) station.append({kPackedAac, more % 3});
  ASSERT_TRUE(eventually([&] { return station.requests_for(11) > 0; }, 10s));
  EXPECT_EQ(station.requests_for(8) + station.requests_for(9), 0u);
  EXPECT_EQ(station.requests_for(10), 1u);
}

// The player's buffering loop: before playback the buffered share of
// FILEPOS_END passes 10 %, and CONNECTED says the playlist is followed.
TEST_F(HlsLive, BufferingPassesTenPercentBeforePlayback) {
  HlsStation& station = live_station(4, 4);
  HSTREAM stream = open(station.url());
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  EXPECT_TRUE(eventually(
      [&] {
        QWORD end = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
        QWORD buffered = BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER);
        return end != QW_ERROR && end > 0 && buffered * 100 / end > 10;
      },
      10s));
  EXPECT_NE(connected(stream), 0u);
}

// A packager that restarts numbers its segments from 0 again: the station
// is joined anew rather than waited for until its numbers pass the old ones.
TEST_F(HlsLive, PlaylistNumberedAnewIsJoinedAgain) {
  auto numbered = [&](const std::string& name, int first) {
    std::string body = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                       std::to_string(first) + "\n";
    for (int sequence = first; sequence < first + 4; ++sequence) {
      const std::string path = "/" + name + std::to_string(sequence) + ".aac";
      server.set(path, tt::Reply::ok(hls_segment(kPackedAac, sequence % 3)));
      body += "#EXTINF:1,\n" + path.substr(1) + "\n";
    }
    server.set("/restart.m3u8", tt::Reply::ok(body));
  };
  auto requested = [&](const std::string& path) {
    for (const tt::RecordedRequest& request : server.requests()) {
      if (request.target == path) return true;
    }
    return false;
  };
  numbered("old", 100);
  HSTREAM stream = open(server.url("/restart.m3u8"));
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  ASSERT_TRUE(eventually([&] { return requested("/old103.aac"); }, 10s));
  numbered("new", 0);
  EXPECT_TRUE(eventually([&] { return requested("/new3.aac"); }, 10s));
  EXPECT_FALSE(requested("/new0.aac")) << "not joined three target durations from the end";
  EXPECT_TRUE(requested("/new1.aac"));
}

// A reload that fails, and a playlist that stops growing for longer than
// the network timeout, count as a broken connection: CONNECTED is 0 until
// the playlist grows again, and then the station plays on.
TEST_F(HlsLive, BrokenReloadsAreMadeAgainUntilThePlaylistGrows) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  HlsStation& station = live_station(3, 3);
  HSTREAM stream = open(station.url());
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
  EXPECT_NE(connected(stream), 0u);

  server.set("/live/index.m3u8", tt::Reply::status_only("HTTP/1.1 404 Not Found"));
  EXPECT_TRUE(eventually([&] { return connected(stream) == 0; }, 10s))
      << "a failing reload still counts as connected";
  station.append({kPackedAac, 0});  // publishes the playlist again
  EXPECT_TRUE(eventually([&] { return station.requests_for(3) > 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return connected(stream) != 0; }, 10s));

  // Nothing new from now on.
  EXPECT_TRUE(eventually([&] { return connected(stream) == 0; }, 10s))
      << "a playlist that stopped growing still counts as connected";
  station.append({kPackedAac, 1});
  EXPECT_TRUE(eventually([&] { return station.requests_for(4) > 0; }, 10s));
  EXPECT_TRUE(eventually([&] { return connected(stream) != 0; }, 10s));
  EXPECT_EQ(station.requests_for(3), 1u);
}

// BASS_StreamFree ends the station at once while it sleeps until the next
// reload, and while its input waits for room in a full buffer.
struct PlayingPhase {
  const char* name;
  bool playing;
};

class HlsFreePlaying : public HlsLive, public ::testing::WithParamInterface<PlayingPhase> {};

TEST_P(HlsFreePlaying, FreeEndsTheStationAtOnce) {
  HlsStation& station = live_station(GetParam().playing ? 3 : 40, 40);
  // Played from its first segment, far more than the buffer holds.
  if (!GetParam().playing) station.finish();
  DownloadLog& log = new_log();
  HSTREAM stream = open(station.url(), 0, &log);
  ASSERT_NE(stream, 0u) << "error " << BASS_ErrorGetCode();
  if (GetParam().playing) {
    ASSERT_TRUE(BASS_ChannelPlay(stream, FALSE));
    // Every segment fetched: the input sleeps until the next reload.
    ASSERT_TRUE(eventually([&] { return station.requests_for(2) > 0; }, 10s));
  } else {
    // Not played: the buffer fills, and the input waits for room.
    ASSERT_TRUE(eventually(
        [&] {
          return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_BUFFER) ==
                 BASS_StreamGetFilePosition(stream, BASS_FILEPOS_END);
        },
        10s));
  }
  {
    tt::BoundedCall free_call("BASS_StreamFree", [stream] { BASS_StreamFree(stream); });
    EXPECT_TRUE(free_call.wait_for(1s)) << "BASS_StreamFree waited for the station";
  }
  log.closed();
  EXPECT_TRUE(server.wait_until_idle(2s)) << "a connection stayed open";
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Phases, HlsFreePlaying,
                         ::testing::Values(PlayingPhase{"SleepingUntilTheReload", true},
                                           PlayingPhase{"WaitingForRoom", false}),
                         [](const auto& p) { return std::string(p.param.name); });

// BASS_Free aborts the open wherever the HLS input waits: for a variant's
// playlist, a segment's head, a segment's body.
struct OpenPhase {
  const char* name;
  std::function<void(tt::LoopbackServer&)> stall;
  const char* reached;  // the request the open waits on
};

class HlsFreeOpening : public Hls, public ::testing::WithParamInterface<OpenPhase> {};

TEST_P(HlsFreeOpening, FreeAbortsTheOpen) {
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 20000));
  finished_station(kTsAac44k1);
  server.set("/master.m3u8",
             tt::Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nvod/index.m3u8\n"));
  GetParam().stall(server);
  DownloadLog& log = new_log();
  const std::string reached = GetParam().reached;
  expect_free_to_abort_the_open(
      server.url("/master.m3u8"), log,
      [&] {
        return eventually([&] {
          for (const tt::RecordedRequest& request : server.requests()) {
            if (request.target == reached) return true;
          }
          return false;
        }, 5s);
      },
      [&] { server.stop(); });
}

tt::Reply stalled(std::string body, std::optional<uint64_t> after) {
  tt::Reply reply = tt::Reply::ok(std::move(body));
  if (after) {
    reply.stall_after = *after;
  } else {
    reply.stall_before_headers = 60s;
  }
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, HlsFreeOpening,
    ::testing::Values(
        OpenPhase{"VariantPlaylist",
                  [](tt::LoopbackServer& server) {
                    server.set("/vod/index.m3u8",
                               stalled("#EXTM3U\n#EXT-X-TARGETDURATION:1\n", 10));
                  },
                  "/vod/index.m3u8"},
        OpenPhase{"SegmentHead",
                  [](tt::LoopbackServer& server) {
                    server.set("/vod/seg0.ts", stalled(hls_segment(kTsAac44k1, 0), std::nullopt));
                  },
                  "/vod/seg0.ts"},
        OpenPhase{"SegmentBody",
                  [](tt::LoopbackServer& server) {
                    server.set("/vod/seg0.ts", stalled(hls_segment(kTsAac44k1, 0), 1000));
                  },
                  "/vod/seg0.ts"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
