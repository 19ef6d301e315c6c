// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationDirectory.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <algorithm>
#include <optional>

namespace {

// Search drops the previous request, then either looks up the servers through Discover or goes
// straight to Ask, which requests the stations from the current server. Answered checks the reply
// and has ParseStations turn its JSON into the list that found carries. A bad reply goes to
// ServerFailed, which asks the next server or, when each one has failed this search, emits
// unreachable. The server list and the current position in it outlive a search, while text,
// failures and reply belong to the newest one.
const char ServerVariable[] = "TOLVERA_DIRECTORY_SERVER";

bool IsStreamAddress(const QUrl& address) {
  return address.isValid() && !address.host().isEmpty() &&
         (address.scheme() == u"http" || address.scheme() == u"https");
}

// The stations of one answer, in its order; null when it is not the
// directory's JSON (an array of objects).
std::optional<QList<DirectoryStation>> ParseStations(const QByteArray& body) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError || !document.isArray())
    return std::nullopt;
  QList<DirectoryStation> stations;
  for (const QJsonValue& value : document.array()) {
    // One element that is not an object spoils the whole answer, and the caller then turns to
    // another server.
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    // Only an explicit 0 drops the station; a missing field or one that is not a number reads as
    // 1.
    if (object.value(u"lastcheckok").toInt(1) == 0) continue;
    if (kHlsStations == HlsStations::Hidden && object.value(u"hls").toInt(0) != 0)
      continue;
    DirectoryStation station;
    station.directoryId = object.value(u"stationuuid").toString();
    station.name = object.value(u"name").toString().simplified();
    station.address = object.value(u"url_resolved").toString().trimmed();
    // The fallback also covers a url_resolved that is present but is not an http(s) address with a
    // host.
    if (!IsStreamAddress(QUrl(station.address)))
      station.address = object.value(u"url").toString().trimmed();
    if (!IsStreamAddress(QUrl(station.address))) continue;
    if (station.name.isEmpty()) station.name = station.address;
    station.codec = object.value(u"codec").toString().trimmed();
    station.bitrate = std::max(0, object.value(u"bitrate").toInt(0));
    station.countryCode = object.value(u"countrycode").toString().trimmed();
    stations << station;
    // Counted after the filters, so skipped stations use up no places, and a server that ignores
    // the limit in the query is still cut off here.
    if (stations.size() == StationDirectory::SearchLimit) break;
  }
  return stations;
}

}  // namespace

StationDirectory::StationDirectory(std::unique_ptr<ServerLookup> serverLookup,
                                   FirstServer firstServer, QObject* parent)
    : QObject(parent), lookup(std::move(serverLookup)), first(firstServer) {}

// With servers filled from the start, Search goes to Ask at once and this object needs no lookup.
StationDirectory::StationDirectory(const QUrl& onlyServer, QObject* parent)
    : QObject(parent), servers{onlyServer} {}

// Cancel disconnects the reply first, so that ending it cannot call Answered on a half-destroyed
// object.
StationDirectory::~StationDirectory() { Cancel(); }

QNetworkAccessManager& StationDirectory::Network() {
  if (!network) {
    network = std::make_unique<QNetworkAccessManager>();
    network->setProxy(QNetworkProxy::NoProxy);
  }
  return *network;
}

std::unique_ptr<StationDirectory> StationDirectory::FromEnvironment(
    QObject* parent) {
  const QString named = qEnvironmentVariable(ServerVariable).trimmed();
  if (!named.isEmpty()) {
    const QUrl server(named);
    if (IsStreamAddress(server))
      return std::make_unique<StationDirectory>(server, parent);
    qWarning("%s is not an http(s) address; the directory is left out",
             ServerVariable);
    // The one server is then an empty address. The list is not empty, so a mistyped variable does
    // not lead to discovery through the DNS.
    return std::make_unique<StationDirectory>(QUrl(), parent);
  }
  return std::make_unique<StationDirectory>(MakeDnsServerLookup(),
                                            FirstServer::Random, parent);
}

void StationDirectory::Search(const QString& searched) {
  Cancel();
  text = searched;
  searching = true;
  // The position in servers is kept: a search begins with the server that answered last, not with
  // a new random one.
  failures = 0;
  if (servers.isEmpty()) {
    Discover();
    return;
  }
  Ask();
}

// A discovery under way is not stopped. Its callback finds searching false and asks nothing, but
// the servers it brings are kept for the next search.
void StationDirectory::Cancel() {
  searching = false;
  if (reply) {
    QNetworkReply* cancelled = reply;
    reply = nullptr;
    // Must come before abort, which emits finished at once and would otherwise run Answered for a
    // cancelled search.
    cancelled->disconnect(this);
    cancelled->abort();
    cancelled->deleteLater();
  }
}

void StationDirectory::Discover() {
  if (!lookup) {
    searching = false;
    emit unreachable(text);
    return;
  }
  if (discovering) return;  // the search goes on when the servers are known
  discovering = true;
  lookup->FindServers([this](QList<QUrl> found) {
    discovering = false;
    // Servers from the lookup must be https; plain http is accepted only from the environment
    // variable.
    found.removeIf([](const QUrl& address) { return address.scheme() != u"https"; });
    // After the first server, the others follow in their order.
    if (!found.isEmpty()) {
      servers = found;
      server = first == FirstServer::Random
                   ? QRandomGenerator::global()->bounded(servers.size())
                   : 0;
    }
    if (!searching) return;
    if (servers.isEmpty()) {
      searching = false;
      emit unreachable(text);
      return;
    }
    // Ask reads text now, not as it was when discovery began. If "ja" started the discovery and
    // "jazz" followed, only "jazz" is sent.
    Ask();
  });
}

QNetworkRequest StationDirectory::Request(const QUrl& address) const {
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QStringLiteral("Tolvera/") +
                        QCoreApplication::applicationVersion());
  request.setTransferTimeout(TimeoutMs);
  // A redirect from https to http is refused and ends as an error, thus as a failure of this
  // server.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  return request;
}

void StationDirectory::Ask() {
  QUrl address = servers[server];
  address.setPath(QStringLiteral("/json/stations/search"));
  QUrlQuery query;
  // QUrlQuery expects encoded values and leaves a "+" alone, which servers commonly read as a
  // space. Encoded first, "a+b&c" goes out as "a%2Bb%26c" and stays one value.
  query.addQueryItem(QStringLiteral("name"),
                     QString::fromLatin1(QUrl::toPercentEncoding(text)));
  query.addQueryItem(QStringLiteral("hidebroken"), QStringLiteral("true"));
  query.addQueryItem(QStringLiteral("order"), QStringLiteral("clickcount"));
  query.addQueryItem(QStringLiteral("reverse"), QStringLiteral("true"));
  query.addQueryItem(QStringLiteral("limit"), QString::number(SearchLimit));
  address.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);

  QNetworkReply* asked = Network().get(Request(address));
  reply = asked;
  // Stop reading an answer as soon as it is too large, whatever its head
  // claims, so that a wrong server costs at most the bound.
  connect(asked, &QNetworkReply::downloadProgress, this,
          [this, asked](qint64 received, qint64 total) {
            // An unknown total is -1 and passes, so then only the received count sets the bound.
            if (received <= AnswerLimit && total <= AnswerLimit) return;
            // Set before abort, because abort runs Answered at once. The mark also counts when the
            // reply has already finished and abort does nothing.
            asked->setProperty("tooLarge", true);
            asked->abort();
          });
  connect(asked, &QNetworkReply::finished, this,
          [this, asked] { Answered(asked); });
}

void StationDirectory::Answered(QNetworkReply* answered) {
  answered->deleteLater();
  if (answered != reply) return;
  // Cleared before anything below can start another request, since Ask stores its new reply here.
  reply = nullptr;
  const int status =
      answered->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (answered->error() != QNetworkReply::NoError || status != 200 ||
      answered->property("tooLarge").toBool()) {
    ServerFailed();
    return;
  }
  std::optional<QList<DirectoryStation>> stations =
      ParseStations(answered->read(AnswerLimit));
  if (!stations) {
    ServerFailed();
    return;
  }
  // Cleared before the signal: a slot may start a new search, whose flag would be lost if this
  // came later.
  searching = false;
  emit found(text, *stations);
}

// With three servers and server at 2, the failures move it to 0, then 1, then back to 2; the third
// failure makes 3 < 3 false and ends the search. A single server ends it at its first failure.
void StationDirectory::ServerFailed() {
  ++failures;
  server = (server + 1) % servers.size();
  if (failures < servers.size()) {
    Ask();
    return;
  }
  searching = false;
  emit unreachable(text);
}

void StationDirectory::CountClick(const QString& directoryId) {
  static const QRegularExpression Uuid(QStringLiteral("^[0-9A-Fa-f-]{1,64}$"));
  // A click does not start a discovery, so it is dropped while no server is known. The pattern
  // keeps ids with characters such as "/" or "?" out of the path.
  if (servers.isEmpty() || !Uuid.match(directoryId).hasMatch()) return;
  QUrl address = servers[server];
  address.setPath(QStringLiteral("/json/url/") + directoryId);
  QNetworkReply* counted = Network().get(Request(address));
  // The body is not read, so this bounds what a long answer can pile up in memory.
  counted->setReadBufferSize(64 * 1024);
  connect(counted, &QNetworkReply::finished, counted, &QObject::deleteLater);
}
