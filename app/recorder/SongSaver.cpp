// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/SongSaver.h"

#include <QDate>
#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "recorder/SongCut.h"
#include "recorder/SongFile.h"
#include "recorder/SongTags.h"
#include "recorder/SongWriter.h"

namespace {

// How far before a song's first byte the cut may begin: an MPEG lead-in
// is a few frames, and an Ogg song's title byte is its link's first page.
constexpr std::uint64_t LeadInReach = 64 * 1024;

// How often the capture is looked at while a song is kept: a few times a
// second keeps the writer's queue short and costs a pointer per block.
constexpr int FollowMilliseconds = 250;

// The window learns that a song ended only when its end is heard, while the
// download runs ahead by what the library buffers (seconds, or a whole file
// sent at once). So of a song still open only what lies this far behind the
// newest byte is written: far more than any lead, and far less than the
// capture holds, so nothing of a song is dropped before it is written.
constexpr std::uint64_t HeldBack = std::uint64_t{64} << 20;

// At most this much is handed to the writer at each look: with a look every
// FollowMilliseconds, 4 MiB/s, which any disk keeps up with, so the
// writer's queue never fills when a long song ends all at once.
constexpr std::uint64_t PieceBytes = std::uint64_t{1} << 20;

}  // namespace

// What the saver's thread keeps: the songs it follows and the writer.
struct SongSaver::Cutter {
  struct Kept {
    Song song;
    bool asked = false;         // the listener asked to save it
    bool begun = false;         // handed to the writer
    std::uint64_t written = 0;  // body offset up to which it was handed
    std::string partialName;    // its file's name should it be cut short
    SongWriter::Ending ending = SongWriter::Ending::Whole;
  };

  SongSaver* owner = nullptr;  // for queued reports only
  std::optional<Kept> kept;
  std::deque<Song> upcoming;  // songs that began after the kept one
  std::optional<Song> lastKept;  // the last song kept, once it ended
  bool recording = false;
  std::unique_ptr<SongWriter> writer;
  std::uint64_t command = 0;  // the window's command being carried out

  // The window hears what the thread did, unless it asked for more since.
  void Report() {
    const bool keeping = kept.has_value();
    const Recording state = recording ? Recording::On : Recording::Off;
    const std::uint64_t number = command;
    // The saver is the context: Qt drops the call if it has gone, and the
    // saver waits for this thread before it goes.
    SongSaver* saver = owner;
    saver->ToWindow([saver, keeping, state, number] {
      if (number != saver->commands) return;
      saver->keeping = keeping;
      if (saver->recording == state) return;
      saver->recording = state;
      emit saver->recordingChanged(state);
    });
  }

  SongWriter& Writer() {
    if (!writer || writer->Stopped()) {
      // The writer's handlers run on its worker, which the saver joins
      // before it goes.
      SongSaver* saver = owner;
      writer = std::make_unique<SongWriter>(
          [saver](const WriteFailure& failure) {
            QString message = FailureMessage(failure);
            saver->Relay([saver, message] { emit saver->failed(message); });
          },
          [saver](const std::string& path) {
            QString file = QString::fromStdString(path);
            saver->Relay([saver, file] { emit saver->saved(file); });
          });
    }
    return *writer;
  }

  enum class Asked { No, Yes };

  // song is the one kept from now on.
  void StartKeeping(const Song& song) {
    kept.emplace();
    kept->song = song;
  }

  void Keep(const Song& song, Asked asked) {
    if (kept && kept->song.request == song.request && kept->song.start == song.start) {
      kept->asked = kept->asked || asked == Asked::Yes;
      return;
    }
    EndKept();
    StartKeeping(song);
    kept->asked = asked == Asked::Yes;
  }

  void Next(const Song& song) {
    if (!kept) {
      // Recording, between songs: an Ogg link ends in the capture before
      // the next one is heard; the song that follows it is kept now.
      if (recording && lastKept && song.request == lastKept->request &&
          song.start > lastKept->start)
        StartKeeping(song);
      return;
    }
    if (song.request != kept->song.request) return;
    const std::uint64_t last = upcoming.empty() ? kept->song.start : upcoming.back().start;
    if (song.start > last) upcoming.push_back(song);
  }

  // The kept song ends as it stands.
  void EndKept() {
    if (!kept) return;
    if (kept->begun && writer) writer->End(kept->ending, kept->partialName);
    lastKept = kept->song;
    kept.reset();
  }

  // Recording stops: a song cut short ends after the unit heard, or
  // without it, with what the capture holds of it; unless the listener
  // asked for it. One that ended before is written whole.
  void StopRecording(const CaptureBuffer::View& view, AtStop atStop,
                     std::optional<std::uint64_t> heard) {
    recording = false;
    if (atStop == AtStop::FinishSong || !kept || kept->asked) return;
    const bool nextBegan =
        !upcoming.empty() && (!heard || upcoming.front().start <= *heard);
    if (!nextBegan) {
      kept->ending = SongWriter::Ending::CutShort;
      if (heard && *heard >= kept->song.start) {
        // The cut ends where a song beginning just past the heard unit's
        // first byte would: after that unit.
        Song rest = kept->song;
        rest.start = *heard + 1;
        upcoming.assign(1, rest);
      }
    }
    Grow(view, true);
    EndKept();
    upcoming.clear();
  }

  void Stop() {
    EndKept();
    upcoming.clear();
    recording = false;
    lastKept.reset();
  }

  // How far Hand got.
  enum class Handed { Failed, More, All };

  // Hands over what the capture holds of the kept songs and was not
  // written yet; moves on to the next song where one ended. Finishing,
  // songs still open end with all the capture holds of them.
  void Grow(const CaptureBuffer::View& view, bool finishing = false) {
    while (kept) {
      if (view.Request() != kept->song.request) return;
      // A writer that failed has said why; the song it was writing is
      // lost. A song not begun yet goes to a new writer (Writer()), so a
      // failure never keeps the next save or recording from trying again.
      if (kept->begun && writer && writer->Stopped()) {
        Stop();
        return;
      }
      // While the song runs, only what lies HeldBack behind the newest byte
      // is written: until there is some, there is nothing to look at.
      if (upcoming.empty() && !finishing && kept->begun &&
          view.End() < kept->written + HeldBack)
        return;
      const std::uint64_t start = kept->song.start;
      const std::uint64_t from =
          std::max(view.Start(), start > LeadInReach ? start - LeadInReach : 0);
      const std::string bytes = view.Bytes(from);
      std::optional<std::uint64_t> next;
      if (!upcoming.empty()) next = upcoming.front().start;
      std::optional<SongCut> cut = CutSong(bytes, from, start, next);
      Handed handed = Handed::All;
      if (cut) {
        // Finishing, a song whose end has not come while the station still
        // sends (it changes, the window closes) is cut short, and its name
        // says so; one the download's end closed is whole.
        if (finishing && cut->ending == SongEnd::Open && !view.Complete())
          kept->ending = SongWriter::Ending::CutShort;
        std::uint64_t upTo = cut->end;
        if (cut->ending == SongEnd::Open && !finishing)
          upTo = std::min(upTo, view.End() > HeldBack ? view.End() - HeldBack : 0);
        handed = Hand(*cut, bytes, from, upTo, finishing);
      }
      if (handed == Handed::Failed) {
        Stop();
        return;
      }
      if (handed == Handed::More) return;
      const bool ended = cut ? cut->ending == SongEnd::Closed
                             : next && view.End() >= *next;  // nothing to keep
      if (!ended) return;
      EndKept();
      if (!recording || upcoming.empty()) {
        upcoming.clear();
        return;
      }
      StartKeeping(upcoming.front());
      upcoming.pop_front();
    }
  }

  // Hands cut's bytes from where the song was written up to upTo, at most
  // PieceBytes unless finishing; All once the cut is written to its end
  // (a closed cut is then ended), Failed when the writer refused (it has
  // stopped, and said why).
  Handed Hand(const SongCut& cut, const std::string& bytes, std::uint64_t from,
              std::uint64_t upTo, bool finishing) {
    // A song begun stays with its writer: one that has stopped since
    // refuses the rest, and the song ends there.
    SongWriter& songs = kept->begun ? *writer : Writer();
    if (!kept->begun) {
      const Song& song = kept->song;
      const QString directory =
          SongFile::StationDirectory(SongFile::MusicDirectory(), song.station);
      const QString name =
          SongFile::SongFileName(song.title, cut.start, QString::fromStdString(cut.extension));
      SongTags tags = TagsFromText(song.title.toStdString(), song.station.toStdString(),
                                   song.address.toStdString(),
                                   QDate::currentDate().toString(Qt::ISODate).toStdString());
      if (!songs.Begin(directory.toStdString(), name.toStdString(), cut.format,
                       std::move(tags), cut.leadInSamples))
        return Handed::Failed;
      kept->begun = true;
      kept->written = cut.begin;
      kept->partialName =
          SongFile::SongFileName(kept->song.title, SongStart::Partial,
                                 QString::fromStdString(cut.extension))
              .toStdString();
    }
    // Finishing, all of it goes, piece by piece as the writer takes them.
    const SongWriter::Room room =
        finishing ? SongWriter::Room::Awaited : SongWriter::Room::Required;
    std::uint64_t budget = PieceBytes;
    for (const ByteRange& range : RangesFrom(cut, kept->written)) {
      std::uint64_t end = std::min(range.end, upTo);
      if (!finishing) end = std::min(end, range.begin + budget);
      if (end <= range.begin) break;
      for (std::uint64_t at = range.begin; at < end;) {
        const std::uint64_t to = std::min(end, at + PieceBytes);
        if (!songs.Append(bytes.substr(static_cast<std::size_t>(at - from),
                                       static_cast<std::size_t>(to - at)),
                          room))
          return Handed::Failed;
        kept->written = to;
        at = to;
      }
      budget -= std::min(budget, end - range.begin);
      if (end < range.end) break;
    }
    if (kept->written < cut.end) {
      // Units between ranges belong to none: past the last range, all is in.
      const std::vector<ByteRange> rest = RangesFrom(cut, kept->written);
      if (!rest.empty()) return Handed::More;
    }
    if (cut.ending == SongEnd::Closed) {
      songs.End(kept->ending, kept->partialName);
      kept->begun = false;  // ended: EndKept has nothing more to end
    }
    return Handed::All;
  }
};

SongSaver::SongSaver(const CaptureBuffer& buffer, QObject* parent)
    : QObject(parent), capture(buffer), cutter(std::make_unique<Cutter>()) {
  cutter->owner = this;
  follow.setInterval(FollowMilliseconds);
  connect(&follow, &QTimer::timeout, this, &SongSaver::Follow);
  thread = std::thread([this] { Run(); });
}

SongSaver::~SongSaver() {
  CaptureBuffer::View view = capture.Look();
  Post([view](Cutter& state) {
    state.Grow(view, true);
    state.Stop();
  });
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  wake.notify_one();
  thread.join();
  cutter->writer.reset();  // writes what is queued, then joins its worker
}

void SongSaver::Post(std::function<void(Cutter&)> job) {
  const std::uint64_t number = ++commands;
  {
    std::lock_guard lock(mutex);
    jobs.push_back([number, job = std::move(job)](Cutter& state) {
      state.command = number;
      job(state);
      state.Report();
    });
  }
  wake.notify_one();
}

void SongSaver::ToWindow(std::function<void()> call) {
  std::lock_guard lock(toWindowMutex);
  toWindow.push_back(std::move(call));
  // Posted under the lock: RunToWindow takes it before it runs anything.
  QMetaObject::invokeMethod(this, "RunToWindow", Qt::QueuedConnection);
}

void SongSaver::RunToWindow() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard lock(toWindowMutex);
    calls.swap(toWindow);
  }
  for (const std::function<void()>& call : calls) call();
}

void SongSaver::Relay(std::function<void()> report) {
  {
    std::lock_guard lock(mutex);
    jobs.push_back([this, report = std::move(report)](Cutter&) { ToWindow(report); });
  }
  wake.notify_one();
}

void SongSaver::Run() {
  for (;;) {
    std::function<void(Cutter&)> job;
    {
      std::unique_lock lock(mutex);
      wake.wait(lock, [this] { return closing || !jobs.empty(); });
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    job(*cutter);
  }
}

void SongSaver::Save(const Song& song) {
  keeping = true;
  follow.start();
  CaptureBuffer::View view = capture.Look();
  Post([song, view](Cutter& state) {
    state.Keep(song, Cutter::Asked::Yes);
    state.Grow(view);
  });
}

void SongSaver::StartRecording(const Song& song) {
  if (recording == Recording::On) return;
  recording = Recording::On;
  emit recordingChanged(recording);
  keeping = true;
  follow.start();
  CaptureBuffer::View view = capture.Look();
  Post([song, view](Cutter& state) {
    state.recording = true;
    state.Keep(song, Cutter::Asked::No);
    state.Grow(view);
  });
}

void SongSaver::StopRecording(AtStop atStop, std::optional<std::uint64_t> heard) {
  if (recording == Recording::Off) return;
  recording = Recording::Off;
  emit recordingChanged(recording);
  CaptureBuffer::View view = capture.Look();
  Post([view, atStop, heard](Cutter& state) { state.StopRecording(view, atStop, heard); });
}

void SongSaver::NextSong(const Song& song) {
  if (!Busy()) return;
  CaptureBuffer::View view = capture.Look();
  Post([song, view](Cutter& state) {
    state.Next(song);
    state.Grow(view);
  });
}

void SongSaver::Finish() {
  const bool wasRecording = recording == Recording::On;
  keeping = false;
  recording = Recording::Off;
  follow.stop();
  CaptureBuffer::View view = capture.Look();
  Post([view](Cutter& state) {
    state.Grow(view, true);
    state.Stop();
  });
  if (wasRecording) emit recordingChanged(recording);
}

void SongSaver::Follow() {
  if (!Busy()) {
    follow.stop();
    return;
  }
  CaptureBuffer::View view = capture.Look();
  Post([view](Cutter& state) { state.Grow(view); });
}
