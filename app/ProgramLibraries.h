// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a library of the program's own at run time (the audio library,
// play/AudioLibraryLoading.cpp; TagLib's module, recorder/SongTags.h): by
// its file name, searched as the dynamic loader searches for the program's
// own libraries, by the program's run path.
//
// dlopen searches the run path of the object that calls it, and a
// sanitizer's run time calls it on the program's behalf, so that under
// ThreadSanitizer or AddressSanitizer a plain dlopen would not find the
// library; where it does not, the program's run path (from RTLD_DI_SERINFO)
// is searched here. The library is opened into the global scope, as a
// linked one is, and stays mapped to the end of the process.
//
// Threads: any.
#ifndef TOLVERA_APP_PROGRAMLIBRARIES_H
#define TOLVERA_APP_PROGRAMLIBRARIES_H

// The library's handle, or null when it is nowhere on the run path.
void* OpenProgramLibrary(const char* file);

#endif
