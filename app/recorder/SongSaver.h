// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps songs of the station playing: one song on request ("save this
// song"), or every song while recording is on ("record this station").
//
// The window tells it where songs begin, in body offsets (the library's
// title byte) with the texts they were heard with; the saver follows the
// capture buffer as it grows, cuts each kept song out of it (CutSong) and
// hands the song's bytes to a SongWriter, first what the capture holds of
// it from its first unit and then, as more arrives, only what was not
// written yet (RangesFrom), until the next song begins. So a song saved
// mid-song becomes the whole song, every unit once.
//
// The window only takes views of the capture (pointers to its blocks, no
// copy) and posts them; copying, cutting and handing over run on the
// saver's own thread, never the window's or the library's. The writer
// writes on a thread of its own.
//
// A song being kept ends at the next song's start, or when the station
// changes (Finish: what the capture held of it then is the file, named as
// cut short unless the download had ended), or when the saver goes (the
// window closes: the same). Recording stops on
// request, at a station change, or at a write failure. A song still
// running when recording is stopped on request is kept on to its end, or
// cut short there with a name that says so, as the listener chose; one
// the listener asked to save is always kept to its end.
//
// Writing keeps pace with the disk: while songs run, a little at a time;
// what a station change or the closing window leaves is handed over in
// pieces as fast as the writer takes them, so that no song is lost to a
// full queue however long it is.
//
// Failures come as a short text in the listener's language through the
// failed signal; playback never hears of them.
//
// Threads: every member function and every signal on the thread that made
// the saver (the window's).
#ifndef TOLVERA_APP_RECORDER_SONGSAVER_H
#define TOLVERA_APP_RECORDER_SONGSAVER_H

#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "play/CaptureBuffer.h"

class SongWriter;

class SongSaver : public QObject {
  Q_OBJECT

 public:
  // A song as the window knows it: the request whose stream plays it, its
  // first byte in that stream's body, what the station calls it, and the
  // station.
  struct Song {
    std::uint64_t request = 0;
    std::uint64_t start = 0;
    QString title;
    QString station;
    QString address;
  };

  enum class Recording { Off, On };
  // What becomes of the song running when recording is stopped.
  enum class AtStop { FinishSong, KeepPartial };

  // capture outlives the saver.
  explicit SongSaver(const CaptureBuffer& capture, QObject* parent = nullptr);
  // Writes what the capture holds of the songs being kept, and waits for
  // the writing to end.
  ~SongSaver() override;
  SongSaver(const SongSaver&) = delete;
  SongSaver& operator=(const SongSaver&) = delete;

  // Keeps song (again only if it is not being kept already).
  void Save(const Song& song);
  // Starts recording with song, the one playing.
  void StartRecording(const Song& song);
  // Stops recording; the song running then ends as atStop says: cut
  // short, just after the unit that begins at body offset heard (the one
  // heard now), or, without it, with what the capture holds.
  void StopRecording(AtStop atStop, std::optional<std::uint64_t> heard = std::nullopt);
  Recording CurrentRecording() const { return recording; }
  // True while a song is being kept or recording is on: the window then
  // tells the saver where the next song begins.
  bool Busy() const { return recording == Recording::On || keeping; }
  // The next song began; the one being kept ends there.
  void NextSong(const Song& song);
  // The station changes: the songs being kept end with what the capture
  // holds now, and recording stops.
  void Finish();

 signals:
  void failed(const QString& message);
  void saved(const QString& path);
  void recordingChanged(SongSaver::Recording recording);

 private:
  struct Cutter;

  void Post(std::function<void(Cutter&)> job);
  // From the saver's thread: call runs on the window's thread. The calls
  // wait in a queue under a lock of our own, and Qt is asked by name to
  // run them, so that nothing of ours crosses threads inside Qt's event
  // queue (whose locking the thread checker cannot see).
  void ToWindow(std::function<void()> call);
  Q_INVOKABLE void RunToWindow();
  // From the writer's worker: report goes to the window's thread by way of
  // the saver's own, so that one thread only posts to the saver.
  void Relay(std::function<void()> report);
  void Follow();
  void Run();

  const CaptureBuffer& capture;
  QTimer follow;
  Recording recording = Recording::Off;
  bool keeping = false;       // a song is kept, as far as the thread said
  std::uint64_t commands = 0;  // posted so far; reports of older ones wait

  std::mutex mutex;
  std::condition_variable wake;
  // Guarded by mutex.
  std::deque<std::function<void(Cutter&)>> jobs;
  bool closing = false;

  std::mutex toWindowMutex;
  std::deque<std::function<void()>> toWindow;  // guarded by toWindowMutex

  std::unique_ptr<Cutter> cutter;  // the thread's own
  std::thread thread;              // last: started once all above exists
};

#endif
