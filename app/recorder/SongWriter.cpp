// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder/SongWriter.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "recorder/InfoFrame.h"
#include "recorder/SongFile.h"

namespace {

// Saves songs to files on a worker thread fed by a queue with a byte limit. Begin, Append and End
// only queue commands; Run takes them in order to open a file, write its bytes and close it, so a
// song's calls must come in that order. ID3v2 tags go in before MPEG and ADTS audio, Ogg tags
// after the file is closed. A failure removes the file then open and stops the writer for good, so
// later songs need a new one. The mutex guards the queue and its byte count; the open file is the
// worker's alone.
WriteProblem ProblemOf(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return WriteProblem::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTDIR:
      return WriteProblem::Unwritable;
    default:
      return WriteProblem::WriteError;
  }
}

// The tests' slow disk, if any (SetBeforeWriteForTesting).
std::function<void()>& BeforeWrite() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// No lock guards the hook, and workers read it at each write, so set it while no writer is
// running.
void SongWriter::SetBeforeWriteForTesting(std::function<void()> hook) {
  BeforeWrite() = std::move(hook);
}

QString FailureMessage(const WriteFailure& failure) {
  const QString path = QString::fromStdString(failure.path);
  switch (failure.problem) {
    case WriteProblem::QueueFull:
      return QCoreApplication::translate("SongWriter", "写入跟不上，已停止保存歌曲");
    case WriteProblem::DiskFull:
      return QCoreApplication::translate("SongWriter", "磁盘已满，已停止保存歌曲：%1").arg(path);
    case WriteProblem::Unwritable:
      return QCoreApplication::translate("SongWriter", "无法写入文件夹，已停止保存歌曲：%1").arg(path);
    case WriteProblem::WriteError:
      break;
  }
  // Both values go in with one arg call, so a path that itself contains %2 is not mistaken for a
  // placeholder.
  return QCoreApplication::translate("SongWriter", "保存歌曲出错，已停止保存：%1（%2）")
      .arg(path, QString::fromLocal8Bit(std::strerror(failure.error)));
}

// Run starts as soon as worker is constructed. Members are initialised in the order the class
// declares them, not the order listed here, so what Run uses must be declared before worker.
SongWriter::SongWriter(FailureHandler failedHandler, FinishedHandler finishedHandler,
                       std::size_t queueLimit)
    : failed(std::move(failedHandler)),
      finished(std::move(finishedHandler)),
      limit(queueLimit),
      worker([this] { Run(); }) {}

// What is already queued is still written: Run leaves only once closing is set and the queue is
// empty. Both handlers can therefore still be called until join returns.
SongWriter::~SongWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    closing = true;
  }
  wake.notify_one();
  worker.join();
}

// True means queued, not opened. A folder or file that cannot be created shows up later, through
// the failure handler and in the false returned by later calls.
bool SongWriter::Begin(std::string directory, std::string name, SongFormat format,
                       SongTags tags, std::uint32_t leadInSamples) {
  Command command{Command::Kind::Begin, std::move(directory), std::move(name), format,
                  std::move(tags), {}, leadInSamples};
  return Queue(std::move(command));
}

bool SongWriter::Append(std::string bytes, Room wanted) {
  Command command{Command::Kind::Append, {}, {}, SongFormat::Unknown, {}, std::move(bytes)};
  return Queue(std::move(command), wanted);
}

bool SongWriter::End(Ending ending, std::string partialName) {
  // The partial name travels in the command's name: empty, the song ends
  // as it is named.
  if (ending == Ending::Whole) partialName.clear();
  return Queue(
      Command{Command::Kind::End, {}, std::move(partialName), SongFormat::Unknown, {}, {}});
}

bool SongWriter::Queue(Command command, Room wanted) {
  if (stopped.load()) return false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // A song's start and end carry no bytes and always fit; awaited bytes
    // larger than the whole queue go once it is empty.
    const std::size_t size = command.bytes.size();
    // With a limit of 100 and 80 bytes queued, a piece of 30 does not fit: Required stops the
    // writer, Awaited sleeps until the worker has taken enough. An awaited piece of 150 goes in
    // only at 0 queued bytes; without that exception it would wait forever.
    const auto fits = [&] {
      return size == 0 || queuedBytes + size <= limit ||
             (wanted == Room::Awaited && queuedBytes == 0);
    };
    if (wanted == Room::Awaited) {
      room.wait(lock, [&] { return stopped.load() || fits(); });
      if (stopped.load()) return false;
    }
    if (!fits()) {
      // The worker reports it, so that every report comes from one thread.
      overflowed = true;
      stopped.store(true);
      room.notify_all();
    } else {
      queuedBytes += size;
      commands.push_back(std::move(command));
    }
  }
  wake.notify_one();
  // The worker may have failed while this command was being queued, so false can also come back
  // for a command that went in; Run then drops it.
  return !stopped.load();
}

void SongWriter::Run() {
  for (;;) {
    Command command;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wake.wait(lock, [this] { return closing || overflowed || !commands.empty(); });
      if (overflowed) {
        overflowed = false;
        commands.clear();
        queuedBytes = 0;
        // Fail takes the same mutex, so it must be released first or the worker would deadlock on
        // itself.
        lock.unlock();
        Fail(WriteProblem::QueueFull, filePath, 0);
        continue;
      }
      if (commands.empty()) break;  // closing, and all is written
      command = std::move(commands.front());
      commands.pop_front();
      // Bytes stop counting once taken, before they reach the disk, so memory can hold one piece
      // more than the queue's limit.
      queuedBytes -= command.bytes.size();
    }
    room.notify_all();
    // After a failure no file is open, and even a queued Begin is dropped. An overflow flagged
    // just after this command was taken leaves the file open: the command is still carried out,
    // and the next pass reports the overflow.
    if (stopped.load() && file < 0) continue;  // refused after a failure
    switch (command.kind) {
      case Command::Kind::Begin:
        Close();
        Open(command);
        break;
      case Command::Kind::Append:
        if (file >= 0 && (audioBegun || BeginInfoFrame(command.bytes)))
          Write(command.bytes.data(), command.bytes.size());
        break;
      case Command::Kind::End:
        Close(command.name);
        break;
    }
  }
  // A song that never got its End is finished here under the name it began with.
  Close();
}

bool SongWriter::Open(const Command& command) {
  std::error_code error;
  std::filesystem::create_directories(command.directory, error);
  if (error) {
    Fail(ProblemOf(error.value()), command.directory, error.value());
    return false;
  }
  for (;;) {
    const std::string path =
        SongFile::FreePath(QString::fromStdString(command.directory),
                           QString::fromStdString(command.name))
            .toStdString();
    // O_EXCL makes the open fail rather than touch an existing file, and the loop then picks
    // another name. Reading is needed as well as writing because CompleteInfoFrame reads the audio
    // back.
    file = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file >= 0) {
      filePath = path;
      fileDirectory = command.directory;
      break;
    }
    if (errno == EEXIST) continue;  // taken since the name was picked
    const int openError = errno;
    Fail(ProblemOf(openError), command.directory, openError);
    return false;
  }
  fileFormat = command.format;
  fileTags = command.tags;
  fileLeadIn = command.leadInSamples;
  audioBegun = false;
  infoHeader.clear();
  infoBytes = 0;
  if (fileFormat == SongFormat::Mpeg || fileFormat == SongFormat::Adts) {
    const std::string tag = RenderId3v2(fileTags);
    return Write(tag.data(), tag.size());
  }
  return true;
}

bool SongWriter::Write(const char* data, std::size_t count) {
  if (BeforeWrite()) BeforeWrite()();
  // A write may take only part: if 600 of 1000 bytes go out, the next turn starts at byte 600 with
  // 400 left.
  while (count > 0) {
    const ssize_t written = ::write(file, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      const int writeError = errno;
      Fail(ProblemOf(writeError), filePath, writeError);
      return false;
    }
    data += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

// Called with a song's first piece, which must start at a frame header. It reserves room ahead of
// the audio with an info frame whose counts are still empty, since they are known only at the end.
// True also covers songs that need none; false means Fail has already closed the file.
bool SongWriter::BeginInfoFrame(const std::string& frame) {
  audioBegun = true;
  if (fileFormat != SongFormat::Mpeg || fileLeadIn == 0 || frame.size() < 4) return true;
  const auto* header = reinterpret_cast<const unsigned char*>(frame.data());
  const std::string info = MpegInfoFrame(header, fileLeadIn, {});
  if (info.empty()) return true;
  infoOffset = ::lseek(file, 0, SEEK_CUR);
  if (infoOffset < 0) {
    const int seekError = errno;
    Fail(ProblemOf(seekError), filePath, seekError);
    return false;
  }
  if (!Write(info.data(), info.size())) return false;
  infoHeader = frame.substr(0, 4);
  infoBytes = info.size();
  return true;
}

bool SongWriter::CompleteInfoFrame() {
  if (infoBytes == 0) return true;
  // The frames are read back from the file, which holds exactly what was
  // written; a song is a few megabytes.
  struct stat status {};
  // With a 300-byte tag and a 400-byte info frame, audio starts at 700; only what follows is
  // counted and checksummed.
  const off_t audioStart = infoOffset + static_cast<off_t>(infoBytes);
  std::string frames;
  if (::fstat(file, &status) == 0 && status.st_size >= audioStart) {
    frames.resize(static_cast<std::size_t>(status.st_size - audioStart));
    std::size_t read = 0;
    while (read < frames.size()) {
      const ssize_t got = ::pread(file, frames.data() + read, frames.size() - read,
                                  audioStart + static_cast<off_t>(read));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      read += static_cast<std::size_t>(got);
    }
    if (read != frames.size()) frames.clear();
  }
  InfoFrameCounts counts;
  counts.frames = static_cast<std::uint32_t>(CountMpegFrames(frames));
  counts.bytes = static_cast<std::uint32_t>(frames.size());
  counts.musicCrc = InfoFrameCrc(frames);
  const std::string info = MpegInfoFrame(
      reinterpret_cast<const unsigned char*>(infoHeader.data()), fileLeadIn, counts);
  // The finished frame must be exactly as long as the reserved one, or it would overwrite audio or
  // leave a gap. Empty frames also cover a failed or short read, hence the fixed EIO.
  if (frames.empty() || info.size() != infoBytes) {
    Fail(WriteProblem::WriteError, filePath, EIO);
    return false;
  }
  if (::pwrite(file, info.data(), info.size(), infoOffset) != static_cast<ssize_t>(info.size())) {
    const int writeError = errno;
    Fail(ProblemOf(writeError), filePath, writeError);
    return false;
  }
  return true;
}

// The order matters: the info frame needs the open descriptor, AddOggTags opens the file by path
// once it is closed, and renaming comes before finished so that the handler gets the final path.
void SongWriter::Close(const std::string& partialName) {
  if (file < 0) return;
  if (!CompleteInfoFrame()) return;
  const int closed = ::close(file);
  // Cleared before any Fail below, which would otherwise close the same descriptor twice. Fail
  // then skips its own unlink, so these branches remove the file themselves.
  file = -1;
  if (closed != 0) {
    const int closeError = errno;
    ::unlink(filePath.c_str());
    Fail(ProblemOf(closeError), filePath, closeError);
    return;
  }
  if (fileFormat == SongFormat::Ogg && !AddOggTags(filePath, fileTags)) {
    ::unlink(filePath.c_str());
    Fail(WriteProblem::WriteError, filePath, EIO);
    return;
  }
  if (!partialName.empty()) Rename(partialName);
  if (finished) finished(filePath);
}

void SongWriter::Rename(const std::string& name) {
  // A song that began partial already bears the partial name.
  if (std::filesystem::path(filePath).filename() == name) return;
  for (;;) {
    const std::string path = SongFile::FreePath(QString::fromStdString(fileDirectory),
                                                QString::fromStdString(name))
                                 .toStdString();
    // A hard link never replaces a file that appeared since the name was
    // picked, as rename would; then the old name goes.
    if (::link(filePath.c_str(), path.c_str()) == 0) {
      ::unlink(filePath.c_str());
      filePath = path;
      return;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links (a FAT stick, say): the name was
    // free a moment ago, which is the best such a system allows.
    if (::rename(filePath.c_str(), path.c_str()) == 0) filePath = path;
    // If renaming fails too, the song keeps its old name and still counts as saved.
    return;
  }
}

void SongWriter::Fail(WriteProblem problem, const std::string& path, int error) {
  if (file >= 0) {
    ::close(file);
    file = -1;
    ::unlink(filePath.c_str());
  }
  stopped.store(true);
  {
    // Under the lock, so that an append checking for room either sees the
    // stop or is already waiting when it is told.
    std::lock_guard<std::mutex> lock(mutex);
  }
  room.notify_all();
  // The handler hears only the first failure in a writer's life; later ones still clean up but
  // stay silent.
  if (reported) return;
  reported = true;
  if (failed) failed(WriteFailure{problem, path, error});
}
