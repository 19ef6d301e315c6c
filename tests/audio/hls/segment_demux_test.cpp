// SPDX-License-Identifier: GPL-3.0-or-later
// The segment demuxers: the audio of MPEG-TS and packed-audio segments as
// whole frames of one elementary stream, however the bytes arrive.
#include <gtest/gtest.h>

#include "bass.h"
#include "hls_station.h"
#include "input/hls/fmp4_demux.h"
#include "input/hls/packed_audio.h"
#include "tolvera/testing/paths.h"
#include "input/hls/segment_demux.h"
#include "input/hls/ts_demux.h"

namespace tolvera::audio {
namespace {

using audio_tests::hls_segment;

std::string demux(const std::string& segment, size_t piece = SIZE_MAX,
                  const Fmp4Track* track = nullptr) {
  std::unique_ptr<SegmentDemux> demuxer = make_segment_demux(segment_format_of(segment), track);
  if (!demuxer) return "(no demuxer)";
  std::string out;
  for (size_t at = 0; at < segment.size(); at += piece) {
    const std::string part = segment.substr(at, piece);
    demuxer->push(reinterpret_cast<const unsigned char*>(part.data()), part.size(), &out);
  }
  demuxer->finish(&out);
  return out;
}

// The number of ADTS frames that tile data exactly, or 0 when they do not.
size_t adts_frames(const std::string& data) {
  size_t frames = 0;
  for (size_t at = 0; at < data.size(); ++frames) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(data[at + i]); };
    if (at + 7 > data.size() || byte(0) != 0xFF || (byte(1) & 0xF6) != 0xF0) return 0;
    at += ((byte(3) & 3) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    if (at > data.size()) return 0;
  }
  return frames;
}

TEST(TsDemux, AacSegmentsGiveWholeAdtsFramesHoweverTheyArrive) {
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    const std::string segment = hls_segment(audio_tests::kTsAac44k1, index);
    const std::string whole = demux(segment);
    EXPECT_GE(adts_frames(whole), 40u) << "not a second of whole ADTS frames";
    for (size_t piece : {1, 7, 188, 1000}) {
      EXPECT_TRUE(demux(segment, piece) == whole) << "in pieces of " << piece;
    }
  }
}

TEST(TsDemux, Mp3SegmentsGiveMpegFrames) {
  TsDemux demuxer;
  const std::string segment = hls_segment(audio_tests::kTsMp3, 0);
  std::string out;
  demuxer.push(reinterpret_cast<const unsigned char*>(segment.data()), segment.size(), &out);
  EXPECT_EQ(demuxer.audio_stream_type(), 0x03);
  ASSERT_GT(out.size(), 4000u);
  EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(out[1]) & 0xE0, 0xE0);
}

// Bytes between packets (a broken server, a cut) cost the packets they
// touch, not the segment: the demuxer finds the next sync byte.
TEST(TsDemux, FindsThePacketsAgainAfterJunk) {
  std::string segment = hls_segment(audio_tests::kTsAac44k1, 0);
  const std::string clean = demux(segment);
  segment.insert(kTsPacketBytes * 20, "\x01\x02\x03");
  std::unique_ptr<SegmentDemux> demuxer = make_segment_demux(SegmentFormat::MpegTs);
  std::string out;
  demuxer->push(reinterpret_cast<const unsigned char*>(segment.data()), segment.size(), &out);
  EXPECT_GT(out.size(), clean.size() * 9 / 10);
  EXPECT_LE(out.size(), clean.size());
}

TEST(TsDemux, NothingWithoutItsTables) {
  std::string segment = hls_segment(audio_tests::kTsAac44k1, 0);
  // The first packets carry the PAT and the PMT; without them no PID is
  // known to be audio.
  segment.erase(0, 2 * kTsPacketBytes);
  EXPECT_EQ(demux(segment), "");
}

std::string id3_tag(size_t body) {
  std::string tag = "ID3\x04";
  tag += std::string(2, '\0');
  tag += static_cast<char>((body >> 21) & 0x7F);
  tag += static_cast<char>((body >> 14) & 0x7F);
  tag += static_cast<char>((body >> 7) & 0x7F);
  tag += static_cast<char>(body & 0x7F);
  return tag + std::string(body, 'T');
}

TEST(PackedAudio, LeadingTagsAreDroppedAndTheFramesKept) {
  const std::string frames = audio_tests::without_id3(hls_segment(audio_tests::kPackedAac, 0));
  ASSERT_GT(adts_frames(frames), 40u);
  struct Case {
    const char* name;
    std::string segment;
  };
  const Case cases[] = {
      {"timestamp tag", hls_segment(audio_tests::kPackedAac, 0)},
      {"two tags", id3_tag(300) + id3_tag(20000) + frames},
      {"no tag", frames},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{9}, SIZE_MAX}) {
      EXPECT_TRUE(demux(c.segment, piece) == frames) << c.name << ", pieces of " << piece;
    }
  }
}

std::string fmp4_init() { return testing::read_fixture("hls/fmp4_aac_44k1/init.mp4"); }

TEST(Fmp4Init, GivesTheAudioTrackAndItsAdtsConfiguration) {
  std::optional<Fmp4Track> track = parse_fmp4_init(fmp4_init());
  ASSERT_TRUE(track.has_value());
  EXPECT_EQ(track->coding, Fmp4Track::Coding::Aac);
  EXPECT_EQ(track->track_id, 1u);
  EXPECT_EQ(track->profile, 1);          // AAC LC
  EXPECT_EQ(track->frequency_index, 4);  // 44.1 kHz
  EXPECT_EQ(track->channels, 2);
  // Cut anywhere, the section gives no track rather than a wrong one.
  const std::string init = fmp4_init();
  for (size_t cut = 0; cut < init.size(); cut += 37) {
    std::optional<Fmp4Track> partial = parse_fmp4_init(init.substr(0, cut));
    if (partial) {
      EXPECT_EQ(partial->frequency_index, 4);
    }
  }
  EXPECT_FALSE(parse_fmp4_init(hls_segment(audio_tests::kFmp4Aac, 0)).has_value());
}

TEST(Fmp4Demux, SamplesBecomeWholeAdtsFramesHoweverTheyArrive) {
  const Fmp4Track track = *parse_fmp4_init(fmp4_init());
  for (int index = 0; index < 3; ++index) {
    SCOPED_TRACE(index);
    const std::string segment = hls_segment(audio_tests::kFmp4Aac, index);
    ASSERT_EQ(segment_format_of(segment), SegmentFormat::Fmp4);
    const std::string whole = demux(segment, SIZE_MAX, &track);
    EXPECT_GE(adts_frames(whole), 40u) << "not a second of whole ADTS frames";
    for (size_t piece : {1, 8, 1000}) {
      EXPECT_TRUE(demux(segment, piece, &track) == whole) << "in pieces of " << piece;
    }
  }
  // Without the initialisation section there is no track to read.
  EXPECT_EQ(make_segment_demux(SegmentFormat::Fmp4, nullptr), nullptr);
}

TEST(SegmentFormat, ToldByTheFirstBytes) {
  const std::string ts = hls_segment(audio_tests::kTsAac44k1, 0);
  EXPECT_EQ(segment_format_of(ts), SegmentFormat::MpegTs);
  EXPECT_EQ(segment_format_of(ts.substr(0, 100)), SegmentFormat::MpegTs);
  EXPECT_EQ(segment_format_of(hls_segment(audio_tests::kPackedAac, 0)),
            SegmentFormat::PackedAudio);
  EXPECT_EQ(segment_format_of("\xFF\xF1\x50\x80"), SegmentFormat::PackedAudio);
  EXPECT_EQ(segment_format_of("\xFF\xFB\x90\x64"), SegmentFormat::PackedAudio);
  // A 0x47 that is not followed by another packet's: an MP4 box, say.
  std::string not_ts(400, '\0');
  not_ts[0] = 0x47;
  EXPECT_EQ(segment_format_of(not_ts), SegmentFormat::Unknown);
  EXPECT_EQ(segment_format_of(std::string("\0\0\0\x18" "ftypiso6", 12)), SegmentFormat::Fmp4);
  EXPECT_EQ(segment_format_of(std::string("\0\0\0\x18" "wide", 8)), SegmentFormat::Unknown);
  EXPECT_EQ(segment_format_of("<html>"), SegmentFormat::Unknown);
}

}  // namespace
}  // namespace tolvera::audio

namespace tolvera::audio {
namespace {

// Each format's title, however the segment's bytes arrive: found once, at
// the segment's first audio byte, and none of its tag in the audio.
class SegmentTitles : public ::testing::TestWithParam<const char*> {};

TEST_P(SegmentTitles, FoundOnceAtTheAudioAndLeftOutOfIt) {
  const std::string set = GetParam();
  const std::string plain = hls_segment(set, 0);
  const std::string tag = audio_tests::id3_text_tag({{"TIT2", "\x03Song"}, {"TPE1", "\x03" "Band"}});
  const std::string tagged = audio_tests::with_id3(set, plain, tag);
  std::optional<Fmp4Track> track;
  if (set == audio_tests::kFmp4Aac) {
    track = parse_fmp4_init(testing::read_fixture("hls/" + set + "/init.mp4"));
    ASSERT_TRUE(track);
  }
  const std::string audio = demux(plain, SIZE_MAX, track ? &*track : nullptr);
  for (size_t piece : {size_t{1}, size_t{100}, SIZE_MAX}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    std::unique_ptr<SegmentDemux> demuxer =
        make_segment_demux(segment_format_of(tagged), track ? &*track : nullptr);
    ASSERT_TRUE(demuxer);
    std::string out;
    for (size_t at = 0; at < tagged.size(); at += piece) {
      const std::string part = tagged.substr(at, piece);
      demuxer->push(reinterpret_cast<const unsigned char*>(part.data()), part.size(), &out);
    }
    demuxer->finish(&out);
    EXPECT_TRUE(out == audio) << "the tag changed the audio";
    const std::vector<SegmentDemux::Title> titles = demuxer->take_titles();
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].elementary_offset, 0u);
    EXPECT_EQ(titles[0].text, (Id3Title{"Song", "Band"}));
    EXPECT_TRUE(demuxer->take_titles().empty()) << "handed out twice";
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SegmentTitles,
                         ::testing::Values(audio_tests::kPackedAac, audio_tests::kTsAac44k1,
                                           audio_tests::kFmp4Aac));

// A title in the middle of an MPEG-TS segment belongs to the audio after
// it: its offset is what the segment's audio came to before it.
TEST(SegmentTitles, TimedMetadataMidSegmentIsKeyedToTheAudioAfterIt) {
  const std::string plain = hls_segment(audio_tests::kTsAac44k1, 0);
  const std::string tag = audio_tests::id3_text_tag({{"TIT2", "\x03Later"}});
  // The tables and the metadata packet at the front, then the segment again
  // whole: the title comes between the two copies' audio.
  const std::string first = audio_tests::with_id3(audio_tests::kTsAac44k1, plain, "");
  const std::string tagged = audio_tests::with_id3(audio_tests::kTsAac44k1, plain, tag);
  const std::string audio_before = demux(first);
  std::unique_ptr<SegmentDemux> demuxer = make_segment_demux(SegmentFormat::MpegTs);
  std::string out;
  for (const std::string* part : {&first, &tagged}) {
    demuxer->push(reinterpret_cast<const unsigned char*>(part->data()), part->size(), &out);
  }
  demuxer->finish(&out);
  const std::vector<SegmentDemux::Title> titles = demuxer->take_titles();
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].text.title, "Later");
  EXPECT_EQ(titles[0].elementary_offset, audio_before.size())
      << "keyed to the segment's start, not to where the title came";
}

}  // namespace
}  // namespace tolvera::audio
