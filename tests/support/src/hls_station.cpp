#include "tolvera/testing/hls_station.h"

#include <algorithm>

#include "tolvera/testing/paths.h"

namespace tolvera::testing {

namespace tt = tolvera::testing;

namespace {

bool is_fmp4(const std::string& set) { return set.rfind("fmp4_", 0) == 0; }

std::string extension_of(const std::string& set) {
  if (set.rfind("ts_", 0) == 0) return ".ts";
  return is_fmp4(set) ? ".m4s" : ".aac";
}

std::string content_type_of(const std::string& set) {
  if (set.rfind("ts_", 0) == 0) return "video/mp2t";
  return is_fmp4(set) ? "video/iso.segment" : "audio/aac";
}

std::string init_name(const std::string& set) { return "init-" + set + ".mp4"; }

}  // namespace

std::string hls_segment(const std::string& set, int index) {
  return tt::read_fixture("hls/" + set + "/segment" + std::to_string(index) + extension_of(set));
}

std::string without_id3(const std::string& segment) {
  if (segment.compare(0, 3, "ID3") != 0 || segment.size() < 10) return segment;
  size_t size = 0;
  for (size_t at = 6; at < 10; ++at) size = (size << 7) | (static_cast<unsigned char>(segment[at]) & 0x7F);
  return segment.substr(std::min(segment.size(), 10 + size));
}

HlsStation::HlsStation(tt::LoopbackServer& server, std::string path)
    : server_(server), path_(std::move(path)) {
  directory_ = path_.substr(0, path_.rfind('/') + 1);
  publish();
}

std::string HlsStation::segment_path(uint64_t sequence) const {
  std::lock_guard lock(mutex_);
  for (const Listed& listed : all_) {
    if (listed.sequence == sequence) {
      return directory_ + "seg" + std::to_string(sequence) + extension_of(listed.segment.set);
    }
  }
  return {};
}

void HlsStation::append(const StationSegment& segment) {
  {
    std::lock_guard lock(mutex_);
    const uint64_t sequence = all_.empty() ? 0 : all_.back().sequence + 1;
    all_.push_back({sequence, segment});
    const std::string path =
        directory_ + "seg" + std::to_string(sequence) + extension_of(segment.set);
    if (segment.missing) {
      server_.set(path, tt::Reply::status_only("HTTP/1.1 404 Not Found"));
    } else {
      server_.set(path, tt::Reply::ok(hls_segment(segment.set, segment.index),
                                      content_type_of(segment.set)));
    }
    if (is_fmp4(segment.set)) {
      server_.set(directory_ + init_name(segment.set),
                  tt::Reply::ok(tt::read_fixture("hls/" + segment.set + "/init.mp4"), "video/mp4"));
    }
  }
  publish();
}

void HlsStation::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  publish();
}

void HlsStation::set_header_lines(std::string lines) {
  {
    std::lock_guard lock(mutex_);
    header_lines_ = std::move(lines);
  }
  publish();
}

size_t HlsStation::requests_for(uint64_t sequence) const {
  const std::string path = segment_path(sequence);
  size_t count = 0;
  for (const tt::RecordedRequest& request : server_.requests()) {
    if (request.target == path) ++count;
  }
  return count;
}

uint64_t HlsStation::last_sequence() const {
  std::lock_guard lock(mutex_);
  return all_.empty() ? 0 : all_.back().sequence;
}

std::string HlsStation::elementary_from(uint64_t from) const {
  std::lock_guard lock(mutex_);
  std::string audio;
  for (const Listed& listed : all_) {
    if (listed.sequence < from || listed.segment.missing) continue;
    audio += without_id3(hls_segment(listed.segment.set, listed.segment.index));
  }
  return audio;
}

void HlsStation::publish() {
  std::string body;
  {
    std::lock_guard lock(mutex_);
    size_t first = 0;
    if (window_ > 0 && all_.size() > window_) first = all_.size() - window_;
    body = "#EXTM3U\n#EXT-X-VERSION:3\n" + header_lines_ + "#EXT-X-TARGETDURATION:1\n";
    const uint64_t media_sequence = first < all_.size() ? all_[first].sequence : 0;
    body += "#EXT-X-MEDIA-SEQUENCE:" + std::to_string(media_sequence) + "\n";
    std::string map;
    for (size_t at = first; at < all_.size(); ++at) {
      const Listed& listed = all_[at];
      if (listed.segment.discontinuity) body += "#EXT-X-DISCONTINUITY\n";
      if (is_fmp4(listed.segment.set) && map != listed.segment.set) {
        map = listed.segment.set;
        body += "#EXT-X-MAP:URI=\"" + init_name(map) + "\"\n";
      }
      body += "#EXTINF:1.0,\nseg" + std::to_string(listed.sequence) +
              extension_of(listed.segment.set) + "\n";
    }
    if (finished_) body += "#EXT-X-ENDLIST\n";
  }
  server_.set(path_, tt::Reply::ok(body, "application/vnd.apple.mpegurl"));
}

}  // namespace tolvera::testing
