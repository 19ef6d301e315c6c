// SPDX-License-Identifier: GPL-3.0-or-later
// The client of the community station directory (radio-browser.info).
//
// Search asks one of the directory's servers for the stations whose name
// contains a text, the most listened to first, broken ones left out. Each
// search cancels the one before it: only the newest text is ever answered,
// by exactly one of found or unreachable. CountClick tells the directory
// that one of its stations has been started, as it asks its clients to.
//
// Servers: named by the environment variable TOLVERA_DIRECTORY_SERVER
// (https://host[:port]; for the tests also http://) when it is set, else
// found through a ServerLookup at the first search, never before. One of
// them is picked at random; a server that fails (no connection, no answer
// within the timeout, an error status, an answer that is not the
// directory's JSON or is larger than 1 MiB) is left for the next one, and
// a search fails only when every server has failed it. Discovery is tried
// again at the next search when it found nothing.
//
// Every request is HTTPS with the certificate checked (Qt's default),
// goes through no proxy, and carries the User-Agent
// Tolvera/<application version>.
//
// Threads: the UI thread only; nothing here blocks, answers arrive as
// signals on the same thread.
#ifndef TOLVERA_APP_DIRECTORY_STATIONDIRECTORY_H
#define TOLVERA_APP_DIRECTORY_STATIONDIRECTORY_H

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

#include "ServerLookup.h"
#include "Station.h"

class QNetworkReply;

// Whether the directory's HLS stations are listed. The audio library plays
// them (input/hls/), so they are; the switch hides them again for a library
// built without HLS.
enum class HlsStations { Hidden, Listed };
inline constexpr HlsStations kHlsStations = HlsStations::Listed;

class StationDirectory : public QObject {
  Q_OBJECT

 public:
  // The most stations one search lists.
  static constexpr int SearchLimit = 20;
  // The largest answer read; a larger one counts as the server's failure.
  static constexpr qint64 AnswerLimit = 1024 * 1024;
  // How long a server may take to answer or to go on sending.
  static constexpr int TimeoutMs = 5000;

  // Which of the servers found is asked first: one at random, which
  // spreads the listeners over the mirrors, or the first listed (for the
  // tests, which need to know the order of fail-over).
  enum class FirstServer { Random, Listed };

  // Servers found through lookup.
  explicit StationDirectory(std::unique_ptr<ServerLookup> lookup,
                            FirstServer first = FirstServer::Random,
                            QObject* parent = nullptr);
  // The one server given.
  explicit StationDirectory(const QUrl& server, QObject* parent = nullptr);
  ~StationDirectory() override;

  // The server of TOLVERA_DIRECTORY_SERVER when it is set, else the DNS.
  static std::unique_ptr<StationDirectory> FromEnvironment(
      QObject* parent = nullptr);

  // Starts searching for text, cancelling the search under way.
  void Search(const QString& text);
  // Cancels the search under way, if any; neither signal comes for it.
  void Cancel();
  // Sends the directory one play of the station; fire and forget.
  void CountClick(const QString& directoryId);

 signals:
  void found(const QString& text, const QList<DirectoryStation>& stations);
  void unreachable(const QString& text);

 private:
  void Discover();
  void Ask();
  void Answered(QNetworkReply* reply);
  void ServerFailed();
  QNetworkRequest Request(const QUrl& address) const;
  // Made at the first request: the window starts without it.
  QNetworkAccessManager& Network();

  std::unique_ptr<QNetworkAccessManager> network;
  std::unique_ptr<ServerLookup> lookup;
  FirstServer first = FirstServer::Random;
  bool discovering = false;
  QList<QUrl> servers;  // in the order they are tried
  qsizetype server = 0;  // the one to ask first
  // The search under way: its text, how many servers have failed it, and
  // its reply while one is awaited.
  QString text;
  bool searching = false;
  qsizetype failures = 0;
  QPointer<QNetworkReply> reply;
};

#endif
