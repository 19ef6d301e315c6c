// SPDX-License-Identifier: GPL-3.0-or-later
// Joins a stream's connections into one stream of whole units.
//
// A download passes every body byte of every connection through a Splicer,
// which hands on (to a sink: the download callback and the download
// buffer) what the stream should get. Two framings:
//
// - Bytes, for a file: a body whose length the server announced and the
//   stream keeps whole (a longer one may be a station's made-up length,
//   and is joined by its units as a live one is). A later connection
//   resumes at the byte reached; when the server sent bytes the stream
//   had already (it ignored the range request), resume() says how many
//   to skip. Bytes pass through as they are. A later connection that has
//   sent all the bytes the stream had and nothing more is NothingNew.
//
// - Units, for any other body (a live station). The bytes are cut into
//   whole units by the format's own framer (decoder/decoder.h: MPEG frames,
//   ADTS frames, Ogg pages), found on the first connection the way the
//   decoder finds its format. Within one connection everything is handed
//   on byte for byte, tags and junk between units included, but only up to
//   the end of the last whole unit: the rest is held back until its unit
//   is complete, and dropped if the connection breaks, so no partial unit
//   ever reaches the decoder. The splicer keeps a 64-bit hash of every
//   unit handed on (the history, limits.history_bytes of them, well over a
//   station's burst).
//
//   A new connection starts with what the station still holds: icecast
//   sends a new listener the last 64 KiB. Its junk up to the first whole
//   unit is dropped. Header units it begins with that were handed on
//   before (an Ogg stream's header pages, which icecast sends again on
//   every connection) are skipped; headers further on (a chained stream's
//   next link) are units like any other. Then its units are matched
//   against the history: every position whose unit equals the new
//   connection's first one is a candidate alignment, kept while the
//   following units agree with the history too. The first candidate that
//   agrees up to the last unit handed on wins (the shortest overlap: a
//   station that repeats itself exactly, such as a looped file, otherwise
//   makes older positions agree as well), and the stream goes on right
//   after that unit: nothing twice, nothing missing. When no candidate
//   survives, the outage was longer than the station's memory and the
//   stream goes on at the new connection's first whole unit. While
//   matching, units are held, never handed on. A real overlap comes at
//   once, in the station's burst; a candidate still open after
//   max_matching_time waits for the station to play on, which only one
//   that repeats itself within the history (a looped file) makes happen,
//   and counts as no overlap.
//
//   A new connection may bring another format (a station that answered
//   MP3 comes back with AAC). Until its first whole unit, the other
//   formats' framers look at its bytes beside the stream's own; the
//   stream's framer comes first, so a change of rate or bitrate within
//   the format stays a connection like any other. When another framer
//   finds its format first, there is no overlap to look for: the history
//   starts anew with that format, on_new_format() is called, and the
//   stream goes on at the connection's first whole unit. A later
//   connection that brings no whole unit of any format within
//   max_unidentified bytes is Unusable.
//
//   A server that closed a body without a length may have sent a whole
//   file rather than broken a live stream. The next connection tells: if
//   it only repeats what the stream had (Progress::NothingNew), or starts
//   again at the stream's own first units when those have left the history
//   (Progress::StartedOver), the resource has ended. A body that named a
//   length (LengthNamed) and starts over has ended too, however its last
//   connection ended. After a break otherwise, the same first units are a
//   station's intro that it plays every new listener, and are handed on.
//
// Not thread-safe: the download thread alone uses a splicer.
#ifndef TOLVERA_AUDIO_INPUT_SPLICE_H
#define TOLVERA_AUDIO_INPUT_SPLICE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "decoder/decoder.h"
#include "input/body_sink.h"

namespace tolvera::audio {

enum class BodyFraming { Bytes, Units };

// Whether a body joined by its units named a length: a file too long to
// keep whole, or a station that announces a made-up one. A connection that
// starts such a body over cannot be a break, and ends it.
enum class LengthNamed { No, Yes };

// How a connection's body ended.
enum class ConnectionEnd {
  Complete,  // its announced length, or its last chunk, arrived
  Closed,    // the server closed a body without a length
  Broken,    // reset, stalled, failed or aborted
};

// What the current connection has amounted to so far.
enum class Progress {
  Waiting,      // nothing decided: no whole unit yet, or still matching
  NewData,      // it has handed on data the stream did not have
  NothingNew,   // all it sent was data the stream had already
  StartedOver,  // it begins again at the stream's own first units
  Unusable,     // it sends no units of the stream's format
};

struct SpliceLimits {
  // Units remembered for matching, by their bytes and by their number:
  // twice icecast's burst. More would let a station that loops a short
  // file hold its loop twice over, and an older lap pass for the overlap.
  size_t history_bytes = 128 * 1024;
  size_t history_units = 8192;
  // Bytes held on the first connection while no format has been found;
  // past it the stream passes through unframed and cannot be spliced.
  size_t max_unidentified = 256 * 1024;
  // Bytes held, and time spent, while matching; past either the new
  // connection counts as having no overlap.
  size_t max_matching = 512 * 1024;
  std::chrono::milliseconds max_matching_time{2000};
};

class Splicer final : public BodySink {
 public:
  using Clock = std::chrono::steady_clock;
  // Takes bytes to hand on; false stops the splicer (cancelled, no room).
  using Sink = std::function<bool(const unsigned char* data, size_t size)>;
  // Called before the first byte of a connection that changed the format
  // is handed on; false stops the splicer.
  using NewFormat = std::function<bool(const DecoderPlugin& format)>;

  // formats: the plugins whose framers may cut a body without a length.
  Splicer(Sink sink, std::span<const DecoderPlugin* const> formats,
          SpliceLimits limits = {});
  ~Splicer() override;
  Splicer(const Splicer&) = delete;
  Splicer& operator=(const Splicer&) = delete;

  // What to tell when a later connection brings another format; before
  // start().
  void on_new_format(NewFormat new_format) { new_format_ = std::move(new_format); }

  // The first connection's body begins.
  void start(BodyFraming framing, LengthNamed length = LengthNamed::No);
  // A later connection's body begins; with Bytes framing, its first
  // already_had bytes are bytes the stream has already.
  void resume(uint64_t already_had);
  // Body bytes of the current connection, arrived at now. False once the
  // sink refused, the splicer ran out of memory, or progress() says the
  // connection is of no further use (StartedOver, Unusable).
  bool push(const unsigned char* data, size_t size, Clock::time_point now);
  // The same, arrived just now.
  bool push(const unsigned char* data, size_t size) override {
    return push(data, size, Clock::now());
  }
  // Where a tag found at the current connection's next byte belongs: after
  // what was handed on and what is held to hand on; on a later connection
  // that is still matching what the stream had, where the stream is.
  uint64_t next_byte() const override;
  // The current connection has ended: whole units still held are handed
  // on; the incomplete rest is dropped, unless the body is Complete.
  void end_connection(ConnectionEnd end);

  bool started() const { return started_; }
  BodyFraming framing() const { return framing_; }
  // Whether a later connection can be joined on: a body with a length, or
  // one whose units were found.
  bool spliceable() const;
  Progress progress() const { return progress_; }
  // Whether the current connection has brought a whole unit of a format
  // (with Bytes framing: any byte), or passes through unframed.
  bool connection_found_units() const { return connection_found_units_; }
  // The format the units are cut by now; null with Bytes framing or
  // before the first connection's units were found.
  const DecoderPlugin* format() const { return format_; }
  // Bytes handed on, over all connections.
  uint64_t handed_on() const { return handed_on_; }
  // Bytes of the current connection pushed and held, not handed on yet
  // (nor dropped).
  size_t held() const { return held_.size() - held_start_; }
  bool out_of_memory() const { return out_of_memory_; }

 private:
  enum class Phase {
    Identifying,  // first connection: no framer has found its format yet
    Passing,      // handing on every whole unit
    Matching,     // a later connection: looking for the overlap
    Unframed,     // no format: bytes pass through as they are
    Finished,     // this connection is of no further use
  };
  struct Unit {
    uint64_t hash;
    size_t size;
    bool header;  // one of the stream's header units
  };

  bool hold(const unsigned char* data, size_t size);
  // Offers new bytes to the sniffers (none: look again after finish()).
  void identify(const unsigned char* data, size_t size);
  void cut_units();
  // The unit the framer just gave, at [start, end) of held_.
  void take_unit(const Framer& framer);
  void hand_on_whole_units();
  // Matching, before the connection's first unit: offers its new bytes to
  // the other formats' framers, and takes up the first to find its format.
  void look_for_other_format(const unsigned char* data, size_t size);
  void take_up_format(size_t sniffer);
  void match(const Unit& unit, size_t start, size_t end);
  // Hands on held_ up to end; false when the sink refused.
  bool hand_on_held(size_t end);
  bool hand_on(const unsigned char* data, size_t size);
  void drop_held(size_t end);
  void remember(const Unit& unit);
  void pass_through_unframed();
  void compact();

  Sink sink_;
  NewFormat new_format_;
  std::span<const DecoderPlugin* const> formats_;
  SpliceLimits limits_;
  BodyFraming framing_ = BodyFraming::Units;
  bool started_ = false;
  bool stopped_ = false;  // the sink refused
  bool out_of_memory_ = false;
  uint64_t handed_on_ = 0;
  Progress progress_ = Progress::Waiting;
  size_t connection_ = 0;
  ConnectionEnd previous_end_ = ConnectionEnd::Broken;
  bool resumed_ = false;  // the current connection is a later one
  LengthNamed length_named_ = LengthNamed::No;

  // Bytes framing: bytes of this connection still to skip.
  uint64_t skip_ = 0;

  // Units framing, the stream: its format, what was handed on.
  const DecoderPlugin* format_ = nullptr;
  bool unframed_ = false;
  std::deque<Unit> history_;
  size_t history_bytes_ = 0;
  std::vector<uint64_t> header_units_;
  std::vector<uint64_t> opening_;  // the first connection's first units

  // Units framing, the connection.
  Phase phase_ = Phase::Identifying;
  // Identifying: one per format, in formats_'s order. Matching: the other
  // formats', beside sniffer_formats_, until the connection's first unit.
  std::vector<std::unique_ptr<Framer>> sniffers_;
  std::vector<const DecoderPlugin*> sniffer_formats_;
  bool connection_found_units_ = false;
  bool changing_format_ = false;  // the next unit is a new format's first
  bool own_framer_broken_ = false;  // the stream's format is not in sight
  std::unique_ptr<Framer> framer_;
  std::vector<unsigned char> held_;
  size_t held_start_ = 0;  // held_[held_start_..] is still held
  size_t next_unit_ = 0;   // where in held_ the next unit is looked for
  size_t whole_end_ = 0;   // the end of the whole units cut, not yet handed on
  std::vector<Unit> matched_;       // this connection's units while matching
  std::vector<size_t> candidates_;  // positions in history_
  bool begins_as_opening_ = true;  // its units so far are the stream's first
  Clock::time_point now_{};             // of the bytes being cut
  Clock::time_point matching_since_{};  // the first unit's arrival
};

}  // namespace tolvera::audio

#endif
