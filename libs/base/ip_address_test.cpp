/*
 * Runs tables of literal texts through the two parsers and the address and host classifiers and
 * compares the results with fixed answers. Many cases come in pairs on either side of a limit, so
 * that a wrong mask, bound or table order shows up. The text of a table case is printed when it
 * fails.
 */
#include "base/ip_address.h"

#include <gtest/gtest.h>

namespace quorl::base {
namespace {

TEST(IPAddressTest, ParsesLiteralsAndDropsZones) {
  EXPECT_EQ(ParseIP("127.0.0.1")->String(), "127.0.0.1");
  EXPECT_EQ(ParseIP("fe80::1%eth0")->String(), "fe80::1");
  // Parsing alone keeps a mapped address as IPv6; it takes Unmap to make it IPv4.
  EXPECT_TRUE(ParseIP("::ffff:127.0.0.1")->is_v6);
  EXPECT_EQ(Unmap(*ParseIP("::ffff:127.0.0.1")).String(), "127.0.0.1");
  // "1.2.3" and "2852039166" are refused here although ParseResolverIPv4 reads both, which keeps
  // the strict parser apart from the lenient one.
  for (const char* bad : {"", "localhost", "1.2.3", "1.2.3.4.5", "256.1.1.1", "2852039166", "::1::2", "1.2.3.4 "}) {
    EXPECT_FALSE(ParseIP(bad)) << bad;
  }
}

// Octal 0251 is 2*64 + 5*8 + 1 = 169 and 0376 is 254. Among the refused texts, 4294967296 is one
// more than 32 bits hold, 65536 one more than the two bytes left to a third part, and 08 has a
// digit that octal lacks.
TEST(IPAddressTest, ReadsNumbersAsTheResolverDoes) {
  const struct {
    const char* text;
    const char* want;  // nullptr: not a number
  } cases[] = {
      {"2852039166", "169.254.169.254"},
      {"0xA9.0xFE.0xA9.0xFE", "169.254.169.254"},
      {"169.254.43518", "169.254.169.254"},
      {"0251.0376.0251.0376", "169.254.169.254"},
      {"127.1", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"0", "0.0.0.0"},
      {"1.2.3.4", "1.2.3.4"},
      {"4294967296", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.65536", nullptr},
      {"08.1.1.1", nullptr},
      {"1..2", nullptr},
      {"1.2.3.", nullptr},
      {"1.2.3.4.5", nullptr},
      {"example.com", nullptr},
      {"1.2.3.4 x", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = ParseResolverIPv4(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.text;
    } else {
      // ASSERT, not EXPECT: the next line dereferences got, so the test has to stop when it is
      // empty.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->String(), c.want) << c.text;
    }
  }
}

TEST(IPAddressTest, ClassifiesLikePythonsIpaddress) {
  // The loopback, unspecified, link-local and multicast answers are those of
  // Python's ipaddress properties is_loopback, is_unspecified, is_link_local
  // and is_multicast.
  const struct {
    const char* ip;
    AddressClass want;
  } cases[] = {
      {"127.0.0.1", AddressClass::kLoopback},
      {"127.255.0.9", AddressClass::kLoopback},
      {"::1", AddressClass::kLoopback},
      {"::ffff:127.0.0.1", AddressClass::kLoopback},
      {"0.0.0.0", AddressClass::kUnspecified},
      {"::", AddressClass::kUnspecified},
      {"0.1.2.3", AddressClass::kThisNetwork},
      {"169.254.169.254", AddressClass::kLinkLocal},
      {"::ffff:169.254.1.1", AddressClass::kLinkLocal},
      {"fe80::1", AddressClass::kLinkLocal},
      {"febf::1", AddressClass::kLinkLocal},
      {"fec0::1", AddressClass::kPublic},
      {"224.0.0.1", AddressClass::kLinkLocalMulticast},
      {"ff02::1", AddressClass::kLinkLocalMulticast},
      {"239.1.2.3", AddressClass::kMulticast},
      {"ff05::2", AddressClass::kMulticast},
      {"255.255.255.255", AddressClass::kBroadcast},
      {"10.1.2.3", AddressClass::kPrivate},
      {"172.31.0.1", AddressClass::kPrivate},
      {"172.32.0.1", AddressClass::kPublic},
      {"192.168.1.5", AddressClass::kPrivate},
      {"fd00::1", AddressClass::kPrivate},
      {"8.8.8.8", AddressClass::kPublic},
      {"2001:db8::1", AddressClass::kPublic},
      {"::2", AddressClass::kPublic},
  };
  for (const auto& c : cases) {
    const auto ip = ParseIP(c.ip);
    ASSERT_TRUE(ip) << c.ip;
    EXPECT_EQ(ClassifyIP(*ip), c.want) << c.ip;
  }
}

// "notlocalhost" shows that the suffix needs its dot. "0177.1" fails in ParseIP and is read as a
// resolver number: octal 0177 is 127 and the 1 fills three bytes, giving 127.0.0.1.
TEST(IPAddressTest, ClassifiesHosts) {
  const struct {
    const char* host;
    HostClass want;
  } cases[] = {
      {"localhost", HostClass::kLocal},      {"a.localhost", HostClass::kLocal},
      {"notlocalhost", HostClass::kOrdinary}, {"metadata", HostClass::kNotAllowed},
      {"127.0.0.1", HostClass::kLocal},      {"::1", HostClass::kLocal},
      {"::ffff:127.0.0.1", HostClass::kLocal}, {"0.0.0.0", HostClass::kNotAllowed},
      {"::", HostClass::kNotAllowed},        {"224.0.0.251", HostClass::kNotAllowed},
      {"239.255.255.250", HostClass::kNotAllowed}, {"ff02::1", HostClass::kNotAllowed},
      {"ff0e::1", HostClass::kNotAllowed},   {"fe80::1%eth0", HostClass::kNotAllowed},
      {"::ffff:169.254.169.254", HostClass::kNotAllowed}, {"fd00:ec2::254", HostClass::kNotAllowed},
      {"10.0.0.1", HostClass::kOrdinary},    {"fd00::1", HostClass::kOrdinary},
      {"8.8.8.8", HostClass::kOrdinary},     {"example.com", HostClass::kOrdinary},
      {"0177.1", HostClass::kLocal},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyHost(c.host), c.want) << c.host;
  EXPECT_TRUE(IsMetadataAddress("::ffff:169.254.169.254"));
  // A neighbour of the metadata address is link-local too but not on the list, so the match is by
  // whole address, not by range.
  EXPECT_FALSE(IsMetadataAddress("169.254.169.253"));
}

}  // namespace
}  // namespace quorl::base
