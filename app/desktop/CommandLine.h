// What the player is asked to open when it starts: its command line.
//
//   tolvera                      the window as always: the default address
//                                in the box, nothing played
//   tolvera ADDRESS              an http or https address (anything that is
//                                not a file: the library judges it, as it
//                                judges a typed one)
//   tolvera FILE.pls|FILE.m3u    a playlist file, also as a file:// URI as a
//                                browser or file manager passes it (%U); its
//                                first station (PlaylistFile.h)
//   tolvera --help | --version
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

struct CommandLine {
  enum class Action {
    Run,          // start the player, opening address unless it is empty
    ShowHelp,     // print help to standard output and end with 0
    ShowVersion,  // print the version to standard output and end with 0
    Fail,         // print message to standard error and end with 1
  };
  Action action = Action::Run;
  QString address;
  QString message;  // for ShowHelp and ShowVersion the text to print
};

// Parses arguments (the program's name first, as QCoreApplication gives
// them). Playlist files are read here.
CommandLine ParseCommandLine(const QStringList& arguments);

#endif
