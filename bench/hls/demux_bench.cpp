// SPDX-License-Identifier: GPL-3.0-or-later
// Our segment demuxers beside libavformat, for the two container formats
// of HLS segments: MPEG-TS and fragmented MP4 of AAC, each demuxed from
// memory to ADTS frames.
//   1. CPU per segment: each fixture segment demuxed `runs` times on this
//      thread, by TsDemux/Fmp4Demux and by libavformat reading the same
//      bytes through an AVIOContext over memory (the segment, behind the
//      initialisation section for fMP4), its AAC packets written out as
//      ADTS frames (libavformat's TS packets already are; fMP4 ones get
//      the 7-byte header from the AudioSpecificConfig, as ours do). Both
//      outputs are compared byte for byte.
//   2. Code size: the text (code and read-only data) of our segment
//      formats' objects (TS, fMP4, packed audio, and telling them apart) beside libavformat's shared object, and beside it with the
//      libraries it needs.
// libavformat is linked into this program only; the library and the
// player never use it.
// Usage: demux_bench [runs, default 300]
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "input/hls/fmp4_demux.h"
#include "input/hls/segment_demux.h"
#include "input/hls/ts_demux.h"
#include "tolvera/testing/hls_station.h"
#include "tolvera/testing/paths.h"

namespace {

namespace audio = tolvera::audio;
namespace test = tolvera::testing;

double thread_cpu() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// --- ours --------------------------------------------------------------

std::string ours_ts(const std::string& segment) {
  std::string elementary;
  audio::TsDemux demux;
  demux.push(reinterpret_cast<const unsigned char*>(segment.data()), segment.size(), &elementary);
  demux.finish(&elementary);
  return elementary;
}

std::string ours_fmp4(const audio::Fmp4Track& track, const std::string& segment) {
  std::string elementary;
  audio::Fmp4Demux demux(track);
  demux.push(reinterpret_cast<const unsigned char*>(segment.data()), segment.size(), &elementary);
  demux.finish(&elementary);
  return elementary;
}

// --- libavformat from memory ---------------------------------------------

struct MemoryReader {
  std::string_view data;
  size_t at = 0;
};

int read_memory(void* opaque, uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const size_t left = reader->data.size() - reader->at;
  if (left == 0) return AVERROR_EOF;
  const size_t count = std::min(left, static_cast<size_t>(size));
  std::copy_n(reader->data.data() + reader->at, count, buffer);
  reader->at += count;
  return static_cast<int>(count);
}

int64_t seek_memory(void* opaque, int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const int64_t size = static_cast<int64_t>(reader->data.size());
  if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return size;
  int64_t target = offset;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_CUR: target += static_cast<int64_t>(reader->at); break;
    case SEEK_END: target += size; break;
    default: break;
  }
  if (target < 0 || target > size) return -1;
  reader->at = static_cast<size_t>(target);
  return target;
}

// An ADTS header for a raw AAC frame from the AudioSpecificConfig's first
// two bytes (object type, frequency index, channel configuration).
void append_adts(const uint8_t* config, const uint8_t* frame, size_t size, std::string* out) {
  const unsigned object = config[0] >> 3;
  const unsigned frequency = ((config[0] & 0x07) << 1) | (config[1] >> 7);
  const unsigned channels = (config[1] >> 3) & 0x0F;
  const size_t length = size + 7;
  const std::array<unsigned char, 7> header = {
      0xFF, 0xF1,
      static_cast<unsigned char>(((object - 1) << 6) | (frequency << 2) | (channels >> 2)),
      static_cast<unsigned char>(((channels & 3) << 6) | (length >> 11)),
      static_cast<unsigned char>((length >> 3) & 0xFF),
      static_cast<unsigned char>(((length & 7) << 5) | 0x1F), 0xFC};
  out->append(reinterpret_cast<const char*>(header.data()), header.size());
  out->append(reinterpret_cast<const char*>(frame), size);
}

// The AAC of a whole in-memory file, as ADTS; empty if libavformat fails.
std::string libavformat_adts(std::string_view file, const char* format_name) {
  MemoryReader reader{file};
  constexpr int kBufferBytes = 32 * 1024;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
  AVIOContext* io = avio_alloc_context(buffer, kBufferBytes, 0, &reader, &read_memory, nullptr,
                                       &seek_memory);
  AVFormatContext* context = avformat_alloc_context();
  context->pb = io;
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  std::string out;
  if (avformat_open_input(&context, nullptr, av_find_input_format(format_name), nullptr) == 0) {
    const bool raw = std::string_view(format_name) != "mpegts";
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
      const AVStream* stream = context->streams[packet->stream_index];
      if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (raw && stream->codecpar->extradata_size >= 2) {
          append_adts(stream->codecpar->extradata, packet->data,
                      static_cast<size_t>(packet->size), &out);
        } else if (!raw) {
          out.append(reinterpret_cast<const char*>(packet->data),
                     static_cast<size_t>(packet->size));
        }
      }
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
  } else {
    avformat_free_context(context);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return out;
}

// --- code size -----------------------------------------------------------

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  return out;
}

// The text column of `size` (Berkeley format: code and read-only data).
size_t text_bytes(const std::string& path) {
  std::istringstream lines(command_output("size '" + path + "' 2>/dev/null"));
  std::string header, text;
  std::getline(lines, header);
  lines >> text;
  return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// The shared object this program loaded for `soname`, and every library it
// needs in turn (ldd's list).
std::vector<std::string> loaded_with_dependencies(const std::string& soname, std::string* path) {
  std::istringstream maps(command_output("ldd /proc/" + std::to_string(getpid()) + "/exe"));
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find(soname) == std::string::npos) continue;
    const size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    *path = line.substr(arrow + 3, line.find(" (") - arrow - 3);
  }
  std::vector<std::string> dependencies;
  if (path->empty()) return dependencies;
  std::istringstream needed(command_output("ldd '" + *path + "'"));
  while (std::getline(needed, line)) {
    const size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    dependencies.push_back(line.substr(arrow + 3, line.find(" (") - arrow - 3));
  }
  return dependencies;
}

struct Timing {
  double microseconds_per_segment = 0;
  size_t bytes_out = 0;
};

template <typename Demux>
Timing time_segments(const std::vector<std::string>& segments, int runs, Demux demux,
                     std::string* first_output) {
  size_t bytes = 0;
  *first_output = {};
  for (const std::string& segment : segments) *first_output += demux(segment);
  const double start = thread_cpu();
  for (int run = 0; run < runs; ++run) {
    for (const std::string& segment : segments) bytes += demux(segment).size();
  }
  const double spent = thread_cpu() - start;
  return {spent * 1e6 / (static_cast<double>(runs) * static_cast<double>(segments.size())),
          bytes / static_cast<size_t>(runs)};
}

void print_row(const char* format, const Timing& ours, const Timing& theirs, bool same) {
  std::printf("   %-22s ours %8.1f us/segment   libavformat %8.1f us/segment   (%.1fx; %zu B of ADTS "
              "per pass, outputs %s)\n",
              format, ours.microseconds_per_segment, theirs.microseconds_per_segment,
              ours.microseconds_per_segment > 0
                  ? theirs.microseconds_per_segment / ours.microseconds_per_segment
                  : 0.0,
              ours.bytes_out, same ? "identical" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 300;
  if (runs <= 0) runs = 300;
  av_log_set_level(AV_LOG_QUIET);

  std::vector<std::string> ts, fmp4, fmp4_files;
  for (int index = 0; index < 3; ++index) {
    ts.push_back(test::hls_segment(test::kTsAac44k1, index));
    fmp4.push_back(test::hls_segment(test::kFmp4Aac, index));
  }
  const std::string init = test::read_fixture(std::string("hls/") + test::kFmp4Aac + "/init.mp4");
  const std::optional<audio::Fmp4Track> track = audio::parse_fmp4_init(init);
  if (!track) {
    std::fprintf(stderr, "the fMP4 initialisation section does not parse\n");
    return 1;
  }
  // libavformat reads an fMP4 segment as a file: the initialisation
  // section, then the segment. Ours gets the section once per station, so
  // ours parses it once per segment here too, to be fair.
  std::printf("1. CPU per segment, demuxed from memory to ADTS (%d passes over 3 segments of ~1 s)\n",
              runs);
  std::string ours_out, theirs_out;
  const Timing ours_ts_timing = time_segments(ts, runs, &ours_ts, &ours_out);
  const Timing theirs_ts_timing = time_segments(
      ts, runs, [](const std::string& segment) { return libavformat_adts(segment, "mpegts"); },
      &theirs_out);
  print_row("MPEG-TS (AAC)", ours_ts_timing, theirs_ts_timing, ours_out == theirs_out);
  const Timing ours_fmp4_timing = time_segments(
      fmp4, runs,
      [&](const std::string& segment) {
        return ours_fmp4(*audio::parse_fmp4_init(init), segment);
      },
      &ours_out);
  const Timing theirs_fmp4_timing = time_segments(
      fmp4, runs,
      [&](const std::string& segment) { return libavformat_adts(init + segment, "mp4"); },
      &theirs_out);
  print_row("fMP4 (AAC)", ours_fmp4_timing, theirs_fmp4_timing, ours_out == theirs_out);
  // libavformat kept open across segments, as a demuxer that reads a
  // station's segments as one stream would: its opening cost spread over
  // the three.
  std::string ts_joined, fmp4_joined = init;
  for (int index = 0; index < 3; ++index) {
    ts_joined += ts[static_cast<size_t>(index)];
    fmp4_joined += fmp4[static_cast<size_t>(index)];
  }
  for (const auto& [format, joined, muxer] :
       {std::tuple{"MPEG-TS, one open", &ts_joined, "mpegts"},
        std::tuple{"fMP4, one open", &fmp4_joined, "mp4"}}) {
    Timing joined_timing = time_segments(
        {*joined}, runs, [&](const std::string& file) { return libavformat_adts(file, muxer); },
        &theirs_out);
    joined_timing.microseconds_per_segment /= 3;
    std::printf("   %-22s libavformat %8.1f us/segment over 3 segments read as one stream\n",
                format, joined_timing.microseconds_per_segment);
  }

  std::printf("2. Code size (text: code and read-only data)\n");
  size_t ours_total = 0;
  std::ifstream objects(TOLVERA_LIBRARY_OBJECTS);
  std::string object;
  while (std::getline(objects, object)) {
    const std::string name = object.substr(object.rfind('/') + 1);
    if (object.find("/input/hls/") == std::string::npos ||
        !(name.rfind("ts_demux.", 0) == 0 || name.rfind("fmp4_demux.", 0) == 0 ||
          name.rfind("packed_audio.", 0) == 0 || name.rfind("segment_demux.", 0) == 0)) {
      continue;
    }
    const size_t bytes = text_bytes(object);
    ours_total += bytes;
    std::printf("   ours %-33s %9zu B\n", name.c_str(), bytes);
  }
  std::printf("   ours, all segment formats:            %9zu B\n", ours_total);
  std::string libavformat;
  const std::vector<std::string> dependencies =
      loaded_with_dependencies("libavformat.so", &libavformat);
  const size_t libavformat_bytes = text_bytes(libavformat);
  size_t with_dependencies = libavformat_bytes;
  std::set<std::string> counted{libavformat};
  for (const std::string& dependency : dependencies) {
    if (counted.insert(dependency).second) with_dependencies += text_bytes(dependency);
  }
  std::printf("   %-38s %9zu B (%.0fx ours)\n", libavformat.c_str(), libavformat_bytes,
              ours_total > 0 ? static_cast<double>(libavformat_bytes) / static_cast<double>(ours_total) : 0.0);
  size_t family = libavformat_bytes;
  for (const std::string& dependency : dependencies) {
    const std::string name = dependency.substr(dependency.rfind('/') + 1);
    if (name.rfind("libav", 0) == 0 || name.rfind("libsw", 0) == 0) family += text_bytes(dependency);
  }
  std::printf("   it with FFmpeg's own libav*/libsw*:    %9zu B (%.0fx ours)\n", family,
              ours_total > 0 ? static_cast<double>(family) / static_cast<double>(ours_total) : 0.0);
  std::printf("   it and the %zu libraries it needs:     %9zu B (%.0fx ours)\n",
              dependencies.size(), with_dependencies,
              ours_total > 0 ? static_cast<double>(with_dependencies) / static_cast<double>(ours_total) : 0.0);
  return 0;
}
