// prepare_url on addresses that tell its steps apart: the scheme (any
// case, decided before the rest is looked at), the address and its host as
// libcurl parses them, and the encoding of what follows the host.
#include <gtest/gtest.h>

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

TEST_P(PrepareUrl, GivesTheWireAddressOrTheReason) {
  const UrlCase& c = GetParam();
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
        UrlCase{"ControlCharacter", "http://host/\x7f", BASS_ERROR_URL}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tolvera::audio
