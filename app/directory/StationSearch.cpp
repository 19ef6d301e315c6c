// SPDX-License-Identifier: GPL-3.0-or-later
#include "StationSearch.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSet>
#include <QShortcut>
#include <QStandardItemModel>

namespace {

// Turns typing in the address box into popup rows, and player states into names and entries in the
// listener's lists. A typed text waits for the timer; SearchNow then shows the local matches and
// asks the directory, whose answer rebuilds the popup through Fill. Chosen remembers the picked
// station and hands its address to open. StateChanged later uses that memory to name the request,
// count the click and record the station, and then clears it.
const QKeySequence FavouriteKey(Qt::CTRL | Qt::Key_D);

// A half-typed "https:" is still a search text; it becomes an address only with the "://".
bool IsAddress(const QString& text) { return text.contains(u"://"); }

// Buffering alone is not enough: before playback has started it does not count yet.
bool ReachedPlayback(const PlayerModel::State& state) {
  return state.phase == PlayerModel::Phase::Playing ||
         (state.phase == PlayerModel::Phase::Buffering &&
          state.playback == PlayerModel::Playback::Started);
}

// The visible text may carry codec and bitrate as well, so the plain name travels in a role of its
// own for Chosen to read back.
QStandardItem* Row(const QString& text, const StationEntry& entry) {
  auto* row = new QStandardItem(text);
  row->setData(entry.address, StationSearch::AddressRole);
  row->setData(entry.name, StationSearch::NameRole);
  row->setData(entry.directoryId, StationSearch::DirectoryIdRole);
  row->setToolTip(entry.address);
  row->setEditable(false);
  return row;
}

}  // namespace

StationSearch::StationSearch(QWidget& window, QLineEdit& addressBox,
                             PlayerModel& playerModel,
                             std::function<void(const QString&)> opener,
                             std::unique_ptr<StationDirectory> stationDirectory,
                             std::unique_ptr<StationList> stationList)
    : QObject(&window), box(addressBox), model(playerModel), open(std::move(opener)),
      directory(std::move(stationDirectory)), stations(std::move(stationList)) {

  typing.setSingleShot(true);
  typing.setInterval(SearchDelayMs);
  connect(&typing, &QTimer::timeout, this, &StationSearch::SearchNow);
  // Only what the listener types: text the program puts in sends nothing.
  connect(&box, &QLineEdit::textEdited, this, &StationSearch::Typed);
  box.installEventFilter(this);

  connect(directory.get(), &StationDirectory::found, this,
          &StationSearch::ShowDirectory);
  connect(directory.get(), &StationDirectory::unreachable, this,
          &StationSearch::ShowOffline);

  box.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&box, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& where) {
            QMenu* menu = MakeContextMenu();
            // popup returns at once, so the menu has to delete itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(this->box.mapToGlobal(where));
          });
  auto* shortcut = new QShortcut(FavouriteKey, &window);
  connect(shortcut, &QShortcut::activated, this, &StationSearch::ToggleFavourite);

  connect(&model, &PlayerModel::stateChanged, this, &StationSearch::StateChanged);
  // A station already listed takes the name it gives itself, or its
  // playlist gives it, as soon as it is known.
  connect(&model, &PlayerModel::stationNameChanged, this,
          [this](const PlayerModel::StationName& name) {
            if (name.source == PlayerModel::NameSource::Station ||
                name.source == PlayerModel::NameSource::Playlist)
              this->stations->NameStation(this->model.Address(), name.text);
          });
}

QCompleter& StationSearch::Completer() {
  if (completer == nullptr) {
    rows = new QStandardItemModel(this);
    completer = new QCompleter(rows, this);
    // Attached with setWidget and not as the box's own completer, so that the box does not put a
    // chosen row's text into itself.
    completer->setWidget(&box);
    // The rows are matched before they get here. Filtering again by prefix would lose stations
    // that matched in the middle of the name or by address.
    completer->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer->setMaxVisibleItems(12);
    connect(completer, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
            &StationSearch::Chosen);
  }
  return *completer;
}

QMenu* StationSearch::MakeContextMenu() {
  QMenu* menu = box.createStandardContextMenu();
  menu->addSeparator();
  const StationEntry current = CurrentStation();
  QAction* favourite = menu->addAction(
      stations->IsFavourite(current.address) ? tr("移出收藏") : tr("加入收藏"));
  favourite->setObjectName(QStringLiteral("favourite"));
  favourite->setShortcut(FavouriteKey);
  favourite->setEnabled(!current.address.isEmpty());
  connect(favourite, &QAction::triggered, this, &StationSearch::ToggleFavourite);
  return menu;
}

void StationSearch::ToggleFavourite() {
  const StationEntry current = CurrentStation();
  if (current.address.isEmpty()) return;
  // Has to be read before the toggle, which reverses it.
  const bool wasFavourite = stations->IsFavourite(current.address);
  stations->ToggleFavourite(current);
  emit favouriteChanged(current, wasFavourite ? Favourite::Removed : Favourite::Added);
}

bool StationSearch::AddFavourite() {
  const StationEntry current = CurrentStation();
  if (current.address.isEmpty()) return false;
  if (stations->IsFavourite(current.address)) {
    emit favouriteChanged(current, Favourite::AlreadyThere);
    return true;
  }
  // The check above has ruled out a favourite, so this toggle can only add.
  stations->ToggleFavourite(current);
  emit favouriteChanged(current, Favourite::Added);
  return true;
}

bool StationSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &box) {
    if (event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
        box.text().isEmpty()) {
      ShowLocal(QString());
    }
    // The box takes Ctrl+D for itself where the platform binds it to an
    // edit; the listener still means the favourite.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->keyCombination() ==
            FavouriteKey[0]) {
      ToggleFavourite();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void StationSearch::Typed() {
  // Done on each edit, not when the timer fires, so an answer to the older text cannot arrive
  // during the delay.
  directory->Cancel();
  if (IsAddress(box.text())) {
    typing.stop();
    if (completer != nullptr) completer->popup()->hide();
    return;
  }
  // Starting a running timer sets it back. Four keys at 0, 100, 200 and 300 ms give one search, at
  // 600 ms.
  typing.start();
}

void StationSearch::SearchNow() {
  const QString text = box.text().trimmed();
  // The program may have put an address into the box while the timer ran, and Typed does not hear
  // of that.
  if (IsAddress(text)) return;
  ShowLocal(text);
  // A box that was emptied shows the listener's stations only.
  if (!text.isEmpty()) directory->Search(text);
}

void StationSearch::ShowLocal(const QString& text) {
  Fill(stations->Matching(text), {}, false);
}

void StationSearch::ShowDirectory(const QString& text,
                                  const QList<DirectoryStation>& found) {
  // The program can change the box without cancelling the search, so the answer may belong to a
  // text no longer there.
  if (text != box.text().trimmed()) return;
  Fill(stations->Matching(text), found, false);
}

void StationSearch::ShowOffline(const QString& text) {
  if (text != box.text().trimmed()) return;
  Fill(stations->Matching(text), {}, true);
}

void StationSearch::Fill(const QList<StationEntry>& local,
                         const QList<DirectoryStation>& found, bool offline) {
  // Must come before any use of rows, which Completer creates together with the popup.
  QCompleter& suggestions = Completer();
  rows->clear();
  QSet<QString> listed;
  for (const StationEntry& entry : local) {
    rows->appendRow(Row(entry.name, entry));
    listed.insert(entry.address);
  }
  if (offline) {
    auto* line = new QStandardItem(tr("无法连接电台目录"));
    // The notice cannot be selected, and it has no address, so Chosen would ignore it as well.
    line->setFlags(Qt::NoItemFlags);
    rows->appendRow(line);
  }
  for (const DirectoryStation& station : found) {
    // The listener's own row wins over the directory's, and of two directory stations with one
    // address the first stays.
    if (listed.contains(station.address)) continue;
    listed.insert(station.address);
    QStringList details;
    if (!station.codec.isEmpty()) details << station.codec;
    if (station.bitrate > 0) details << tr("%1 kbit/s").arg(station.bitrate);
    if (!station.countryCode.isEmpty()) details << station.countryCode;
    QString text = station.name;
    // A station "Jazz" with MP3, 128 and DE reads "Jazz  ·  MP3 128 kbit/s DE"; details that are
    // unknown leave no gap.
    if (!details.isEmpty()) text += QStringLiteral("  ·  ") + details.join(u' ');
    rows->appendRow(Row(text, station.Entry()));
  }
  // An answer that comes after the listener has left the box (clicked
  // "play", say) pops up nothing.
  if (rows->rowCount() == 0 || !box.hasFocus()) {
    suggestions.popup()->hide();
    return;
  }
  suggestions.setCompletionPrefix(QString());
  suggestions.complete();
}

void StationSearch::Chosen(const QModelIndex& index) {
  const QString address = index.data(AddressRole).toString();
  if (address.isEmpty()) return;
  // Stored before open is called, since the request that open starts may reach StateChanged at
  // once.
  chosen = StationEntry{index.data(NameRole).toString(), address,
                        index.data(DirectoryIdRole).toString()};
  open(address);
}

// The name is taken from the weakest source upwards: the address itself, then the lists, or the
// chosen station in their place, and last the model's name if it is more than the address.
StationEntry StationSearch::CurrentStation() const {
  QString address = model.Address();
  if (address.isEmpty() && IsAddress(box.text())) address = box.text().trimmed();
  if (address.isEmpty()) return {};
  StationEntry entry{address, address, QString()};
  if (chosen && chosen->address == address) {
    entry = *chosen;
  } else if (const StationEntry* known = stations->Find(address)) {
    entry = *known;
  }
  // The model's name belongs to the model's address and must not be given to one read from the
  // box.
  if (address == model.Address() &&
      model.Name().source != PlayerModel::NameSource::Address)
    entry.name = model.Name().text;
  return entry;
}

void StationSearch::StateChanged(const PlayerModel::State& state) {
  if (state.phase == PlayerModel::Phase::Opening) {
    // The directory's name for the station, when it was chosen there now
    // or before: the model shows it from the start.
    const QString address = model.Address();
    const StationEntry* listed = stations->Find(address);
    // The station just chosen goes before a listed copy, which may lack the directory id or have
    // an older name.
    if (chosen && chosen->address == address) listed = &*chosen;
    // Without an id the name did not come from the directory and is not reported as such.
    if (listed != nullptr && !listed->directoryId.isEmpty())
      model.ReportDirectoryName(state.request, listed->name);
    return;
  }
  // One request may swing between Playing and Buffering many times; its number lets it be recorded
  // and counted only once.
  if (!ReachedPlayback(state) || state.request == recordedRequest) return;
  recordedRequest = state.request;
  const StationEntry entry = CurrentStation();
  if (chosen && chosen->address == entry.address &&
      !chosen->directoryId.isEmpty())
    directory->CountClick(chosen->directoryId);
  // Only after CurrentStation and the click count, which both read it. A later request for the
  // same address is not counted again unless the station is chosen anew.
  chosen.reset();
  stations->AddRecent(entry);
}
