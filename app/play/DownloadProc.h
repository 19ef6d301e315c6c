// SPDX-License-Identifier: GPL-3.0-or-later
// The download callback and where it puts what it receives.
//
// The library calls DownloadProc on a stream's download thread with every
// block of the body it receives. Each play request passes its number as the
// callback's user pointer (UserOf), so a block can be told apart by the
// request whose stream downloaded it. The blocks go to the capture buffer
// named by SetDownloadCapture, which keeps only the blocks of the request
// that owns it: a superseded stream's blocks never reach a newer capture.
//
// The end of a download (the callback's final call) is marked in the
// capture buffer (the body is whole: the songs it holds end there) and goes
// to the receiver named by SetDownloadEnd, with the request's number: the
// stream it belongs to plays out what it holds and then ends.
//
// Threads: DownloadProc on any download thread; SetDownloadCapture on the
// thread that owns the capture buffer, SetDownloadEnd on any. The owner
// names the buffer and the receiver before any stream opens and clears
// them only once the library can call back no more (after BASS_Free), then
// frees the buffer.
#ifndef TOLVERA_APP_DOWNLOADPROC_H
#define TOLVERA_APP_DOWNLOADPROC_H

#include <cstdint>
#include <functional>

#include "play/CaptureBuffer.h"
#include "bass.h"

// The capture buffer DownloadProc appends to; null for none.
void SetDownloadCapture(CaptureBuffer* capture);

// Called on the download thread at the end of each download, with the
// number of the request whose stream it was; it must not wait for long.
// Empty for nowhere.
void SetDownloadEnd(std::function<void(std::uint64_t request)> ended);

// A request's number as the callback's user pointer, and back.
void* UserOf(std::uint64_t request);
std::uint64_t RequestOf(void* user);

// Download callback, on a stream's download thread: appends every received
// block to the capture buffer, and tells the end of the download (a null
// buffer) to the receiver. User is the number of the request that opened
// the stream; the buffer drops the block unless that request owns it, and
// drops it when there is no memory for it. The status block (length 0) and
// the end of the download are not kept.
void DownloadProc(const void* Buffer, DWORD Length, void* User);

#endif
