/*
 * Checks Parse and CheckResolved with tables of addresses and the exact reason expected for each.
 * An empty reason means accepted. The same address can appear with and without a key, which shows
 * that plain http is refused for the key and not for the host.
 */
#include "connections-llm/backend/domain/address/address.h"

#include <gtest/gtest.h>

namespace quorl::plugins::connections_llm::backend::domain::address {
namespace {

TEST(ParseTest, Checks) {
  struct Case {
    std::string text;
    bool key;
    std::string_view reason;  // empty: accepted
  };
  const Case cases[] = {
      {"https://api.openai.com/v1", true, ""},
      {"HTTPS://API.Example.COM./v1", true, ""},
      {"not a url", false, kNotURL},
      {"https://exa mple.com", false, kNotURL},
      {"https://example.com/%zz", false, kNotURL},
      {"https://example.com:http/", false, kNotURL},
      {"ftp://example.com", false, kBadScheme},
      {"example.com/v1", false, kBadScheme},
      {"https://", false, kNoHost},
      {"https:///v1", false, kNoHost},
      {"https://user@example.com", false, kUserInfo},
      {"https://user:pw@example.com", false, kUserInfo},
      {"http://metadata/computeMetadata", false, kHostNotAllowed},
      {"http://metadata.google.internal./", false, kHostNotAllowed},
      {"http://169.254.169.254/latest", false, kHostNotAllowed},
      {"http://169.254.1.1/", false, kHostNotAllowed},
      {"http://[::ffff:169.254.1.1]/", false, kHostNotAllowed},
      {"http://[fe80::1%25eth0]/", false, kHostNotAllowed},
      {"http://[fd00:ec2::254]/", false, kHostNotAllowed},
      {"http://0.0.0.0:8080", false, kHostNotAllowed},
      {"http://[::]/", false, kHostNotAllowed},
      {"http://224.0.0.251/", false, kHostNotAllowed},
      {"http://[ff02::1]/", false, kHostNotAllowed},
      {"http://2852039166/", false, kHostNotAllowed},
      {"http://0xA9.0xFE.0xA9.0xFE/", false, kHostNotAllowed},
      {"http://localhost:11434/v1", true, ""},
      {"http://models.localhost/v1", true, ""},
      {"http://127.0.0.1:8080", true, ""},
      {"http://[::1]:8080", true, ""},
      {"http://[::ffff:127.0.0.1]/", true, ""},
      {"http://192.168.1.20:8080/v1", true, kKeyOverHTTP},
      {"http://example.com/v1", true, kKeyOverHTTP},
      {"http://192.168.1.20:8080/v1", false, ""},
      {"https://192.168.1.20:8080/v1", true, ""},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.text, c.key);
    if (c.reason.empty()) {
      EXPECT_TRUE(got) << c.text << ": " << got.error().Message();
      continue;
    }
    // Must be an ASSERT, because the next lines read the error of got.
    ASSERT_FALSE(got) << c.text;
    // The text alone could come from any error; this shows that the refusal is of this package's
    // own type.
    EXPECT_TRUE(IsError(got.error())) << c.text;
    EXPECT_EQ(got.error().Message(), c.reason) << c.text;
  }
}

TEST(ParseTest, KeepsTheAddressAsWritten) {
  // Passes with a key over plain http because "LocalHost." is lowered and loses its dot before the
  // loopback check.
  auto got = Parse("HTTP://LocalHost.:8080/v1/?a=b#frag", true);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Scheme, "http");
  // Host keeps the spelling, the dot and the port; HostName is the cleaned form.
  EXPECT_EQ(got->Host, "LocalHost.:8080");
  EXPECT_EQ(got->HostName, "localhost");
  EXPECT_EQ(got->Port, "8080");
  EXPECT_EQ(got->Path, "/v1/");
  EXPECT_EQ(got->Query, "a=b");
  EXPECT_EQ(got->Fragment, "frag");
}

TEST(CheckResolvedTest, Addresses) {
  struct Case {
    std::string ip;
    bool loopback_only;
    std::string_view reason;
  };
  const Case cases[] = {
      {"93.184.216.34", false, ""},        {"10.0.0.5", false, ""},
      {"127.0.0.1", true, ""},             {"::1", true, ""},
      {"::ffff:127.0.0.1", true, ""},      {"10.0.0.5", true, kKeyOverHTTP},
      {"93.184.216.34", true, kKeyOverHTTP}, {"fe80::1", false, kResolvesNotAllowed},
      {"169.254.169.254", false, kResolvesNotAllowed}, {"::ffff:169.254.1.1", false, kResolvesNotAllowed},
      {"fd00:ec2::254", false, kResolvesNotAllowed}, {"0.0.0.0", false, kResolvesNotAllowed},
      {"239.1.2.3", false, kResolvesNotAllowed}, {"fe80::1", true, kResolvesNotAllowed},
  };
  for (const auto& c : cases) {
    // The result of ParseIP is used unchecked, so each text in the table must be a valid IP
    // literal.
    auto got = CheckResolved(*base::ParseIP(c.ip), c.loopback_only);
    if (c.reason.empty()) {
      EXPECT_TRUE(got) << c.ip;
    } else {
      ASSERT_FALSE(got) << c.ip;
      EXPECT_EQ(got.error().Message(), c.reason) << c.ip;
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::domain::address
