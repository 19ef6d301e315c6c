// SPDX-License-Identifier: GPL-3.0-or-later
// BASS_StreamCreateURL: each way of failing has its own code and fails in
// bounded time; each kind of server and data the library supports opens.
#include "audio_test.h"

#include <clocale>

namespace tolvera::audio_tests {
namespace {

// What a case needs: the plain server, plus HTTPS servers made on demand.
struct Servers {
  tt::LoopbackServer& http;
  std::unique_ptr<tt::LoopbackServer> https;
  // The new server lives in https, so the returned reference holds only until the next call or
  // until this Servers goes away. The test keeps its Servers as a local, which keeps the server up
  // through the open.
  tt::LoopbackServer& secure(tt::TlsIdentity identity) {
    https = std::make_unique<tt::LoopbackServer>(identity);
    https->set("/tone.mp3", tt::Reply::ok(tt::read_fixture(kTone440)));
    return *https;
  }
};

struct FailureCase {
  const char* name;
  // Scripts the servers and returns the address to open.
  std::function<std::string(Servers&)> setup;
  int expected;
  // With both defaults a case has to fail before its network timeout: took must be strictly under
  // 5 s, and the timeout itself is 5000 ms. Cases that expect the timeout set both values
  // themselves.
  DWORD timeout_ms = 5000;
  std::chrono::milliseconds within = 5s;
};

class OpenFailure : public AudioTest,
                    public ::testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, FailsWithItsCodeInBoundedTime) {
  const FailureCase& c = GetParam();
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, c.timeout_ms));
  Servers servers{server, nullptr};
  // Setup runs before the clock starts, so starting a TLS server or reading a fixture doesn't
  // count against the limit.
  std::string url = c.setup(servers);
  DownloadLog& log = new_log();
  auto start = Clock::now();
  int error = -1;
  HSTREAM stream = open(url, BASS_STREAM_STATUS, &log, &error);
  auto took = Clock::now() - start;
  EXPECT_EQ(stream, 0u);
  EXPECT_EQ(error, c.expected);
  EXPECT_LT(took, c.within);
  // A failed stream leaves nothing behind: no later callback.
  log.closed();
  // The order matters: the log is marked closed first, then the downloads are waited out, and only
  // then are late calls counted. Counting sooner could give 0 just because a late callback hadn't
  // run yet.
  wait_until_downloads_ended();
  EXPECT_EQ(log.calls_after_close(), 0);
}

// Scripts the plain server only. The cases can share one path because each expects a failure code,
// not a particular request target.
std::string serve_reply(Servers& s, tt::Reply reply) {
  s.http.set("/x.mp3", std::move(reply));
  return s.http.url("/x.mp3");
}

const FailureCase kFailures[] = {
    {"Empty", [](Servers&) { return std::string(); }, BASS_ERROR_URL},
    {"NoHost", [](Servers&) { return std::string("http://"); }, BASS_ERROR_URL},
    {"NotAnAddress", [](Servers&) { return std::string("just some words"); },
     BASS_ERROR_URL},
    {"BrokenPort", [](Servers&) { return std::string("http://127.0.0.1:port/x.mp3"); },
     BASS_ERROR_URL},
    {"FtpScheme", [](Servers&) { return std::string("ftp://127.0.0.1/x.mp3"); },
     BASS_ERROR_PROTOCOL},
    {"FileScheme", [](Servers&) { return std::string("file:///dev/zero"); },
     BASS_ERROR_PROTOCOL},
    {"UnresolvableName",
     [](Servers&) { return std::string("http://no-such-host.tolvera.invalid/x.mp3"); },
     BASS_ERROR_RESOLVE},
    {"RefusedConnection",
     [](Servers&) {
       return "http://127.0.0.1:" + std::to_string(tt::free_port()) + "/x.mp3";
     },
     BASS_ERROR_CONNECT},
    {"NoResponseWithinTimeout",
     [](Servers& s) {
       tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
       // The stall far outlasts the 1000 ms timeout, so only the client's own timeout can end the
       // open within the 2500 ms allowed.
       reply.stall_before_headers = 20s;
       return serve_reply(s, reply);
     },
     BASS_ERROR_TIMEOUT, 1000, 2500ms},
    {"NoAudioWithinTimeout",
     [](Servers& s) {
       tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
       // Unlike the case above, the stall isn't placed before the headers: the timeout must also
       // cover the wait for audio once a response has begun.
       reply.stall_after = 0;
       reply.stall_for = 20s;
       return serve_reply(s, reply);
     },
     BASS_ERROR_TIMEOUT, 1000, 2500ms},
    {"NotFound", [](Servers& s) { return s.http.url("/missing.mp3"); },
     BASS_ERROR_HTTP},
    {"ServerError",
     [](Servers& s) {
       return serve_reply(s, tt::Reply::status_only("HTTP/1.1 500 Internal Server Error"));
     },
     BASS_ERROR_HTTP},
    {"HtmlPage",
     [](Servers& s) {
       std::string page = "<!DOCTYPE html><html><body>";
       // Gives 200 lines of 36 bytes, 7200 in all. Plain ASCII has no 0xFF byte, so no MPEG frame
       // sync can turn up in it by chance.
       for (int i = 0; i < 200; ++i) page += "<p>This is not a radio station.</p>\n";
       page += "</body></html>\n";
       return serve_reply(s, tt::Reply::ok(page, "text/html"));
     },
     BASS_ERROR_FORMAT},
    {"ServerSendsNothing",
     [](Servers& s) {
       tt::Reply reply;
       reply.no_reply = true;
       return serve_reply(s, reply);
     },
     BASS_ERROR_NET},
    {"CutOffBeforeTheFirstFrame",
     [](Servers& s) {
       tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
       // A chunked body has an explicit end marker, so a dropped connection can be told from a
       // finished one. With Close framing the same drop would be a normal end.
       reply.framing = tt::Framing::Chunked;
       reply.drop_after = 0;
       return serve_reply(s, reply);
     },
     BASS_ERROR_NET},
    {"TooManyRedirects",
     [](Servers& s) {
       // The target redirects to itself, so following it never reaches a final response and only a
       // limit on redirects ends the open.
       s.http.set("/loop", tt::Reply::redirect("/loop"));
       return s.http.url("/loop");
     },
     BASS_ERROR_REDIRECT},
    {"RedirectToFtp",
     [](Servers& s) {
       // The first address is plain http, so this shows the scheme is checked again on the
       // redirect's target, with the same code as a direct ftp address.
       s.http.set("/moved", tt::Reply::redirect("ftp://127.0.0.1/x.mp3"));
       return s.http.url("/moved");
     },
     BASS_ERROR_PROTOCOL},
    {"UntrustedCertificate",
     [](Servers& s) { return s.secure(tt::self_signed_identity()).url("/tone.mp3"); },
     BASS_ERROR_TLS},
    {"CertificateForAnotherHost",
     [](Servers& s) { return s.secure(tt::wrong_host_identity()).url("/tone.mp3"); },
     BASS_ERROR_TLS},
};

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Open, OpenFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

using OpenTimeout = AudioTest;

TEST_F(OpenTimeout, FailsNoEarlierThanTheTimeout) {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(kTone440));
  reply.stall_before_headers = 20s;
  server.set("/slow.mp3", reply);
  ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000));
  auto start = Clock::now();
  int error = -1;
  EXPECT_EQ(open(server.url("/slow.mp3"), 0, nullptr, &error), 0u);
  EXPECT_EQ(error, BASS_ERROR_TIMEOUT);
  // The lower bound to go with the upper one in OpenFailure. It leaves 100 ms of slack under the
  // 1000 ms set.
  EXPECT_GE(Clock::now() - start, 900ms);
}

struct SuccessCase {
  const char* name;
  std::function<std::string(Servers&)> setup;  // returns the address
  // The request target the server should see last (empty: don't check).
  std::string target;
  bool unicode = false;
};

class OpenSuccess : public AudioTest,
                    public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(OpenSuccess, OpensAndDownloadsEverything) {
  const SuccessCase& c = GetParam();
  Servers servers{server, nullptr};
  std::string url = c.setup(servers);
  HSTREAM stream;
  int error = -1;
  if (c.unicode) {
    // url holds UTF-8 here; hand it over as UTF-16.
    std::u16string wide;
    for (size_t i = 0; i < url.size();) {
      unsigned char b = static_cast<unsigned char>(url[i]);
      char32_t cp;
      // The lead byte gives the sequence length and the mask below keeps its payload bits. For C3
      // A9, n is 2, C3 & 1F is 3, and 3 << 6 | 29 gives E9. Nothing is validated, so the table's
      // addresses must be well-formed UTF-8.
      size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      cp = n == 1 ? b : b & (0xFF >> (n + 1));
      for (size_t k = 1; k < n; ++k) cp = cp << 6 | (url[i + k] & 0x3F);
      i += n;
      // Beyond the 16-bit range a surrogate pair is needed: 1F3B5 less 10000 is F3B5, whose top
      // bits (3C) give D83C and low ten bits (3B5) give DFB5.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        wide.push_back(static_cast<char16_t>(cp));
      }
    }
    stream = BASS_StreamCreateURL(wide.c_str(), 0, BASS_UNICODE, nullptr, nullptr);
    // Read straight after the open, before another library call can replace the last error.
    error = BASS_ErrorGetCode();
  } else {
    stream = open(url, 0, nullptr, &error);
  }
  ASSERT_NE(stream, 0u) << "error " << error;
  EXPECT_EQ(error, BASS_OK);
  // https is set only when the setup called secure(), and then the address points there, so that
  // server's requests are the ones to check.
  tt::LoopbackServer& used = servers.https ? *servers.https : server;
  // Has to be an ASSERT: back() below needs at least one request.
  ASSERT_GE(used.request_count(), 1u);
  if (!c.target.empty()) {
    EXPECT_EQ(used.requests().back().target, c.target);
  }
  // The download runs on after the open returns, so its end is polled for. Playing afterwards
  // shows that the stream outlives its connection.
  EXPECT_TRUE(eventually([&] {
    return BASS_StreamGetFilePosition(stream, BASS_FILEPOS_CONNECTED) == 0;
  })) << "the download did not end";
  EXPECT_EQ(BASS_ChannelPlay(stream, FALSE), TRUE);
  EXPECT_TRUE(BASS_StreamFree(stream));
}

std::string serve_fixture(Servers& s, const char* fixture, tt::Framing framing,
                          std::string status = "HTTP/1.1 200 OK") {
  tt::Reply reply = tt::Reply::ok(tt::read_fixture(fixture));
  reply.framing = framing;
  reply.status = std::move(status);
  s.http.set("/x.mp3", reply);
  return s.http.url("/x.mp3");
}

const SuccessCase kSuccesses[] = {
    {"ContentLength",
     [](Servers& s) { return serve_fixture(s, kTone440, tt::Framing::ContentLength); },
     "/x.mp3"},
    {"NoLengthUntilClose",
     [](Servers& s) { return serve_fixture(s, kTone440, tt::Framing::Close); }, "/x.mp3"},
    {"Chunked", [](Servers& s) { return serve_fixture(s, kTone440, tt::Framing::Chunked); },
     "/x.mp3"},
    {"IcyStatusLine",
     [](Servers& s) {
       return serve_fixture(s, kTone440, tt::Framing::Close, "ICY 200 OK");
     },
     "/x.mp3"},
    {"Id3v2TagFirst",
     [](Servers& s) { return serve_fixture(s, kTone440Id3, tt::Framing::ContentLength); },
     "/x.mp3"},
    {"JunkBeforeTheFirstFrame",
     [](Servers& s) {
       // Zeros with a 'j' at every seventh byte: no 0xFF, so the first frame sync can only come
       // from the fixture behind it.
       std::string junk(3000, '\0');
       for (size_t i = 0; i < junk.size(); i += 7) junk[i] = 'j';
       s.http.set("/x.mp3", tt::Reply::ok(junk + tt::read_fixture(kTone440)));
       return s.http.url("/x.mp3");
     },
     "/x.mp3"},
    {"LayerII",
     [](Servers& s) { return serve_fixture(s, kTone330Layer2, tt::Framing::Close); },
     "/x.mp3"},
    {"Mpeg25",
     [](Servers& s) { return serve_fixture(s, kTone500Mono8k, tt::Framing::Close); },
     "/x.mp3"},
    {"RelativeRedirect",
     [](Servers& s) {
       // Called only to register /x.mp3; the address it returns is dropped, as the open must start
       // at /old.
       serve_fixture(s, kTone440, tt::Framing::ContentLength);
       s.http.set("/old", tt::Reply::redirect("/x.mp3"));
       return s.http.url("/old");
     },
     "/x.mp3"},
    {"AbsoluteRedirectChain",
     [](Servers& s) {
       serve_fixture(s, kTone440, tt::Framing::ContentLength);
       // Two hops, one absolute and one relative: /a leads to /b, which leads to /x.mp3. The
       // target check looks at the last request, so it passes only if both were followed.
       s.http.set("/a", tt::Reply::redirect(s.http.url("/b"), "HTTP/1.1 301 Moved Permanently"));
       s.http.set("/b", tt::Reply::redirect("/x.mp3", "HTTP/1.1 307 Temporary Redirect"));
       return s.http.url("/a");
     },
     "/x.mp3"},
    {"HttpsWithTheTestCa",
     [](Servers& s) { return s.secure(tt::server_identity()).url("/tone.mp3"); },
     "/tone.mp3"},
    {"Utf8NonAsciiPath",
     [](Servers& s) {
       // The server is keyed by the percent-encoded path while the address carries raw UTF-8, so
       // the open succeeds only if the library does the encoding.
       s.http.set("/caf%C3%A9/%E2%99%AB.mp3", tt::Reply::ok(tt::read_fixture(kTone440)));
       return s.http.url("/caf\u00e9/\u266b.mp3");
     },
     "/caf%C3%A9/%E2%99%AB.mp3"},
    {"Utf16NonAsciiPath",
     [](Servers& s) {
       s.http.set("/caf%C3%A9/%E2%99%AB%F0%9F%8E%B5.mp3",
                  tt::Reply::ok(tt::read_fixture(kTone440)));
       // The last character lies beyond U+FFFF, which sends the test's UTF-16 conversion through
       // its surrogate branch.
       return s.http.url("/caf\u00e9/\u266b\U0001F3B5.mp3");
     },
     "/caf%C3%A9/%E2%99%AB%F0%9F%8E%B5.mp3", true},
    {"PastedWithBlanksAround",
     [](Servers& s) {
       return " \t" + serve_fixture(s, kTone440, tt::Framing::ContentLength) + " \r\n";
     },
     "/x.mp3"},
    // libcurl resolves every name under "localhost" to the loopback itself,
    // but only in its ASCII form: the name reaches it as punycode even in
    // the C locale, the one of a program that never sets a locale.
    {"InternationalHostInTheCLocale",
     [](Servers& s) {
       std::setlocale(LC_ALL, "C");
       serve_fixture(s, kTone440, tt::Framing::ContentLength);
       // The expected target holds only the path. That the request arrives at this server at all
       // is what shows the host name was converted and resolved.
       return "http://b\u00fccher.localhost:" + std::to_string(s.http.port()) + "/x.mp3";
     },
     "/x.mp3", true},
};

INSTANTIATE_TEST_SUITE_P(Open, OpenSuccess, ::testing::ValuesIn(kSuccesses),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio_tests
