// SPDX-License-Identifier: GPL-3.0-or-later
// prepare_url on addresses that tell its steps apart: the blanks around and
// inside a pasted address, the scheme (any case, decided before the rest is
// looked at), the address and its host as libcurl parses them, the host's
// punycode form, and the encoding of what follows the host.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "bass.h"
#include "input/http/url.h"

namespace tolvera::audio {
namespace {

struct UrlCase {
  const char* name;
  const char* address;
  int expected;
  const char* wire = "";  // with BASS_OK
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class PrepareUrl : public ::testing::TestWithParam<UrlCase> {};

// Runs a test in the C locale, the one a program has that never calls
// setlocale, whose multibyte conversions know no non-ASCII character.
class CLocale {
 public:
  CLocale() : saved_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C"); }
  ~CLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST_P(PrepareUrl, GivesTheWireAddressOrTheReason) {
  const UrlCase& c = GetParam();
  CLocale locale;
  std::string wire;
  ASSERT_EQ(prepare_url(c.address, TextEncoding::Utf8, &wire), c.expected);
  if (c.expected == BASS_OK) {
    EXPECT_EQ(wire, c.wire);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Url, PrepareUrl,
    ::testing::Values(
        UrlCase{"SchemeInAnyCase", "HtTpS://example.com/", BASS_OK, "HtTpS://example.com/"},
        UrlCase{"SpaceAfterTheHost", "HTTP://Example.COM/a b?c d", BASS_OK,
                "HTTP://Example.COM/a%20b?c%20d"},
        UrlCase{"IpV6HostAndPort", "http://[::1]:8000/live", BASS_OK, "http://[::1]:8000/live"},
        UrlCase{"UserAndPassword", "https://user:pw@host/", BASS_OK, "https://user:pw@host/"},
        UrlCase{"NoSlashesAfterTheScheme", "http:host/x", BASS_ERROR_URL},
        UrlCase{"OneSlashAfterTheScheme", "http:/host/x", BASS_ERROR_URL},
        UrlCase{"SchemeStartingWithADigit", "1http://host/", BASS_ERROR_URL},
        UrlCase{"OnlyAColon", ":", BASS_ERROR_URL},
        UrlCase{"SchemeWithoutSlashes", "mailto:someone@example.com", BASS_ERROR_PROTOCOL},
        UrlCase{"OtherSchemeWithoutHost", "ftp://", BASS_ERROR_PROTOCOL},
        UrlCase{"PortOutOfRange", "http://host:99999/", BASS_ERROR_URL},
        UrlCase{"SpaceInTheHost", "http://a b/", BASS_ERROR_URL},
        UrlCase{"ControlCharacter", "http://host/\x7f", BASS_ERROR_URL},
        UrlCase{"ControlCharacterInside", "http://host/a\x01" "b", BASS_ERROR_URL},
        UrlCase{"SpacesAndControlsAround", " \x01\thttp://host/s.mp3 \r\n\x1f", BASS_OK,
                "http://host/s.mp3"},
        UrlCase{"TabsAndLineEndsInside", "ht\ttp://ho\nst/s\r.mp3", BASS_OK,
                "http://host/s.mp3"},
        UrlCase{"SpaceInsideStays", " http://host/a b ", BASS_OK, "http://host/a%20b"},
        UrlCase{"OnlyBlanks", " \t\n ", BASS_ERROR_URL},
        UrlCase{"InternationalHost", "http://b\xC3\xBC" "cher.example:8000/b\xC3\xBC" "cher",
                BASS_OK, "http://xn--bcher-kva.example:8000/b%C3%BC" "cher"},
        UrlCase{"InternationalHostAndUser", "http://\xC3\xBC p:w@\xC3\xA4.example/", BASS_OK,
                "http://%C3%BC%20p:w@xn--4ca.example/"},
        UrlCase{"HostThatIdnaRefuses", "http://\xE2\x98\x83\xE2\x80\x8D.example/",
                BASS_ERROR_URL},
        // U+2100 maps to "a/c": the host would end at the slash.
        UrlCase{"HostThatMapsToASlash", "http://027\xE2\x84\x80" "1:800/", BASS_ERROR_URL}),
    [](const auto& p) { return std::string(p.param.name); });

struct EntryCase {
  const char* name;
  const char* entry;
  int expected;
  const char* wire = "";  // with BASS_OK
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

class ResolveEntry : public ::testing::TestWithParam<EntryCase> {};

// Every entry is read beside a playlist at this address.
constexpr const char* kPlaylistAddress = "http://radio.example:8000/lists/station.pls?id=3";

TEST_P(ResolveEntry, ResolvesAgainstThePlaylistsAddress) {
  const EntryCase& c = GetParam();
  std::string wire;
  ASSERT_EQ(resolve_entry(kPlaylistAddress, c.entry, &wire), c.expected);
  if (c.expected == BASS_OK) {
    EXPECT_EQ(wire, c.wire);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Url, ResolveEntry,
    ::testing::Values(
        EntryCase{"Absolute", "HTTPS://other.example/live", BASS_OK, "HTTPS://other.example/live"},
        EntryCase{"BesideThePlaylist", "stream.mp3", BASS_OK,
                  "http://radio.example:8000/lists/stream.mp3"},
        EntryCase{"OnItsHost", "/stream.mp3", BASS_OK, "http://radio.example:8000/stream.mp3"},
        EntryCase{"UpALevel", "../live/stream.mp3?q=1", BASS_OK,
                  "http://radio.example:8000/live/stream.mp3?q=1"},
        EntryCase{"UnderItsScheme", "//other.example/s.mp3", BASS_OK,
                  "http://other.example/s.mp3"},
        EntryCase{"NonAsciiAndSpaces", " caf\xC3\xA9 bar.mp3\r", BASS_OK,
                  "http://radio.example:8000/lists/caf%C3%A9%20bar.mp3"},
        EntryCase{"OtherScheme", "file:///music/a.mp3", BASS_ERROR_PROTOCOL},
        EntryCase{"Blank", " \t", BASS_ERROR_URL}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio
