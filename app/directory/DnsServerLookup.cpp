// SPDX-License-Identifier: GPL-3.0-or-later
#include <QDnsLookup>
#include <QHostAddress>
#include <QSet>

#include "ServerLookup.h"

namespace {

// Asks DNS for the station directory's servers and hands their https base addresses to a callback.
// FindServers starts with the service record; if that yields no target, a failed lookup included,
// FindByAddresses looks up addresses and asks for the name of each through ReverseLookupName. The
// steps run on the event loop, and those of the second way share a server list and a count of
// lookups still out, which decides when the callback runs.
const QString ServiceRecord = QStringLiteral("_api._tcp.radio-browser.info");
const QString AllServers = QStringLiteral("all.api.radio-browser.info");

QUrl ServerAddress(const QString& host) {
  QString name = host;
  if (name.endsWith(u'.')) name.chop(1);  // DNS names come fully qualified
  QUrl address;
  address.setScheme(QStringLiteral("https"));
  address.setHost(name);
  return address;
}

// One search at a time; each step's QDnsLookup is a child of this object,
// so that destroying the lookup ends every step under way without a call.
class DnsServerLookup : public QObject, public ServerLookup {
 public:
  void FindServers(std::function<void(QList<QUrl>)> found) override {
    auto* lookup = new QDnsLookup(QDnsLookup::SRV, ServiceRecord, this);
    connect(lookup, &QDnsLookup::finished, this, [this, lookup, found] {
      lookup->deleteLater();
      QList<QUrl> servers;
      QSet<QString> seen;
      for (const QDnsServiceRecord& record : lookup->serviceRecords()) {
        // Several records may name the same target; the first one counts.
        if (seen.contains(record.target())) continue;
        seen.insert(record.target());
        servers << ServerAddress(record.target());
      }
      if (!servers.isEmpty()) {
        found(servers);
        return;
      }
      FindByAddresses(found);
    });
    lookup->lookup();
  }

 private:
  // The addresses of all.api (A and AAAA, asked apart: resolvers refuse
  // ANY), then the name of each; the answer comes when the last lookup has
  // ended.
  void FindByAddresses(std::function<void(QList<QUrl>)> found) {
    auto servers = std::make_shared<QList<QUrl>>();
    // Counts lookups still out, starting with A and AAAA. If A finds two addresses, the count goes
    // from 2 to 4, then to 3 as A itself ends; found runs when the last one brings it to 0, even
    // with an empty list.
    auto left = std::make_shared<int>(2);
    auto done = [servers, left, found] {
      if (--*left == 0) found(*servers);
    };
    for (QDnsLookup::Type type : {QDnsLookup::A, QDnsLookup::AAAA}) {
      auto* lookup = new QDnsLookup(type, AllServers, this);
      connect(lookup, &QDnsLookup::finished, this,
              [this, lookup, servers, left, done] {
                lookup->deleteLater();
                for (const QDnsHostAddressRecord& record : lookup->hostAddressRecords()) {
                  // Counted before done() below takes off the forward lookup, so that the count
                  // cannot reach 0 while a reverse lookup is still to come.
                  ++*left;
                  auto* reverse = new QDnsLookup(
                      QDnsLookup::PTR, ReverseLookupName(record.value()), this);
                  connect(reverse, &QDnsLookup::finished, this,
                          [reverse, servers, done] {
                            reverse->deleteLater();
                            for (const QDnsDomainNameRecord& name : reverse->pointerRecords()) {
                              QUrl server = ServerAddress(name.value());
                              // A server with both an IPv4 and an IPv6 address turns up once for
                              // each.
                              if (!servers->contains(server)) servers->append(server);
                            }
                            done();
                          });
                  reverse->lookup();
                }
                done();
              });
      lookup->lookup();
    }
  }

};

}  // namespace

QString ReverseLookupName(const QHostAddress& address) {
  if (address.protocol() == QAbstractSocket::IPv4Protocol) {
    // The first byte is the highest in value, so bytes 1, 2, 3, 4 give 4.3.2.1.in-addr.arpa.
    const quint32 value = address.toIPv4Address();
    return QStringLiteral("%1.%2.%3.%4.in-addr.arpa")
        .arg(value & 0xFF)
        .arg((value >> 8) & 0xFF)
        .arg((value >> 16) & 0xFF)
        .arg(value >> 24);
  }
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  QString name;
  // From the last byte to the first, low nibble before high: a last byte of 0x2a adds "a.2.", and
  // 16 bytes make 32 nibbles.
  for (int index = 15; index >= 0; --index) {
    name += QString::number(bytes[index] & 0xF, 16) + u'.';
    name += QString::number(bytes[index] >> 4, 16) + u'.';
  }
  return name + QStringLiteral("ip6.arpa");
}

std::unique_ptr<ServerLookup> MakeDnsServerLookup() {
  return std::make_unique<DnsServerLookup>();
}
