// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the directory's servers.
//
// The community station directory (radio-browser.info) runs several
// mirrors and asks its clients to find them by name rather than to hard-code
// one: the SRV record _api._tcp.radio-browser.info names every server, and
// all.api.radio-browser.info has the address of each of them, whose reverse
// names are the servers' names again. ServerLookup is that search behind an
// interface, so that the tests can stand in a lookup of their own.
//
// Threads: the UI thread; FindServers returns at once and calls back later
// on the same thread, exactly once, unless the lookup is destroyed first.
#ifndef TOLVERA_APP_DIRECTORY_SERVERLOOKUP_H
#define TOLVERA_APP_DIRECTORY_SERVERLOOKUP_H

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>

class ServerLookup {
 public:
  virtual ~ServerLookup() = default;
  // Calls found with the base address of each server (https://host[:port]),
  // in no particular order; an empty list when none could be found.
  virtual void FindServers(std::function<void(QList<QUrl>)> found) = 0;
};

// The name a reverse (PTR) lookup asks for an address: its bytes, or for
// IPv6 its nibbles, lowest first, under in-addr.arpa or ip6.arpa.
QString ReverseLookupName(const QHostAddress& address);

// The lookup through the system's DNS (QDnsLookup): the SRV record first,
// and when that gives nothing, the addresses of all.api and their reverse
// names.
std::unique_ptr<ServerLookup> MakeDnsServerLookup();

#endif
