// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * bass.h - the public C interface of Tolvera's audio library.
 *
 * The library streams audio over HTTP and HTTPS, also behind a PLS or M3U
 * playlist, in four formats: MPEG audio (MPEG-1, -2 and -2.5, layers I to
 * III), AAC in ADTS, Ogg Vorbis and Ogg Opus. It tells the format from the
 * data, decodes it and plays it through the sound server (PulseAudio or a
 * server that speaks its protocol) or, where there is none, SDL's device.
 * Everything here may be called from any thread at any time.
 *
 * Results: operations return nonzero (TRUE or a handle) on success and 0
 * (FALSE or a null handle) on failure; 64-bit positions return QW_ERROR
 * (all bits set) on failure. After every call, BASS_ErrorGetCode() on the
 * same thread gives that call's error code, BASS_OK after a success.
 *
 * Threads: each stream's download runs on a thread the library owns, and
 * the download callback is called there. Every operation may be called from
 * any thread, including from inside any stream's download callback, in any
 * order and any number at once; none deadlocks. The library holds none of
 * its own locks while it calls back, never waits for a thread while holding
 * a lock, and never waits for a thread that may be waiting for the caller.
 * The guarantee:
 * - Called outside every download callback, once BASS_StreamFree has
 *   returned no callback of that stream runs any more, and once BASS_Free
 *   has returned no callback of any stream runs any more (the call waits
 *   for a callback that is running on another thread to return).
 * - Called inside a download callback (of the same stream or another), the
 *   call never waits for a download thread: the stream is stopped at once,
 *   no new callback of it starts after the call returns, and its thread is
 *   reaped by the library later. A callback already running on another
 *   thread may still be finishing.
 */
#ifndef TOLVERA_BASS_H
#define TOLVERA_BASS_H

#include <stdint.h>

#if defined(_WIN32)
#define BASSDEF(type) __declspec(dllimport) type
#elif defined(BASS_BUILDING_LIBRARY)
#define BASSDEF(type) __attribute__((visibility("default"))) type
#else
#define BASSDEF(type) type
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t DWORD;
typedef int64_t QWORD; /* 64-bit results are signed */
typedef int BOOL;
typedef DWORD HSTREAM; /* stream handle, 0 = none; never reused in a process */

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define QW_ERROR ((QWORD)-1)

/* Options of BASS_SetConfig and BASS_SetConfigPtr. */
#define BASS_CONFIG_NET_TIMEOUT 11 /* ms to connect, to get a response, and
                                      that a transfer may stall; also the
                                      longest BASS_StreamCreateURL takes, up
                                      to the first identified frame; default
                                      5000; larger than 2147483647 is
                                      clamped to it */
#define BASS_CONFIG_NET_AGENT 16   /* zero-terminated User-Agent text, copied at
                                      once; null restores the default */
#define BASS_CONFIG_NET_PROXY 17   /* zero-terminated "[user:pass@]host:port",
                                      copied at once; null means no proxy at
                                      all, not even one named in the
                                      environment */

/* Flags of BASS_StreamCreateURL. */
#define BASS_STREAM_AUTOFREE 0x40000 /* free the stream when it has ended */
#define BASS_STREAM_STATUS 0x800000  /* pass the response headers to the
                                        download callback first */
#define BASS_UNICODE 0x80000000      /* the address is UTF-16, else UTF-8 */

/* Attributes of BASS_ChannelSetAttribute. */
#define BASS_ATTRIB_VOL 2 /* volume, 0 (silent) to 1 (full) */

/* Modes of BASS_StreamGetFilePosition. */
#define BASS_FILEPOS_END 2       /* the length the server announced, else the
                                    download buffer's capacity in bytes */
#define BASS_FILEPOS_CONNECTED 4 /* nonzero while the connection is open;
                                    0 while a stream reconnects */
#define BASS_FILEPOS_BUFFER 5    /* known length: bytes downloaded so far;
                                    otherwise: the download buffer's fill */

/*
 * Error codes, as given by BASS_ErrorGetCode. The numbers are stable.
 */
#define BASS_OK 0              /* the call succeeded */
#define BASS_ERROR_MEM 1       /* out of memory */
#define BASS_ERROR_INIT 2      /* BASS_Init has not succeeded, or BASS_Free
                                  has been called since */
#define BASS_ERROR_ALREADY 3   /* BASS_Init: already initialised */
#define BASS_ERROR_DEVICE 4    /* BASS_Init: no output device could be opened
                                  (no sound server, no card) */
#define BASS_ERROR_HANDLE 5    /* not a handle of a live stream */
#define BASS_ERROR_OPTION 6    /* unknown option, attribute or mode */
#define BASS_ERROR_PARAM 7     /* an argument has an illegal value */
#define BASS_ERROR_URL 8       /* the address is empty or malformed */
#define BASS_ERROR_PROTOCOL 9  /* the scheme is not http or https, or a
                                  redirect led to another scheme */
#define BASS_ERROR_RESOLVE 10  /* the host name does not resolve */
#define BASS_ERROR_CONNECT 11  /* the connection was refused or failed */
#define BASS_ERROR_TIMEOUT 12  /* no connection, response or data within the
                                  network timeout */
#define BASS_ERROR_HTTP 13     /* the server answered with an error status
                                  (HTTP or ICY) */
#define BASS_ERROR_TLS 14      /* TLS failed: handshake, certificate or host
                                  name verification */
#define BASS_ERROR_FORMAT 15   /* the data is not audio the library plays */
#define BASS_ERROR_ABORTED 16  /* BASS_StreamCreateURL was aborted by
                                  BASS_Free on another thread */
#define BASS_ERROR_REDIRECT 17 /* too many redirects, or a playlist loop or
                                  nesting too deep, or a redirect without a
                                  usable target (no or an empty Location;
                                  an ICY redirect, never followed) */
#define BASS_ERROR_NET 18      /* the connection broke, or the server sent
                                  nothing, a broken response, or response
                                  headers over 64 KiB */
#define BASS_ERROR_ENDED 19    /* BASS_ChannelPlay: the stream has ended */
#define BASS_ERROR_UNKNOWN 20  /* any other failure */

/*
 * Download callback: called on the stream's download thread with every
 * block of the response body, in order, each exactly once; only of the
 * response that plays, never of a playlist or of an entry that failed, and
 * so not before BASS_StreamCreateURL has identified the stream (what came
 * before is delivered then, in order, on the download thread). With
 * BASS_STREAM_STATUS it is first called once with the status line and the
 * headers of the final response, each line zero-terminated and the last one
 * followed by a second zero, and a length of 0; no block of the body comes
 * before it. A response that is refused (an error status, a redirect without
 * a target, a broken head) reaches the callback neither head nor body. When
 * the download ends it is called once with a null buffer. A stream that
 * reconnects (see docs/library.md) passes its connections' bodies joined: a
 * file's bytes once each, a live stream's frames once each and whole, in
 * order; the headers come for the first response only.
 */
typedef void DOWNLOADPROC(const void *buffer, DWORD length, void *user);

/* Finds out whether sound can be played at freq Hz in stereo, on device -1
   (the default: a PulseAudio-compatible sound server when one answers,
   otherwise SDL's default device) or 1..n (SDL's devices). The device itself
   is used only while a stream plays. win and clsid are accepted for
   compatibility and not used. While BASS_Free is closing the device on
   another thread, it waits for that to end and then opens anew. */
BASSDEF(BOOL) BASS_Init(int device, DWORD freq, DWORD flags, void *win,
                        const void *clsid);
/* Frees every stream, ends every download, aborts every BASS_StreamCreateURL
   blocked on another thread and closes the device. */
BASSDEF(BOOL) BASS_Free(void);

BASSDEF(BOOL) BASS_SetConfig(DWORD option, DWORD value);
BASSDEF(BOOL) BASS_SetConfigPtr(DWORD option, const void *value);

/* Blocks until the response headers have arrived and several consecutive
   audio frames have identified the format, or until it fails, at most for
   the network timeout (BASS_ERROR_TIMEOUT); BASS_Free on another thread
   aborts it (BASS_ERROR_ABORTED). A PLS or M3U playlist (told by its
   content) is read and its entries (a relative one resolved against the
   address the playlist came from, after any redirects; http and https
   only) are tried in order until one plays, each download with the
   network timeout of its own, and the whole call, playlists and entries
   together, with three times the network timeout: once that has passed,
   it fails with BASS_ERROR_TIMEOUT, with any entries left untried. When
   all fail, the last one's error, or BASS_ERROR_FORMAT when none could
   be tried. An HLS playlist (a master one's best decodable variant) plays
   its segments as one station, and the call returns once the first
   segment's audio identified the format. offset: the byte position
   to start at (a range request, of each address tried); flags: BASS_UNICODE, BASS_STREAM_STATUS,
   BASS_STREAM_AUTOFREE; proc may be null. */
BASSDEF(HSTREAM) BASS_StreamCreateURL(const void *url, DWORD offset,
                                      DWORD flags, DOWNLOADPROC *proc,
                                      void *user);
/* Stops the stream, aborts its download and frees it. */
BASSDEF(BOOL) BASS_StreamFree(HSTREAM handle);
BASSDEF(QWORD) BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);

BASSDEF(BOOL) BASS_ChannelSetAttribute(DWORD handle, DWORD attrib,
                                       float value);
/* Starts output; on a playing stream it changes nothing. restart is
   accepted and not used: a network stream cannot go back. */
BASSDEF(BOOL) BASS_ChannelPlay(DWORD handle, BOOL restart);

/* The error code of the last call made on the calling thread. */
BASSDEF(int) BASS_ErrorGetCode(void);

#ifdef __cplusplus
}
#endif

#endif
