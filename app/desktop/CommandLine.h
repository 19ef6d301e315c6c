// SPDX-License-Identifier: GPL-3.0-or-later
// What the player is asked to open when it starts: its command line.
//
//   tolvera                      the window as always: the default address
//                                in the box, nothing played
//   tolvera ADDRESS              an http or https address (anything that is
//                                not a file); one the library would refuse
//                                (another scheme, a malformed address, an
//                                empty one) is refused here by the library's
//                                own check (input/http/url.h), with a
//                                message and exit status 1, before anything
//                                reaches a player already running
//   tolvera FILE.pls|FILE.m3u    a playlist file, also as a file:// URI as a
//                                browser or file manager passes it (%U); its
//                                stations, tried in turn (PlaylistFile.h)
//   tolvera --help | --version
//   tolvera --pause | --resume | --play-pause | --play | --stop |
//           --volume PERCENT | --save-song | --record | --stop-recording |
//           --add-favourite | --quit
//                                a command for the player already running,
//                                handed to it over the session bus (its
//                                interface, RemoteControl.h); one at a time
//                                and without an address. PERCENT is 0 to
//                                100.
//
// Of several arguments (a file manager may pass a selection) the first is
// opened. The texts are the player's (Chinese, English through the
// translations), so the translations are installed before parsing.
//
// Threads: the UI thread, after the QApplication exists.
#ifndef TOLVERA_APP_COMMANDLINE_H
#define TOLVERA_APP_COMMANDLINE_H

#include <QString>
#include <QStringList>
#include <QVariantList>

struct CommandLine {
  enum class Action {
    Run,          // start the player, opening address unless it is empty
    ShowHelp,     // print help to standard output and end with 0
    ShowVersion,  // print the version to standard output and end with 0
    Fail,         // print message to standard error and end with 1
    Command,      // hand method with arguments to the running player
  };
  Action action = Action::Run;
  QString address;
  // For Command: a method of the player's D-Bus interface, and its
  // arguments.
  QString method;
  QVariantList arguments;
  QStringList fallbacks;  // a playlist file's stations after address
  QString message;  // for ShowHelp and ShowVersion the text to print
};

// Parses arguments (the program's name first, as QCoreApplication gives
// them). Playlist files are read here.
CommandLine ParseCommandLine(const QStringList& arguments);

#endif
