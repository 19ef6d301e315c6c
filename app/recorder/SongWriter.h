// SPDX-License-Identifier: GPL-3.0-or-later
// Writes kept songs to disk on a worker thread of its own, never the
// window's or the library's.
//
// The caller hands over, in order, the start of a song (its folder, its
// file name, its format and its tags), byte ranges of it to append, and its
// end. Every call only queues and returns: the queue is bounded in bytes,
// and a caller that outruns the disk is not made to wait; instead the
// writer stops (QueueFull). Only an append that asks to wait for room does
// (a song handed over whole at its end, from a thread that may wait). A
// disk that is full, a folder that cannot be made or written, or any other
// write error stops it too. Stopping removes the file being written (a
// song cut short by a failure is of no use), refuses everything queued
// after it, and is reported once through the failure handler. Nothing of
// this touches playback. A song may end cut short: its file then takes the
// partial name it is given.
//
// A second song of the same name gets a number ("Name (2).mp3"): the
// worker picks the free name when it creates the file, so two songs
// queued with one name never share a file.
//
// Threads: Begin, Append, End and Stopped from any one thread (the saver's);
// the handlers run on the worker, so a window hands what they say over to
// its own thread (a queued signal). The destructor writes what is queued,
// closes a song left open as it stands, and joins the worker.
#ifndef TOLVERA_APP_RECORDER_SONGWRITER_H
#define TOLVERA_APP_RECORDER_SONGWRITER_H

#include <QString>

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "recorder/SongCut.h"
#include "recorder/SongTags.h"

enum class WriteProblem {
  QueueFull,   // the caller handed over more than the queue holds
  DiskFull,    // no space left, or the file grew past what it may
  Unwritable,  // the folder cannot be made, or no file created in it
  WriteError,  // any other failure of the disk
};

struct WriteFailure {
  WriteProblem problem = WriteProblem::WriteError;
  std::string path;  // the folder or file concerned
  int error = 0;     // the errno value, 0 for QueueFull
};

// What the window says of a failure, in the listener's language.
QString FailureMessage(const WriteFailure& failure);

class SongWriter {
 public:
  using FailureHandler = std::function<void(const WriteFailure&)>;
  using FinishedHandler = std::function<void(const std::string& path)>;

  // 16 MiB: minutes of audio at any station's rate, far more than a disk
  // that keeps up ever lets pile up.
  static constexpr std::size_t DefaultQueueLimit = std::size_t{16} << 20;

  SongWriter(FailureHandler failed, FinishedHandler finished,
             std::size_t queueLimit = DefaultQueueLimit);
  ~SongWriter();
  SongWriter(const SongWriter&) = delete;
  SongWriter& operator=(const SongWriter&) = delete;

  enum class Room {
    Required,  // a queue too full for the bytes stops the writer
    Awaited,   // waits until the worker has written enough of the queue
  };

  // How a song ends: as it is named, or cut short, when its file takes the
  // partial name it was given (numbered if that is taken).
  enum class Ending { Whole, CutShort };

  // Each returns false, queuing nothing, once the writer has stopped.
  // Begin ends a song still open, as it stands.
  // An MPEG layer III song with a lead-in of leadInSamples (SongCut) gets
  // an Info frame (InfoFrame.h) before its first frame, modelled on that
  // frame and completed with the counts of its frames when it ends.
  bool Begin(std::string directory, std::string name, SongFormat format, SongTags tags,
             std::uint32_t leadInSamples = 0);
  // Awaited: bytes larger than the whole queue go once it is empty.
  bool Append(std::string bytes, Room room = Room::Required);
  bool End(Ending ending = Ending::Whole, std::string partialName = {});

  bool Stopped() const { return stopped.load(); }

  // For tests: called on the worker before each write to the disk, so a
  // test can make the disk slow. Set it only while no writer exists.
  static void SetBeforeWriteForTesting(std::function<void()> hook);

 private:
  struct Command {
    enum class Kind { Begin, Append, End } kind;
    std::string directory;
    std::string name;
    SongFormat format = SongFormat::Unknown;
    SongTags tags;
    std::string bytes;
    std::uint32_t leadInSamples = 0;
  };

  bool Queue(Command command, Room room = Room::Required);
  void Run();
  // On the worker: each false after a failure it has reported.
  bool Open(const Command& command);
  bool Write(const char* data, std::size_t count);
  // The Info frame, modelled on the song's first frame (at frame), before
  // it; then, once the song has all its frames, with their counts.
  bool BeginInfoFrame(const std::string& frame);
  bool CompleteInfoFrame();
  // Closes the song's file; renamed to partialName when that is given.
  void Close(const std::string& partialName = {});
  // Gives the closed file the first free of name (numbered if taken).
  void Rename(const std::string& name);
  void Fail(WriteProblem problem, const std::string& path, int error);

  const FailureHandler failed;
  const FinishedHandler finished;
  const std::size_t limit;
  std::atomic<bool> stopped{false};

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable room;  // the worker took something off the queue
  // Guarded by mutex.
  std::deque<Command> commands;
  std::size_t queuedBytes = 0;
  bool overflowed = false;
  bool closing = false;

  // The worker's own.
  int file = -1;
  std::string filePath;
  std::string fileDirectory;
  SongFormat fileFormat = SongFormat::Unknown;
  SongTags fileTags;
  std::uint32_t fileLeadIn = 0;
  bool audioBegun = false;
  off_t infoOffset = 0;          // where the Info frame is in the file
  std::string infoHeader;        // its first frame's header; empty without one
  std::size_t infoBytes = 0;     // its length; 0 without one
  bool reported = false;  // a failure is reported once

  std::thread worker;  // last: started once everything above exists
};

#endif
