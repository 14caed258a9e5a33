/*
 * Tests CheckTarget against a fake resolver with a fixed name table, so no real lookup takes
 * place. The first test runs a table of hosts and policies through it and compares either the
 * first address returned or the full error text. The second counts lookups to show that address
 * literals bypass the resolver.
 */
#include "base/outbound.h"

#include <gtest/gtest.h>

#include "base/testing/fake_resolver.h"

namespace quorl::base {
namespace {

TEST(OutboundTest, ChecksEveryAddressOfTheTarget) {
  testing::FakeResolver resolver({
      {"files.test", {"93.184.216.34", "2606:2800:220:1::1"}},
      {"metadata.test", {"169.254.169.254"}},
      {"inside.test", {"10.0.0.1"}},
      {"mixed.test", {"93.184.216.34", "10.0.0.1"}},
      {"mapped.test", {"::ffff:127.0.0.1"}},
      {"loop.test", {"127.0.0.1"}},
  });
  const TargetPolicy public_only{TargetRule::kPublicOnly};
  const TargetPolicy public_or_loop{TargetRule::kPublicOnly, /*allow_loopback=*/true};
  const TargetPolicy connection{TargetRule::kAllowedHost};
  // A refused name reports "name resolves to address", while a refused literal reports the address
  // alone. For example, 2852039166 is 169*2^24 + 254*2^16 + 169*2^8 + 254, so it is reported as
  // 169.254.169.254. The mapped IPv6 loopback is likewise reported in its IPv4 form. The non-ASCII
  // host is written as two adjacent strings because the c after \xBC would otherwise be read as
  // another hex digit.
  const struct {
    const char* host;
    TargetPolicy policy;
    const char* want;  // the first address, or the error's text
  } cases[] = {
      {"files.test", public_only, "93.184.216.34"},
      {"metadata.test", public_only, "metadata.test resolves to 169.254.169.254: the address is not a public host"},
      {"inside.test", public_only, "inside.test resolves to 10.0.0.1: the address is not a public host"},
      {"mixed.test", public_only, "mixed.test resolves to 10.0.0.1: the address is not a public host"},
      {"mapped.test", public_only, "mapped.test resolves to 127.0.0.1: the address is not a public host"},
      {"loop.test", public_or_loop, "127.0.0.1"},
      {"2852039166", public_only, "169.254.169.254: the address is not a public host"},
      {"fd00:ec2::254", public_only, "fd00:ec2::254: the address is not a public host"},
      {"8.8.8.8", public_only, "8.8.8.8"},
      {"b\xC3\xBC" "cher.test", public_only, "\"b\xC3\xBC" "cher.test\": the address is not a public host"},
      {"unknown.test", public_only, "resolve unknown.test: unknown name"},
      // A connection may name the local network, never link-local or metadata.
      {"inside.test", connection, "10.0.0.1"},
      {"metadata.test", connection,
       "metadata.test resolves to 169.254.169.254: the address names a host that is not allowed"},
      {"fd00:ec2::254", connection, "fd00:ec2::254: the address names a host that is not allowed"},
      {"metadata.google.internal", connection,
       "metadata.google.internal: the address names a host that is not allowed"},
  };
  for (const auto& c : cases) {
    auto got = CheckTarget(Context::Background(), c.host, c.policy, resolver);
    if (got) {
      EXPECT_EQ(got->front().String(), c.want) << c.host;
    } else {
      EXPECT_EQ(got.error().Message(), c.want) << c.host;
    }
  }
  auto refused = CheckTarget(Context::Background(), "metadata.test", public_only, resolver);
  ASSERT_FALSE(refused);
  // The table compares only text; this checks that the sentinel can still be found beneath the
  // wrapping message.
  EXPECT_TRUE(Is(refused.error(), ErrNotPublicHost()));
  auto all = CheckTarget(Context::Background(), "files.test", public_only, resolver);
  ASSERT_TRUE(all);
  // The table looks only at front(), so this confirms that the IPv6 address is returned as well.
  EXPECT_EQ(all->size(), 2u);
}

TEST(OutboundTest, LiteralsAreNeverLookedUp) {
  testing::FakeResolver resolver;
  // Loopback is allowed here, so the list mixes accepted and refused literals; the results are
  // dropped because only the lookup count matters.
  for (const char* host : {"127.0.0.1", "::1", "0x7f.1", "169.254.169.254"}) {
    (void)CheckTarget(Context::Background(), host, {TargetRule::kPublicOnly, true}, resolver);
  }
  EXPECT_EQ(resolver.Lookups(), 0);
}

}  // namespace
}  // namespace quorl::base
