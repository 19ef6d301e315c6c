// SPDX-License-Identifier: GPL-3.0-or-later
#include "directory_server.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

#include "tolvera/testing/paths.h"

namespace tolvera::testing {

namespace {

// Plays a station directory over HTTP or HTTPS on the loopback address, so that a client can be
// tested against known answers. Each connection gathers bytes until the request head is complete,
// then Handle records the request and answers it as the current mode says. Mode and station list
// are read when a request arrives, so a change affects later requests only. Everything runs on
// socket signals, so the server's thread needs a running event loop.
struct Connection : QObject {
  explicit Connection(QObject* socket) : QObject(socket) {}
  QByteArray head;
  bool answered = false;
  bool held = false;  // a search left without an answer
};

}  // namespace

// Fields that are the same for every station are fixed here; the rest come from the list. An empty
// list gives "[]".
QByteArray StationsJson(const QList<ListedStation>& listed) {
  QJsonArray array;
  for (const ListedStation& station : listed) {
    array.append(QJsonObject{
        {QStringLiteral("changeuuid"), QStringLiteral("00000000-0000-0000-0000-000000000000")},
        {QStringLiteral("stationuuid"), station.stationuuid},
        {QStringLiteral("name"), station.name},
        {QStringLiteral("url"), station.url},
        {QStringLiteral("url_resolved"), station.urlResolved},
        {QStringLiteral("homepage"), QStringLiteral("https://example.org/")},
        {QStringLiteral("favicon"), QStringLiteral("https://example.org/icon.png")},
        {QStringLiteral("tags"), QStringLiteral("news,talk")},
        {QStringLiteral("country"), QStringLiteral("Germany")},
        {QStringLiteral("countrycode"), station.countrycode},
        {QStringLiteral("codec"), station.codec},
        {QStringLiteral("bitrate"), station.bitrate},
        {QStringLiteral("hls"), station.hls},
        {QStringLiteral("lastcheckok"), station.lastcheckok},
        {QStringLiteral("clickcount"), 42},
    });
  }
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Adds the test authority to the default configuration of the whole process, beside those already
// there. Call it before the client connects, as existing connections keep their settings.
void TrustTestCertificates() {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.addCaCertificates(QString::fromStdString(test_ca_file()));
  QSslConfiguration::setDefaultConfiguration(configuration);
}

// The system picks a free port, which is closed again at once, so connecting to it is refused as
// long as nothing else takes it.
quint16 DeadPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

DirectoryServer::DirectoryServer(Transport kind, Certificate identity)
    : transport(kind), certificate(identity) {
  // No port is given, so the system chooses one; Address() reads it back.
  listen(QHostAddress::LocalHost);
}

QUrl DirectoryServer::Address() const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                  .arg(transport == Transport::Tls ? u"https" : u"http")
                  .arg(serverPort()));
}

void DirectoryServer::Answer(const QList<ListedStation>& listed) {
  stations = StationsJson(listed);
}

// In order of arrival, held searches included. Decoding turns "a%20b" into "a b", while a plus
// sign stays a plus.
QStringList DirectoryServer::SearchedNames() const {
  QStringList names;
  for (const Request& request : requests)
    if (request.path == u"/json/stations/search")
      names << request.query.queryItemValue(QStringLiteral("name"),
                                            QUrl::FullyDecoded);
  return names;
}

// The prefix is cut off: "/json/url/abc" gives "abc".
QStringList DirectoryServer::ClickedStations() const {
  QStringList clicked;
  const QString prefix = QStringLiteral("/json/url/");
  for (const Request& request : requests)
    if (request.path.startsWith(prefix)) clicked << request.path.mid(prefix.size());
  return clicked;
}

// Replaces the base class's handling, so these sockets never show up as pending connections.
void DirectoryServer::incomingConnection(qintptr descriptor) {
  QTcpSocket* socket = nullptr;
  if (transport == Transport::Tls) {
    auto* secure = new QSslSocket(this);
    secure->setSocketDescriptor(descriptor);
    // The self-signed identity is for clients that should refuse the connection.
    const TlsIdentity identity = certificate == Certificate::Trusted
                                     ? server_identity()
                                     : self_signed_identity();
    secure->setLocalCertificate(QString::fromStdString(identity.cert_file));
    QFile key(QString::fromStdString(identity.key_file));
    key.open(QIODevice::ReadOnly);
    secure->setPrivateKey(QSslKey(&key, QSsl::Ec));
    // Certificate and key must be set by now, as the handshake uses them.
    secure->startServerEncryption();
    socket = secure;
  } else {
    socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
  }
  // What one connection has read, owned by its socket.
  auto* connection = new Connection(socket);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, connection] {
    connection->head.append(socket->readAll());
    // A head may arrive in several pieces, so nothing happens before its blank line. Later bytes
    // get no second answer.
    if (connection->answered || !connection->head.contains("\r\n\r\n")) return;
    connection->answered = true;
    if (!Handle(socket, connection->head)) connection->held = true;
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket, connection] {
    // Counts clients that hung up on a held search, for example by cancelling it.
    if (connection->held) ++abandoned;
    // Deferred because the socket is still emitting this signal; its Connection is deleted with
    // it.
    socket->deleteLater();
  });
}

// Returns false only for a held search, which stays open with nothing written.
bool DirectoryServer::Handle(QTcpSocket* socket, const QByteArray& head) {
  const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
  const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
  Request request;
  request.method = start.value(0);
  const QUrl target(QString::fromLatin1(start.value(1)));
  request.path = target.path();
  // Kept encoded so that an "&" sent as %26 does not split a value in two.
  request.query = QUrlQuery(target.query(QUrl::FullyEncoded));
  for (const QByteArray& line : lines) {
    if (line.toLower().startsWith("user-agent:"))
      request.userAgent = line.mid(line.indexOf(':') + 1).trimmed();
  }
  // Recorded before the mode is looked at, so unanswered searches count too.
  requests << request;

  QByteArray body = "[]";
  if (request.path == u"/json/stations/search") {
    switch (mode) {
      case Searches::Answer:
        body = stations;
        break;
      case Searches::Hold:
        return false;
      case Searches::Oversized:
        // Spaces are valid JSON, so this is still an empty array and only its size, just over 2
        // MiB, is unusual.
        body = "[" + QByteArray(2 * 1024 * 1024, ' ') + "]";
        break;
      case Searches::Garbage:
        body = "<html>not the directory</html>";
        break;
    }
  } else if (request.path.startsWith(u"/json/url/")) {
    body = R"({"ok":true,"message":"retrieved station url"})";
  }
  // The oversized answer says nothing of its length: the client must stop
  // reading by itself.
  const QByteArray length =
      mode == Searches::Oversized && request.path == u"/json/stations/search"
          ? QByteArray()
          : "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                "Connection: close\r\n" + length + "\r\n" + body);
  // Closes after the pending bytes are written, which also marks the end of a body sent without a
  // length.
  socket->disconnectFromHost();
  return true;
}

}  // namespace tolvera::testing
