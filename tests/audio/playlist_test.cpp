// SPDX-License-Identifier: GPL-3.0-or-later
// Station links that name a playlist: PLS, M3U and extended M3U are
// recognised by their content and their entries tried in order until one
// plays; an HLS playlist plays its segments; loops, deep nesting and
// oversized bodies are refused promptly;
// the callback sees only the stream that plays; BASS_Free aborts every step.
#include "api/tolvera.h"
#include "audio_test.h"
#include "tolvera/testing/bounded_call.h"

namespace tolvera::audio_tests {
namespace {

// The stream every playlist leads to, marked so that its head can be told
// from the playlist's.
std::string serve_good_at(tt::LoopbackServer& server, const std::string& path) {
  // The parameterised test looks for this exact header line and compares the downloaded body with
  // the same fixture, so a change to either here must be made there too.
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.headers.push_back("X-Which: good");
  server.set(path, reply);
  return server.url(path);
}
// The cases that write a relative entry rely on this fixed path, and calling it more than once
// just scripts the same reply again.
std::string serve_good(tt::LoopbackServer& server) { return serve_good_at(server, "/good.mp3"); }

enum class Utf16Order { LittleEndian, BigEndian };

// ASCII text as UTF-16 with a byte order mark, as some editors save it.
std::string utf16(Utf16Order order, const std::string& ascii) {
  // Both marks are U+FEFF in the chosen byte order. Neither literal holds a zero byte, so building
  // the string from a C literal does not cut it short.
  std::string out = order == Utf16Order::LittleEndian ? "\xFF\xFE" : "\xFE\xFF";
  // Each char gains one zero byte, which is right for ASCII alone: '[' (0x5B) becomes 5B 00 in
  // little endian and 00 5B in big endian. UTF-8 text with bytes above 0x7F would turn into other
  // characters.
  for (char c : ascii) {
    if (order == Utf16Order::LittleEndian) {
      out += c;
      out += '\0';
    } else {
      out += '\0';
      out += c;
    }
  }
  return out;
}

// Scripts path and returns its full address, so calls can be nested to build lists of lists. The
// X-Which header tells this head from the good stream's if it ever reaches the callback.
std::string serve_playlist(tt::LoopbackServer& server, const std::string& path,
                           std::string body, const std::string& content_type) {
  tt::Reply reply = tt::Reply::ok(std::move(body), content_type);
  reply.headers.push_back("X-Which: playlist");
  server.set(path, reply);
  return server.url(path);
}

// An open of this address fails while connecting, unlike one of an unscripted path, which reaches
// the server. It therefore adds nothing to the server's request count.
std::string nothing_listening() {
  return "http://127.0.0.1:" + std::to_string(tt::free_port()) + "/x.mp3";
}

// A case that stops after setup expects success, any number of requests and an empty name. The
// empty name is compared like any other, so such a case also checks that no name is reported.
struct PlaylistCase {
  const char* name;
  // Scripts the server and returns the address to open.
  std::function<std::string(tt::LoopbackServer&)> setup;
  int expected = BASS_OK;  // BASS_OK: the good stream plays
  // The most requests the server may have seen when the open returns, counting the playlists,
  // redirects and repeated reads as well as the stream.
  size_t max_requests = SIZE_MAX;
  // The station's name the playlists give the entry that plays.
  std::string playlist_name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlaylistCase. Without it a failure would print the struct's raw bytes.
void PrintTo(const PlaylistCase& c, std::ostream* out) { *out << c.name; }

// One playlist of the given kind, served with the given type, that leads to
// the good stream.
PlaylistCase leads_to_good(const char* name, const char* content_type,
                           std::function<std::string(const std::string&)> body,
                           std::string playlist_name = "") {
  // The lambda runs long after this function has returned, so it captures by copy. For
  // content_type that copies just the pointer, which is why callers pass literals. It does not use
  // playlist_name, so moving that afterwards takes nothing from it.
  return {name,
          [=](tt::LoopbackServer& server) {
            return serve_playlist(server, "/list", body(serve_good(server)), content_type);
          },
          BASS_OK, SIZE_MAX, std::move(playlist_name)};
}

// Title1 is what makes the cases built on this body expect the name "Station".
std::string pls(const std::string& good) {
  return "[playlist]\nNumberOfEntries=1\nFile1=" + good + "\nTitle1=Station\nLength1=-1\nVersion=2\n";
}
// With no title of its own, this entry lets a test see the name given by an outer playlist.
std::string pls_without_title(const std::string& good) {
  return "[playlist]\nFile1=" + good + "\n";
}
// Combines a byte order mark, blank lines before the section, an upper-case section name,
// lower-case keys and spaces around the equals sign. It has no title, so the expected name is
// empty.
std::string pls_as_written_on_windows(const std::string& good) {
  return "\xEF\xBB\xBF\r\n\r\n[PLAYLIST]\r\nnumberofentries=1\r\nfile1 = " + good + "\r\n";
}
// Also the building block for longer lists: the newline at the end keeps concatenated entries on
// lines of their own.
std::string m3u(const std::string& good) { return good + "\n"; }
// There is no #EXTM3U line here, so the body has to be recognised by the address that follows the
// blank lines and the comment.
std::string m3u_with_comments(const std::string& good) {
  return "\r\n# my stations\r\n\r\n" + good + "\r\n";
}
std::string extended_m3u(const std::string& good) {
  return "#EXTM3U\n#EXTINF:-1,Station\n" + good + "\n";
}
std::string extended_m3u_with_bom(const std::string& good) {
  return "\xEF\xBB\xBF\n#EXTM3U\r\n#EXTINF:-1,Station\r\n" + good + "\r\n";
}

// A chain of m3u playlists /level1 -> /level2 -> ... -> the good stream.
std::string chain(tt::LoopbackServer& server, int levels) {
  // Built from the inside out, because each list needs the address of the next. With levels = 3,
  // /level3 names the good stream, /level2 names /level3, and the address of /level1 is returned.
  std::string next = serve_good(server);
  for (int level = levels; level >= 1; --level) {
    next = serve_playlist(server, "/level" + std::to_string(level), next + "\n",
                          "audio/x-mpegurl");
  }
  return next;
}

// An HLS playlist whose one segment is the good stream (MPEG frames are
// packed audio as they are): the HLS input reads it again and plays that.
std::string hls(tt::LoopbackServer& server, const std::string& body) {
  // The path is fixed because the master playlists in the cases below name it as the relative
  // address "vod.m3u8".
  server.set("/vod.m3u8", tt::Reply::ok(body, "application/vnd.apple.mpegurl"));
  return server.url("/vod.m3u8");
}

// An M3U whose first entry serves body, the good stream second.
std::string first_entry_fails(tt::LoopbackServer& server, std::string body,
                              const std::string& content_type) {
  // This head has its own mark too, so a failed entry's head is distinguishable from both the
  // playlist's and the good stream's.
  tt::Reply reply = tt::Reply::ok(std::move(body), content_type);
  reply.headers.push_back("X-Which: failed entry");
  server.set("/failed", reply);
  return serve_playlist(server, "/list", m3u(server.url("/failed")) + m3u(serve_good(server)),
                        "audio/x-mpegurl");
}

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one AudioTest already has.
class Playlist : public AudioTest, public ::testing::WithParamInterface<PlaylistCase> {};

// The callback gets the good stream's head and body, each once and in
// order, and nothing of any playlist or failed entry; a refused playlist
// reaches it not at all. With a 20 s network timeout, every case is
// decided within 5 s: nothing waits for a timeout.
TEST_P(Playlist, OpensTheFirstEntryThatPlaysOrFailsWithItsCode) {
  const PlaylistCase& c = GetParam();
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 20000));
  std::string url = c.setup(server);
  DownloadLog& log = new_log();
  // The clock starts after setup, so building and scripting bodies of about two megabytes does not
  // count against the five seconds.
  auto start = Clock::now();
  // Starts at a value other than BASS_OK, so an open that never reports a code cannot pass for a
  // success.
  int error = -1;
  // BASS_STREAM_STATUS makes the server's status lines go to the download callback; the header
  // checks below depend on it.
  HSTREAM stream = open(url, BASS_STREAM_STATUS, &log, &error);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(error, c.expected);
  EXPECT_LE(server.request_count(), c.max_requests);
  // A refused open leaves no handle to query and no download to wait for, so the case ends here
  // once silence in the callback is confirmed.
  if (c.expected != BASS_OK) {
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(log.calls(), 0) << "a refused open reached the callback";
    return;
  }
  ASSERT_NE(stream, 0u);
  EXPECT_EQ(text_of(stream, TOLVERA_TEXT_PLAYLIST_NAME), c.playlist_name);
  // The open returns once the stream can play, while its download may still be running. The body
  // can be compared with the whole fixture only after the end has been reported.
  ASSERT_TRUE(log.wait_for_end(10s));
  EXPECT_TRUE(log.headers_came_first());
  // A head from a playlist, a redirect or a failed entry would make this two or more, even if the
  // good stream's head came as well.
  EXPECT_EQ(log.header_calls(), 1);
  std::vector<std::string> lines = log.header_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "X-Which: good"), lines.end())
      << "the status block is not the good stream's";
  // Compared inside EXPECT_TRUE so that a failure prints the size and not the bytes of a whole MP3
  // file.
  EXPECT_TRUE(log.body() == tt::read_fixture(kTone440))
      << "the body is not exactly the good stream's: " << log.body_size() << " bytes";
  EXPECT_TRUE(log.ended_last());
}

// The function at the end turns each case's name into the test's suffix. GoogleTest needs these to
// be unique within the suite and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Playlists, Playlist,
    ::testing::Values(
        leads_to_good("PlsAsScpls", "audio/x-scpls", pls, "Station"),
        leads_to_good("PlsAsTextPlain", "text/plain", pls, "Station"),
        leads_to_good("PlsWithBomCrlfAndAnyCaseKeysAsTextPlain", "text/plain",
                      pls_as_written_on_windows),
        leads_to_good("M3uAsMpegurl", "audio/x-mpegurl", m3u),
        leads_to_good("M3uAsTextPlain", "text/plain", m3u),
        leads_to_good("M3uWithCommentsAndCrlf", "audio/x-mpegurl", m3u_with_comments),
        leads_to_good("ExtendedM3uAsMpegurl", "audio/x-mpegurl", extended_m3u, "Station"),
        leads_to_good("ExtendedM3uAsTextPlain", "text/plain", extended_m3u, "Station"),
        leads_to_good("ExtendedM3uWithBomAndCrlf", "text/plain", extended_m3u_with_bom, "Station"),
        PlaylistCase{"NothingListensAtTheFirstEntry",
                     [](tt::LoopbackServer& server) {
                       return serve_playlist(server, "/list",
                                             m3u(nothing_listening()) + m3u(serve_good(server)),
                                             "audio/x-mpegurl");
                     }},
        PlaylistCase{"FirstEntryIs404",
                     [](tt::LoopbackServer& server) {
                       // Nothing is scripted at /missing, so this entry is answered by the server
                       // with an error, where the case above fails before any answer.
                       return serve_playlist(server, "/list.pls",
                                             "[playlist]\nFile1=" + server.url("/missing") +
                                                 "\nFile2=" + serve_good(server) + "\n",
                                             "audio/x-scpls");
                     }},
        PlaylistCase{"FirstEntryIsAnHtmlPage",
                     [](tt::LoopbackServer& server) {
                       tt::Reply page = tt::Reply::ok(
                           "<html><body>" + std::string(20000, 'x') + "</body></html>",
                           "text/html");
                       page.headers.push_back("X-Which: html");
                       server.set("/page", page);
                       return serve_playlist(server, "/list",
                                             m3u(server.url("/page")) + m3u(serve_good(server)),
                                             "audio/x-mpegurl");
                     }},
        // Bodies far larger than what an opening stream holds back for its
        // callback, sent at once with their length: neither reaches it, and
        // the next entry plays.
        PlaylistCase{"FirstEntryIsABigFileThatDoesNotPlay",
                     [](tt::LoopbackServer& server) {
                       // 1900 * 1024 zero bytes are 1,945,600 bytes that hold neither an MPEG
                       // frame nor playlist text, whatever the content type says.
                       return first_entry_fails(server, std::string(1900 * 1024, '\0'),
                                                "audio/mp4");
                     }},
        PlaylistCase{"FirstEntryIsABigHtmlPage",
                     [](tt::LoopbackServer& server) {
                       return first_entry_fails(
                           server, "<html><body>" + std::string(2200 * 1024, 'x') + "</body></html>",
                           "text/html");
                     }},
        PlaylistCase{"OtherSchemesAreSkipped",
                     [](tt::LoopbackServer& server) {
                       // The limit of two requests leaves room for the list and the good stream
                       // and for nothing else.
                       return serve_playlist(
                           server, "/list",
                           "file:///etc/passwd\nftp://127.0.0.1/x.mp3\n" + m3u(serve_good(server)),
                           "audio/x-mpegurl");
                     },
                     BASS_OK, 2},
        PlaylistCase{"EntryBesideThePlaylist",
                     [](tt::LoopbackServer& server) {
                       // The entry good.mp3 must become /lists/good.mp3: the last path segment and
                       // the query ?id=1 of the playlist's address are both dropped. The returned
                       // address is not needed, since the list names the stream relatively.
                       serve_good_at(server, "/lists/good.mp3");
                       return serve_playlist(server, "/lists/station.pls?id=1",
                                             "[playlist]\nFile1=good.mp3\n", "audio/x-scpls");
                     },
                     BASS_OK, 2},
        PlaylistCase{"EntryOnThePlaylistsHost",
                     [](tt::LoopbackServer& server) {
                       // The leading slash resolves from the root of the host, giving /good.mp3
                       // and not /lists/good.mp3. The #EXTM3U line is needed because a body that
                       // starts with a bare path is not taken for a playlist.
                       serve_good(server);
                       return serve_playlist(server, "/lists/station.m3u",
                                             "#EXTM3U\n/good.mp3\n", "audio/x-mpegurl");
                     },
                     BASS_OK, 2},
        PlaylistCase{"RelativeEntryInANestedPlaylist",
                     [](tt::LoopbackServer& server) {
                       // The entry belongs to the inner list, so it resolves to /inner/good.mp3.
                       // Resolved against /outer.m3u it would be /good.mp3, which this case does
                       // not script.
                       serve_good_at(server, "/inner/good.mp3");
                       serve_playlist(server, "/inner/list.pls", "[playlist]\nFile1=good.mp3\n",
                                      "audio/x-scpls");
                       return serve_playlist(server, "/outer.m3u", "#EXTM3U\ninner/list.pls\n",
                                             "audio/x-mpegurl");
                     },
                     BASS_OK, 3},
        PlaylistCase{"RelativeEntryOfAMovedPlaylist",
                     [](tt::LoopbackServer& server) {
                       // Resolved beside where the playlist is now, not where
                       // it was asked for (which has no such stream).
                       serve_good_at(server, "/now/good.mp3");
                       serve_playlist(server, "/now/list.pls", "[playlist]\nFile1=good.mp3\n",
                                      "audio/x-scpls");
                       // The three requests are /then/list.pls, the redirect's target
                       // /now/list.pls, and /now/good.mp3.
                       server.set("/then/list.pls", tt::Reply::redirect("/now/list.pls"));
                       return server.url("/then/list.pls");
                     },
                     BASS_OK, 3},
        PlaylistCase{"RelativeEntryOfANestedPlaylistMovedElsewhere",
                     [](tt::LoopbackServer& server) {
                       // The four requests are /outer.pls, /moved.m3u, /inner/list.m3u and
                       // /inner/good.mp3. The base for the last one comes from the redirect, not
                       // from the address the outer list gave.
                       serve_good_at(server, "/inner/good.mp3");
                       serve_playlist(server, "/inner/list.m3u", "#EXTM3U\ngood.mp3\n",
                                      "audio/x-mpegurl");
                       server.set("/moved.m3u", tt::Reply::redirect(server.url("/inner/list.m3u")));
                       return serve_playlist(server, "/outer.pls", "[playlist]\nFile1=moved.m3u\n",
                                             "audio/x-scpls");
                     },
                     BASS_OK, 4},
        leads_to_good("PlsInUtf16LittleEndian", "audio/x-scpls",
                      [](const std::string& good) { return utf16(Utf16Order::LittleEndian, pls(good)); },
                      "Station"),
        leads_to_good("ExtendedM3uInUtf16BigEndian", "text/plain",
                      [](const std::string& good) {
                        return utf16(Utf16Order::BigEndian, extended_m3u(good));
                      },
                      "Station"),
        PlaylistCase{"NestedThreeLevels", [](tt::LoopbackServer& server) { return chain(server, 3); }},
        PlaylistCase{"NestedFourLevels",
                     [](tt::LoopbackServer& server) { return chain(server, 4); },
                     BASS_ERROR_REDIRECT, 4},
        PlaylistCase{"ListsItself",
                     [](tt::LoopbackServer& server) {
                       // One request is the limit: the list's own address has to be recognised
                       // among its entries before it is asked for a second time.
                       return serve_playlist(server, "/loop.m3u",
                                             m3u(server.url("/loop.m3u")), "audio/x-mpegurl");
                     },
                     BASS_ERROR_REDIRECT, 1},
        PlaylistCase{"TwoListEachOther",
                     [](tt::LoopbackServer& server) {
                       // The chain is /a.m3u, then /b.pls, then /a.m3u again, which is refused
                       // unasked; hence two requests. The File1 line has no newline after it, so
                       // the end of the body must also end an entry.
                       serve_playlist(server, "/b.pls", "[playlist]\nFile1=" + server.url("/a.m3u"),
                                      "audio/x-scpls");
                       return serve_playlist(server, "/a.m3u", m3u(server.url("/b.pls")),
                                             "audio/x-mpegurl");
                     },
                     BASS_ERROR_REDIRECT, 2},
        PlaylistCase{"OnlyAFileEntry",
                     [](tt::LoopbackServer& server) {
                       // An entry that is skipped gives no error of its own, so a list with
                       // nothing else to try is reported as a format error after the single
                       // request for the list.
                       return serve_playlist(server, "/list", "#EXTM3U\nfile:///music/x.mp3\n",
                                             "audio/x-mpegurl");
                     },
                     BASS_ERROR_FORMAT, 1},
        PlaylistCase{"EveryEntryFailsGivesTheLastOnesCode",
                     [](tt::LoopbackServer& server) {
                       // The first entry fails with an answer from the server and the second while
                       // connecting. The two codes differ, so the expected one shows which entry
                       // decided the result.
                       return serve_playlist(server, "/list",
                                             m3u(server.url("/missing")) + m3u(nothing_listening()),
                                             "audio/x-mpegurl");
                     },
                     BASS_ERROR_CONNECT},
        PlaylistCase{"AtMostSixteenEntriesAreTried",
                     [](tt::LoopbackServer& server) {
                       // The good stream is entry 21, behind 20 missing ones. One request for the
                       // list and 16 for entries make the limit of 17, and the open fails with the
                       // code of a missing entry although a playable one is listed.
                       std::string body;
                       for (int i = 0; i < 20; ++i) body += m3u(server.url("/missing" + std::to_string(i)));
                       return serve_playlist(server, "/list", body + m3u(serve_good(server)),
                                             "audio/x-mpegurl");
                     },
                     BASS_ERROR_HTTP, 17},
        PlaylistCase{"HlsMediaPlaylistPlaysItsSegment",
                     [](tt::LoopbackServer& server) {
                       // The three requests are the playlist when it is opened, the playlist again
                       // when the HLS input reads it, and the segment. The EXTINF title is empty,
                       // so no name is expected.
                       return hls(server, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:7\n"
                                          "#EXTINF:10,\n" + serve_good(server) + "\n#EXT-X-ENDLIST\n");
                     },
                     BASS_OK, 3},
        PlaylistCase{"HlsMasterPlaylistPlaysItsVariant",
                     [](tt::LoopbackServer& server) {
                       // One more request than for a media playlist: the master is read twice,
                       // then /vod.m3u8, then the segment.
                       hls(server, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                                       serve_good(server) + "\n#EXT-X-ENDLIST\n");
                       server.set("/master.m3u8",
                                  tt::Reply::ok("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\n"
                                                "vod.m3u8\n"));
                       return server.url("/master.m3u8");
                     },
                     BASS_OK, 4},
        // The name of the entry that plays, else of the outer entry that
        // led to its playlist; a failed entry's name is not the station's.
        PlaylistCase{"NestedEntryNamedByTheOuterPlaylist",
                     [](tt::LoopbackServer& server) {
                       // The inner list gives its entry no title, so the name must be carried down
                       // from the EXTINF line of the outer one.
                       serve_playlist(server, "/inner.pls", pls_without_title(serve_good(server)),
                                      "audio/x-scpls");
                       return serve_playlist(server, "/outer.m3u",
                                             "#EXTM3U\n#EXTINF:-1,Outer FM\ninner.pls\n",
                                             "audio/x-mpegurl");
                     },
                     BASS_OK, 3, "Outer FM"},
        PlaylistCase{"NestedEntryNamedByItsOwnPlaylist",
                     [](tt::LoopbackServer& server) {
                       // Both lists offer a name here. The inner entry's "Station" must win over
                       // the outer list's "Outer list".
                       serve_playlist(server, "/inner.pls", pls(serve_good(server)), "audio/x-scpls");
                       return serve_playlist(server, "/outer.m3u",
                                             "#EXTM3U\n#PLAYLIST:Outer list\ninner.pls\n",
                                             "audio/x-mpegurl");
                     },
                     BASS_OK, 3, "Station"},
        PlaylistCase{"NamedEntryThatFailsNamesNothing",
                     [](tt::LoopbackServer& server) {
                       // The second entry has no EXTINF line and the list no #PLAYLIST name, so
                       // "Broken FM" must not stay behind from the first entry.
                       return serve_playlist(server, "/list",
                                             "#EXTM3U\n#EXTINF:-1,Broken FM\n" +
                                                 m3u(server.url("/missing")) + m3u(serve_good(server)),
                                             "audio/x-mpegurl");
                     },
                     BASS_OK, 3, ""},
        PlaylistCase{"HlsMasterPlaylistWithASessionTitle",
                     [](tt::LoopbackServer& server) {
                       // The media playlist has no title; the expected name comes from the VALUE
                       // of the session data in the master, and reading it may not cost a further
                       // request.
                       hls(server, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" +
                                       serve_good(server) + "\n#EXT-X-ENDLIST\n");
                       server.set("/master.m3u8",
                                  tt::Reply::ok("#EXTM3U\n#EXT-X-SESSION-DATA:DATA-ID=\"com.apple.hls.title\","
                                                "VALUE=\"Radio Segmento\"\n"
                                                "#EXT-X-STREAM-INF:BANDWIDTH=128000\nvod.m3u8\n"));
                       return server.url("/master.m3u8");
                     },
                     BASS_OK, 4, "Radio Segmento"},
        PlaylistCase{"OversizedBodyOfAnnouncedLength",
                     [](tt::LoopbackServer& server) {
                       // Starting from 8 bytes, 3449 lines of 19 bytes bring the body to 65,539,
                       // just past 64 KiB. The good entry comes after that point, so a reader that
                       // ignored the limit would play it and fail the case.
                       std::string body = "#EXTM3U\n";
                       while (body.size() <= 64 * 1024) body += "#EXTINF:-1,padding\n";
                       return serve_playlist(server, "/big", body + m3u(serve_good(server)),
                                             "audio/x-mpegurl");
                     },
                     BASS_ERROR_FORMAT, 1},
        PlaylistCase{"OversizedBodyWithoutEnd",
                     [](tt::LoopbackServer& server) {
                       // One round of this body is 1019 bytes and it is sent over and over, so the
                       // refusal has to come from counting what has arrived: 64 KiB are passed in
                       // the 65th round.
                       tt::Reply reply = tt::Reply::ok("[playlist]\nTitle1=" + std::string(1000, 'x') + "\n",
                                                       "audio/x-scpls");
                       reply.loop = true;
                       server.set("/endless.pls", reply);
                       return server.url("/endless.pls");
                     },
                     BASS_ERROR_FORMAT, 1}),
    [](const auto& p) { return std::string(p.param.name); });

// Each download has the network timeout to itself: a playlist that takes
// most of it to arrive leaves its entry the whole timeout again.
TEST_F(AudioTest, EachDownloadOfAPlaylistOpenHasTheTimeoutToItself) {
  // Each of the two downloads takes about 1.3 s, which fits into 2 s, but together they take about
  // 2.6 s. One timeout shared by both would make this open fail.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 2000));
  tt::Reply good = tt::Reply::ok(tt::read_fixture(kTone440));
  good.stall_before_headers = 1300ms;
  server.set("/good.mp3", good);
  tt::Reply list = tt::Reply::ok("#EXTM3U\n#EXTINF:-1,A station that answers slowly\n" +
                                     server.url("/good.mp3") + "\n",
                                 "audio/x-mpegurl");
  // Sending size bytes at size * 10 / 13 bytes per second takes 1.3 s. The integer division rounds
  // the rate down, so the list can take slightly longer but not less.
  list.bytes_per_second = list.body.size() * 10 / 13;  // 1.3 s
  server.set("/list", list);
  auto start = Clock::now();
  int error = -1;
  HSTREAM stream = open(server.url("/list"), 0, nullptr, &error);
  EXPECT_NE(stream, 0u) << "error " << error;
  // This guards the test itself: had both steps been quick, the success above would say nothing
  // about the timeout. The bound lies above one timeout of 2 s and a little below the planned 2.6
  // s.
  EXPECT_GT(Clock::now() - start, 2500ms) << "the steps were not slow enough to show it";
}

// A playlist of stations that accept and never answer: each entry has the
// network timeout, and the whole open three times it, so the open ends
// with BASS_ERROR_TIMEOUT long before its sixteen entries could each time
// out.
TEST_F(AudioTest, AWholePlaylistOpenEndsAtThreeTimeouts) {
  // Sixteen entries at 500 ms each would take 8 s. The wait below allows 3 * 500 + 1500 = 3000 ms,
  // so the two behaviours are well apart.
  constexpr DWORD kTimeoutMs = 500;
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, kTimeoutMs));
  std::string list = "[playlist]\n";
  for (int entry = 1; entry <= 16; ++entry) {
    tt::Reply silent = tt::Reply::ok(tt::read_fixture(kTone440));
    silent.stall_before_headers = 1h;  // until the server stops
    const std::string path = "/silent" + std::to_string(entry) + ".mp3";
    server.set(path, silent);
    list += "File" + std::to_string(entry) + "=" + server.url(path) + "\n";
  }
  const std::string url = serve_playlist(server, "/list.pls", list, "audio/x-scpls");
  int error = -1;
  HSTREAM stream = 0;
  {
    // The open runs under a bounded wait, so going on too long is reported as a failure. The
    // lambda writes stream and error by reference, which is why they are checked after this block
    // and not within it.
    tt::BoundedCall call("BASS_StreamCreateURL", [&] { stream = open(url, 0, nullptr, &error); });
    const bool ended = call.wait_for(std::chrono::milliseconds(3 * kTimeoutMs) + 1500ms);
    EXPECT_TRUE(ended) << "the open went on past three timeouts";
    // Stopping the server ends the hour-long stalls, so an open that is still waiting can come to
    // an end.
    if (!ended) server.stop();
  }
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, BASS_ERROR_TIMEOUT);
  // The playlist and the entries it had time for, each given its timeout.
  EXPECT_GE(server.request_count(), 3u);
  // The list is answered at once and three entries of 500 ms fill the 1500 ms, which makes about
  // four requests. The bounds allow one either way for timing.
  EXPECT_LE(server.request_count(), 5u);
}

// Where an open of a playlist waits, and how the server keeps it there.
struct StepCase {
  const char* name;
  std::function<std::string(tt::LoopbackServer&)> setup;
  // How many requests the server has received once the open is in this step: 1 while it is still
  // at the playlist, 2 when it has gone on to the entry.
  size_t requests_when_there;
};

void PrintTo(const StepCase& c, std::ostream* out) { *out << c.name; }

// The list itself is answered without delay, so an open of it comes to rest in whatever way the
// given entry stalls.
std::string list_of(tt::LoopbackServer& server, tt::Reply entry) {
  server.set("/entry.mp3", std::move(entry));
  return serve_playlist(server, "/list", m3u(server.url("/entry.mp3")), "audio/x-mpegurl");
}

class FreeAbortsThePlaylistOpen : public AudioTest,
                                  public ::testing::WithParamInterface<StepCase> {};

TEST_P(FreeAbortsThePlaylistOpen, WithinASecondInEveryStep) {
  // Thirty seconds is far beyond the second allowed for the abort, so an open that ends in time
  // cannot have ended by its timeout.
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 30000));
  std::string url = GetParam().setup(server);
  DownloadLog& log = new_log();
  // The first function tells whether the open has reached its step, waiting at most 5 s for the
  // requests; freeing earlier would test a different step. The second can release an open that is
  // stuck on a stalled reply.
  expect_free_to_abort_the_open(
      url, log, [&] { return server.wait_for_requests(GetParam().requests_when_there, 5s); },
      [&] { server.stop(); });
  EXPECT_EQ(log.calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, FreeAbortsThePlaylistOpen,
    ::testing::Values(
        StepCase{"PlaylistHeaders",
                 [](tt::LoopbackServer& server) {
                   // No byte of the head arrives for 30 s, so the open is held before it can know
                   // that this is a playlist.
                   tt::Reply list = tt::Reply::ok("[playlist]\nFile1=" + server.url("/x.mp3"),
                                                  "audio/x-scpls");
                   list.stall_before_headers = 30s;
                   server.set("/list", list);
                   return server.url("/list");
                 },
                 1},
        StepCase{"PlaylistBody",
                 [](tt::LoopbackServer& server) {
                   // The body is 1009 bytes, and at 2 bytes per second it needs over eight
                   // minutes. Its second line is a comment, so there is no entry to go on to and
                   // the open stays in the body.
                   tt::Reply list = tt::Reply::ok("#EXTM3U\n#" + std::string(1000, 'x'),
                                                  "audio/x-mpegurl");
                   list.framing = tt::Framing::Close;
                   list.bytes_per_second = 2;
                   server.set("/list", list);
                   return server.url("/list");
                 },
                 1},
        StepCase{"EntryHeaders",
                 [](tt::LoopbackServer& server) {
                   // The playlist has been read by now; the stall is in the head of its entry, on
                   // the second request.
                   tt::Reply entry = tt::Reply::ok(tt::read_fixture(kTone440));
                   entry.stall_before_headers = 30s;
                   return list_of(server, entry);
                 },
                 2},
        StepCase{"EntryFirstFrames",
                 [](tt::LoopbackServer& server) {
                   tt::Reply entry = tt::Reply::ok(tt::read_fixture(kTone440));
                   entry.framing = tt::Framing::Close;
                   // The head is sent but none of the body, so the open is left waiting for the
                   // first bytes of audio.
                   entry.stall_after = 0;
                   return list_of(server, entry);
                 },
                 2}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
