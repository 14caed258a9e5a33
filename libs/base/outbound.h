// The one check of where an outbound request goes. The host of its address is
// resolved here, every address it resolves to is checked, and the caller then
// connects only to a checked address (curl: CURLOPT_CONNECT_TO with the
// literal), so that neither a second lookup nor a proxy picks another one.
// Every HTTP client of the host and of the plugins that must not reach this
// computer's neighbourhood goes through it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"

namespace quorl::base {

enum class TargetRule {
  // Public addresses only: not loopback, private, link-local, unspecified,
  // multicast, broadcast or "this network".
  kPublicOnly,
  // Whatever a connection may name (ClassifyHostAddress is not kNotAllowed).
  kAllowedHost,
};

struct TargetPolicy {
  TargetRule rule = TargetRule::kPublicOnly;
  // Tests serve on loopback: its addresses pass kPublicOnly too.
  bool allow_loopback = false;
};

// "the address is not a public host".
const Error& ErrNotPublicHost();
// "the address names a host that is not allowed".
const Error& ErrHostNotAllowed();

// Names to addresses. The system's resolver, or a fake one in tests.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // Every address of the name; a name with none is an error.
  virtual Result<std::vector<IPAddress>> Resolve(const Context& ctx, std::string_view name) = 0;
};

// getaddrinfo. The lookup itself does not end with the context; its answer
// is dropped when the context ended meanwhile.
std::unique_ptr<Resolver> NewSystemResolver();

// Whether one address passes the policy: the sentinel of the refusal,
// wrapped with the address.
Result<void> CheckTargetAddress(const IPAddress& address, const TargetPolicy& policy);

// The addresses that a request to host (no port, no brackets) may connect
// to: a literal (also one the C resolver reads as IPv4, "2852039166") is
// taken as it is, a name is resolved, and one refused address refuses the
// whole host, since a client given the name could pick any of them.
Result<std::vector<IPAddress>> CheckTarget(const Context& ctx, std::string_view host, const TargetPolicy& policy,
                                           Resolver& resolver);

}  // namespace quorl::base
