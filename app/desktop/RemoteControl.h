// The running player on the session bus, so that a second launch (a
// playlist opened from the browser, a station link) plays in the window
// already open instead of starting a second player.
//
// Bus name kApplicationId, object kRemoteControlPath, interface
// kApplicationId, methods:
//   Open(s address)  puts the address into the edit box and starts it as a
//                    click on "play" does, and raises the window
//   Quit()           closes the window, as the listener would
//
// Without a session bus the player runs as before, alone and unreachable.
//
// Threads: the UI thread; calls from the bus arrive through its event loop.
#ifndef TOLVERA_APP_REMOTECONTROL_H
#define TOLVERA_APP_REMOTECONTROL_H

#include <QObject>
#include <QString>

class TForm1;

inline constexpr char kRemoteControlPath[] = "/io/github/tolvera/Tolvera";

// Whether the bus name is taken on the session bus.
enum class Publication { Published, NameTaken, NoBus };

class RemoteControl : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "io.github.tolvera.Tolvera")

 public:
  // Controls form, which must outlive this object.
  explicit RemoteControl(TForm1& form);
  // Leaves the bus name and the object.
  ~RemoteControl() override;

  // Puts the object on the session bus and takes the bus name.
  Publication Publish();

 public Q_SLOTS:
  Q_SCRIPTABLE void Open(const QString& address);
  Q_SCRIPTABLE void Quit();

 private:
  TForm1& form;
  bool published = false;
};

// What became of an address handed to a running player.
enum class HandOver { Delivered, NoPlayer };

// Hands address to the player that holds the bus name, if there is one and
// it answers within a few seconds.
HandOver HandOverToRunningPlayer(const QString& address);

#endif
