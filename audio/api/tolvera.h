// SPDX-License-Identifier: GPL-3.0-or-later
/*
 * tolvera.h - the audio library's own operations beside bass.h: what a
 * stream is playing (its song's title and its station, one at a time or all
 * of one moment), pause and stop, what it waits for (audio, a
 * reconnection), and positions in its audio.
 *
 * Everything bass.h says of results, error codes (BASS_ErrorGetCode) and
 * threads holds here too: any operation may be called from any thread,
 * including from inside a download callback or a text or wait callback,
 * and none deadlocks.
 */
#ifndef TOLVERA_AUDIO_API_TOLVERA_H
#define TOLVERA_AUDIO_API_TOLVERA_H

#include "bass.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The texts of TOLVERA_ChannelGetText, each as the listener hears it now:
   a song's title takes effect when its first sample is heard, not when it
   is downloaded. Station texts are known once BASS_StreamCreateURL has
   returned. A text the stream does not carry is empty. */
#define TOLVERA_TEXT_TITLE 0       /* the song: an ICY StreamTitle as sent
                                      (most stations send "Artist - Title"),
                                      or an Ogg link's TITLE; empty during a
                                      break (an empty StreamTitle) */
#define TOLVERA_TEXT_ARTIST 1      /* an Ogg link's ARTIST; ICY sends none
                                      apart from the title */
#define TOLVERA_TEXT_STATION 2     /* the station's name: icy-name, else the
                                      Ogg stream's own name, if any */
#define TOLVERA_TEXT_GENRE 3       /* icy-genre */
#define TOLVERA_TEXT_STATION_URL 4 /* icy-url: the station's web page */
#define TOLVERA_TEXT_STREAM_URL 5  /* the current title's StreamUrl */
#define TOLVERA_TEXT_PLAYLIST_NAME 6 /* the station's name as the playlist
                                      that led to it gives it: the PLS
                                      TitleN or M3U #EXTINF title of the
                                      entry that plays (of the innermost
                                      playlist naming it), else the M3U's
                                      #PLAYLIST name, else an HLS master
                                      playlist's EXT-X-SESSION-DATA whose
                                      DATA-ID ends in ".title" */

/* Copies a text as zero-terminated UTF-8 into buffer (size bytes; cut at a
   character boundary when it does not fit). Stations name no encoding: a
   text that is not valid UTF-8 is decoded by the encoding most likely for
   this station from all of its texts seen so far, and is given anew in a
   better one when later texts settle it (the text callback says when).
   Returns the whole text's length in bytes, without the terminator, also
   when it was cut; buffer may be null with size 0 to ask for the length.
   -1 on failure: BASS_ERROR_INIT, BASS_ERROR_HANDLE, BASS_ERROR_OPTION
   (which is unknown), BASS_ERROR_PARAM (a null buffer with size > 0). */
BASSDEF(int) TOLVERA_ChannelGetText(HSTREAM handle, DWORD which, char *buffer,
                                    DWORD size);

/* The stream's texts and where its song began, all of one moment, as
   TOLVERA_ChannelGetTexts gives them. The caller sets size to
   sizeof(TOLVERA_TEXTS); a later library that adds fields at the end fills
   only those within size. Each text is zero-terminated UTF-8, whole, and
   what TOLVERA_ChannelGetText gives for it. */
typedef struct {
  DWORD size;
  const char *title;       /* TOLVERA_TEXT_TITLE */
  const char *artist;      /* TOLVERA_TEXT_ARTIST */
  const char *station;     /* TOLVERA_TEXT_STATION */
  const char *genre;       /* TOLVERA_TEXT_GENRE */
  const char *station_url; /* TOLVERA_TEXT_STATION_URL */
  const char *stream_url;  /* TOLVERA_TEXT_STREAM_URL */
  const char *playlist_name; /* TOLVERA_TEXT_PLAYLIST_NAME */
  QWORD title_byte;        /* TOLVERA_POS_TITLE_BYTE */
} TOLVERA_TEXTS;

/* Fills texts with what the listener hears now, read in one step: no
   change of song or of a text's decoding falls between two of its fields,
   as it may between calls of TOLVERA_ChannelGetText. The texts are the
   caller's from then on, in storage of the library's that stays valid
   after the stream or the library is freed, until TOLVERA_TextsFree.
   FALSE on failure: BASS_ERROR_INIT, BASS_ERROR_HANDLE or BASS_ERROR_MEM,
   with every text null and nothing to free; BASS_ERROR_PARAM (texts null,
   or size smaller than this struct), with texts untouched. */
BASSDEF(BOOL) TOLVERA_ChannelGetTexts(HSTREAM handle, TOLVERA_TEXTS *texts);
/* Frees the texts that TOLVERA_ChannelGetTexts gave (its text fields as
   that call left them), sets them null and title_byte 0; texts whose title
   is null (never filled, already freed, or a failed call's) are left as
   they are. Any thread, initialised library or not. */
BASSDEF(void) TOLVERA_TextsFree(TOLVERA_TEXTS *texts);

/* Text callback: a text of the stream has changed as the listener hears it
   (a new song is heard, or a text was decoded anew). Called on a thread of
   the library's own, never on a download thread or the audio thread, one
   call at a time, never with a lock of the library's held, and as bass.h
   says of the download callback: once TOLVERA_ChannelSetTextProc or
   BASS_StreamFree of the stream, or BASS_Free, has returned outside every
   callback, no call of the old callback runs any more (called outside
   callbacks they wait for a call that is running). A new callback hears of
   changes from the moment it is set. */
typedef void TOLVERA_TEXTPROC(HSTREAM handle, void *user);
/* Sets the stream's text callback; null removes it. */
BASSDEF(BOOL) TOLVERA_ChannelSetTextProc(HSTREAM handle, TOLVERA_TEXTPROC *proc,
                                         void *user);

/* Pauses the stream: within 100 ms nothing of it is heard any more. The
   stream, and the audio not yet heard, are kept, and its download goes on
   into a buffer of 32 MiB (about 70 minutes at 64 kbit/s, 14 at 320),
   beyond which it waits. BASS_ChannelPlay resumes from the first sample
   not heard; when the station dropped the connection meanwhile, the stream
   reconnects as after any drop and joins the station live once what it
   kept has played. Pausing a paused or stopped stream, or one that has not
   played yet, changes nothing and succeeds. */
BASSDEF(BOOL) TOLVERA_ChannelPause(HSTREAM handle);
/* Stops the stream: within 100 ms nothing of it is heard, its download
   ends (the download callback gets its final call) and it cannot play any
   more (BASS_ChannelPlay fails with BASS_ERROR_ENDED). Its texts and
   positions stay readable until it is freed; a stream made with
   BASS_STREAM_AUTOFREE is freed. */
BASSDEF(BOOL) TOLVERA_ChannelStop(HSTREAM handle);

/* The states of TOLVERA_ChannelIsActive. */
#define TOLVERA_ACTIVE_STOPPED 0 /* not started yet, stopped, or ended */
#define TOLVERA_ACTIVE_PLAYING 1
#define TOLVERA_ACTIVE_STALLED 2 /* playing, but nothing is heard until
                                    about 2 s of audio are decoded ahead
                                    (or all of it is): after the first
                                    BASS_ChannelPlay, and again whenever
                                    the output ran out of its audio before
                                    the end (rebuffering); only while the
                                    download goes on. So a slow station
                                    plays in stretches rather than in
                                    scraps */
#define TOLVERA_ACTIVE_PAUSED 3
/* The stream's state; TOLVERA_ACTIVE_STOPPED with BASS_ERROR_INIT or
   BASS_ERROR_HANDLE on failure. */
BASSDEF(DWORD) TOLVERA_ChannelIsActive(HSTREAM handle);

/* What TOLVERA_ChannelGetWait tells. */
#define TOLVERA_WAIT_BUFFERED 0  /* while TOLVERA_ACTIVE_STALLED, how much of
                                    the audio it waits for is there, 0 to
                                    99 (percent); 100 otherwise */
#define TOLVERA_WAIT_RECONNECT 1 /* while the download is between
                                    connections and means to connect again,
                                    the number of the attempt under way or
                                    waited for (1 for the first after the
                                    connection broke); 0 while connected,
                                    and once the download has ended */
#define TOLVERA_WAIT_CHANGES 2   /* counts the changes of the two above (it
                                    wraps at INT_MAX): read first, it tells
                                    a report of them from an older one */
/* What the stream waits for. -1 on failure: BASS_ERROR_INIT,
   BASS_ERROR_HANDLE, BASS_ERROR_OPTION. */
BASSDEF(int) TOLVERA_ChannelGetWait(HSTREAM handle, DWORD what);
/* Wait callback: what TOLVERA_ChannelGetWait or TOLVERA_ChannelIsActive
   tells of the stream's waiting may have changed (it began or ended
   waiting for audio, moved on by a percent, an attempt at reconnecting
   began or the connection is back). Called, and set or removed, as the
   text callback is, on the same thread; a stream that waits for nothing
   costs it nothing. */
typedef void TOLVERA_WAITPROC(HSTREAM handle, void *user);
BASSDEF(BOOL) TOLVERA_ChannelSetWaitProc(HSTREAM handle, TOLVERA_WAITPROC *proc,
                                         void *user);

/* Modes of TOLVERA_ChannelGetPosition. */
#define TOLVERA_POS_HEARD 0      /* sample frames of the stream heard so far,
                                    at the device's rate (BASS_Init's freq);
                                    it stands still while paused and stays
                                    once stopped */
#define TOLVERA_POS_TITLE_BYTE 1 /* where the song heard now began: the byte
                                    offset, in the body as the download
                                    callback received it (joined across
                                    reconnects, without ICY metadata; 0 is
                                    its first byte), of the first frame or
                                    Ogg page of that song; 0 before any
                                    title */
#define TOLVERA_POS_HEARD_BYTE 2 /* where the unit heard now began, in the
                                    same bytes as TOLVERA_POS_TITLE_BYTE:
                                    the first byte of the last MPEG or ADTS
                                    frame or Ogg page whose first sample
                                    has been heard (cutting the body there
                                    keeps what has been heard, to within
                                    that unit); 0 before anything is heard;
                                    it stands still while paused and stays
                                    once stopped */
/* A position; QW_ERROR with BASS_ERROR_INIT, BASS_ERROR_HANDLE or
   BASS_ERROR_OPTION on failure. */
BASSDEF(QWORD) TOLVERA_ChannelGetPosition(HSTREAM handle, DWORD mode);

/* Opens the library's network part (libcurl, and the TLS it sets up) now,
   which the first BASS_StreamCreateURL otherwise does (some milliseconds,
   and some 5 MB): for a program that has time before its first stream,
   such as once its window is up. Blocks the calling thread, any thread,
   for as long as that takes; once done, it returns at once. FALSE with
   BASS_ERROR_INIT before BASS_Init, BASS_ERROR_UNKNOWN when libcurl cannot
   be opened or set up. */
BASSDEF(BOOL) TOLVERA_NetPrepare(void);

#ifdef __cplusplus
}
#endif

#endif
