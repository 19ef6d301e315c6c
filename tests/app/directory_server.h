// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the community station directory, for the player's tests:
// an HTTP or HTTPS server on 127.0.0.1 (with the test certificate for
// 127.0.0.1) that answers the directory's station search and click count
// with the JSON the real directory sends, and records what it was asked.
//
// Threads: the thread that made it, through its event loop; the tests
// wait for its state with QTest::qWaitFor.
#ifndef TOLVERA_TESTS_APP_DIRECTORY_SERVER_H
#define TOLVERA_TESTS_APP_DIRECTORY_SERVER_H

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QTcpServer>
#include <QUrl>
#include <QUrlQuery>

namespace tolvera::testing {

// One station as the directory lists it, with the fields real answers have.
struct ListedStation {
  QString stationuuid;
  QString name;
  QString url;
  QString urlResolved;
  QString codec = QStringLiteral("MP3");
  int bitrate = 128;
  QString countrycode = QStringLiteral("DE");
  int hls = 0;
  int lastcheckok = 1;
};

// The JSON array the directory answers a search with.
QByteArray StationsJson(const QList<ListedStation>& stations);

// Makes the test CA trusted by every QSslSocket from now on.
void TrustTestCertificates();

// A port on 127.0.0.1 where nothing listens.
quint16 DeadPort();

class DirectoryServer : public QTcpServer {
 public:
  enum class Transport { Plain, Tls };
  // What the server does with a search.
  enum class Searches {
    Answer,     // the stations set by Answer()
    Hold,       // never answers; the connection stays open
    Oversized,  // a valid head, then more than 1 MiB of body
    Garbage,    // 200 with a body that is not JSON
  };

  struct Request {
    QByteArray method;
    QString path;
    QUrlQuery query;
    QByteArray userAgent;
  };

  enum class Certificate { Trusted, SelfSigned };

  explicit DirectoryServer(Transport transport = Transport::Tls,
                           Certificate certificate = Certificate::Trusted);

  // https://127.0.0.1:<port> (or http://).
  QUrl Address() const;
  void Answer(const QList<ListedStation>& stations);
  void SetSearches(Searches searches) { mode = searches; }

  // Every request, in the order they arrived.
  const QList<Request>& Requests() const { return requests; }
  // The searches (name=...) asked for, in order.
  QStringList SearchedNames() const;
  // The stationuuid of each click count.
  QStringList ClickedStations() const;
  // Connections with a request that the client closed before an answer.
  int Abandoned() const { return abandoned; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  // Answers the request in head; false when it is held unanswered.
  bool Handle(QTcpSocket* socket, const QByteArray& head);

  Transport transport;
  Certificate certificate;
  Searches mode = Searches::Answer;
  QByteArray stations = "[]";
  QList<Request> requests;
  int abandoned = 0;
};

}  // namespace tolvera::testing

#endif
