// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a station from the address box, and keeping the listener's
// stations.
//
// StationSearch attaches to the window's address box and the player model:
// - Typing: about SearchDelayMs after the last key, a text that is not an
//   address (it has no "://") is looked up among the listener's stations
//   and in the directory, and a popup under the box lists the matches, the
//   listener's own first, then up to 20 of the directory's (name, codec,
//   bitrate, country). When the directory is out of reach the popup says so
//   on a line of its own under the listener's stations. Only typing starts
//   a search: text put into the box by the program sends nothing.
// - An empty box that gets the focus offers the favourites and recent
//   stations.
// - Choosing a station hands its address to open, which puts it into the
//   box and starts it as a click on "play" does.
// - Ctrl+D in the window, and the box's context menu (which keeps the
//   standard edit actions), add the current station to the favourites or
//   remove it (favouriteChanged tells which). The current station is the player model's address, else the
//   box's text when that is an address.
// - A request of a station the directory names (chosen there now, or
//   listed with its directory id) gives the player model the directory's
//   name as it begins. A request that reaches playback puts its station
//   first in the recent list, named as the model names it, unless the
//   model knows only its address and the lists know a name already. A
//   station chosen from the directory is counted once by the directory
//   when it starts playing. When the model learns the station's own name,
//   or its playlist's, a listed entry the directory does not name takes it.
//
// Threads: the UI thread only.
#ifndef TOLVERA_APP_DIRECTORY_STATIONSEARCH_H
#define TOLVERA_APP_DIRECTORY_STATIONSEARCH_H

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "player/PlayerModel.h"
#include "Station.h"
#include "StationDirectory.h"
#include "StationList.h"

class QCompleter;
class QLineEdit;
class QMenu;
class QStandardItemModel;
class QWidget;

class StationSearch : public QObject {
  Q_OBJECT

 public:
  static constexpr int SearchDelayMs = 300;
  // What each popup row holds beside its text.
  static constexpr int AddressRole = Qt::UserRole + 1;
  static constexpr int NameRole = Qt::UserRole + 2;
  static constexpr int DirectoryIdRole = Qt::UserRole + 3;

  // box and model outlive this object (it is a child of the window);
  // window receives Ctrl+D.
  StationSearch(QWidget& window, QLineEdit& box, PlayerModel& model,
                std::function<void(const QString&)> open,
                std::unique_ptr<StationDirectory> directory,
                std::unique_ptr<StationList> stations);

  // The suggestions under the box; made when first needed (the listener
  // types or enters the box), not with the window.
  QCompleter& Completer();
  StationList& Stations() { return *stations; }
  // The box's context menu: the standard edit actions and the favourite's.
  // A child of the box, which the caller deletes when it is done with it.
  QMenu* MakeContextMenu();
  // Adds the current station to the favourites or removes it.
  void ToggleFavourite();
  // Adds the current station to the favourites unless it is one already;
  // false when there is no current station.
  bool AddFavourite();

  enum class Favourite { Added, Removed, AlreadyThere };

 signals:
  // What ToggleFavourite or AddFavourite did to station.
  void favouriteChanged(const StationEntry& station, StationSearch::Favourite change);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Typed();
  void SearchNow();
  void ShowLocal(const QString& text);
  void ShowDirectory(const QString& text, const QList<DirectoryStation>& found);
  void ShowOffline(const QString& text);
  void Fill(const QList<StationEntry>& local, const QList<DirectoryStation>& found,
            bool offline);
  void Chosen(const QModelIndex& index);
  void StateChanged(const PlayerModel::State& state);
  StationEntry CurrentStation() const;

  QLineEdit& box;
  PlayerModel& model;
  std::function<void(const QString&)> open;
  std::unique_ptr<StationDirectory> directory;
  std::unique_ptr<StationList> stations;
  QStandardItemModel* rows = nullptr;
  QCompleter* completer = nullptr;
  QTimer typing;
  // The station last chosen from the popup, until a request of another
  // address reaches playback.
  std::optional<StationEntry> chosen;
  std::uint64_t recordedRequest = 0;  // the last request put in the recent list
};

#endif
