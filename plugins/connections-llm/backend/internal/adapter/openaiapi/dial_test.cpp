/*
 * Runs ControlDial over a table of dialled addresses, with and without the loopback-only mark, and
 * compares the exact refusal message. A row with an empty reason must be let through; the others
 * must fail with an address error.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/dial.h"

#include <gtest/gtest.h>

#include "connections-llm/backend/domain/address/address.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {
namespace {

namespace address = domain::address;

TEST(ControlDialTest, EveryDialedAddress) {
  struct Case {
    std::string dialed;
    bool loopback_only;
    std::string reason;  // empty: allowed
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, ""},
      {"[::1]:443", true, ""},
      {"[::ffff:127.0.0.1]:80", true, ""},
      {"93.184.216.34:443", false, ""},
      {"192.168.1.4:11434", false, ""},
      {"192.168.1.4:11434", true, std::string(address::kKeyOverHTTP)},
      {"[2001:db8::1]:443", true, std::string(address::kKeyOverHTTP)},
      {"[fe80::1]:80", false, std::string(address::kResolvesNotAllowed)},
      {"[fe80::1%eth0]:80", false, std::string(address::kResolvesNotAllowed)},
      {"169.254.169.254:80", false, std::string(address::kResolvesNotAllowed)},
      {"[::ffff:169.254.1.1]:80", false, std::string(address::kResolvesNotAllowed)},
      {"[fd00:ec2::254]:80", false, std::string(address::kResolvesNotAllowed)},
      {"0.0.0.0:80", false, std::string(address::kResolvesNotAllowed)},
      {"[ff02::1]:80", false, std::string(address::kResolvesNotAllowed)},
      {"example.com:80", false, R"(the dialed address "example.com:80" is not an IP address)"},
      {"127.0.0.1", false, R"(the dialed address "127.0.0.1" is not an IP address)"},
      {"[::1]", false, R"(the dialed address "[::1]" is not an IP address)"},
      {"127.0.0.1:99999", false, R"(the dialed address "127.0.0.1:99999" is not an IP address)"},
  };
  for (const auto& c : cases) {
    const base::Context ctx = WithLoopbackOnly(base::Context::Background(), c.loopback_only);
    auto got = ControlDial(ctx, "tcp", c.dialed);
    if (c.reason.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a success.
      EXPECT_TRUE(got) << c.dialed << ": " << got.error().Message();
      continue;
    }
    // ASSERT ends the test here, because the lines below read an error that a success would not
    // have.
    ASSERT_FALSE(got) << c.dialed;
    EXPECT_TRUE(address::IsError(got.error())) << c.dialed;
    EXPECT_EQ(got.error().Message(), c.reason) << c.dialed;
  }
  // Without the mark a request is not loopback-only.
  EXPECT_TRUE(ControlDial(base::Context::Background(), "tcp", "10.0.0.1:80"));
  EXPECT_FALSE(IsLoopbackOnly(base::Context::Background()));
}

}  // namespace
}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
