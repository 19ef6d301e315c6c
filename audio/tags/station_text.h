// What a stream knows of its station's texts, and how to decode them.
//
// ICY stations send their name (icy-name, icy-genre, icy-url in the
// response head) and their titles (StreamTitle in the body) in the
// encoding of their region, and the protocol names none. A StationText
// learns from every such text as it is downloaded, and decodes any of them
// to UTF-8 by the encoding most likely for the station from all it has
// seen so far: valid UTF-8 is UTF-8; otherwise the best guess, which a
// later text may settle differently. generation() changes whenever the
// guess changes, so that a reader showing a text decodes it anew.
//
// Threads: any; every member is safe to call at once from several threads
// and none waits for more than a short lock.
#ifndef TOLVERA_AUDIO_TAGS_STATION_TEXT_H
#define TOLVERA_AUDIO_TAGS_STATION_TEXT_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvera::audio {

// The station's own texts, as sent (not decoded).
struct StationInfo {
  std::string name;   // icy-name
  std::string genre;  // icy-genre
  std::string url;    // icy-url
};

class StationText {
 public:
  // A text of the station's, as sent: a title, or a header's value.
  void learn(std::string_view sent);
  // The station's header texts, from its first response.
  void set_info(StationInfo info);
  StationInfo info() const;

  // text, sent by this station, as UTF-8.
  std::string decode(std::string_view sent) const;
  // Changes whenever decode() may give a different result for a text.
  uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  StationInfo info_;
  std::vector<std::string> seen_;
  uint64_t generation_ = 0;
};

}  // namespace tolvera::audio

#endif
