/*
 * Decides whether a host, given as an address or a name, may be connected to, and returns the
 * addresses that passed. CheckTarget handles literal addresses first, without a lookup; a name
 * must pass the text checks before the Resolver sees it, and then every address it resolves to
 * goes through the same CheckTargetAddress as a literal. The verdict holds only for the addresses
 * returned, since a later lookup of the same name may give others.
 */
#include "base/outbound.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::base {
namespace {

constexpr size_t kLongestName = 253;

// Allows ASCII letters, digits, hyphen, dot and underscore. That also keeps out a NUL byte, at
// which getaddrinfo would stop reading and look up a shorter name than the one checked.
bool IsPlainName(std::string_view host) {
  if (host.empty() || host.size() > kLongestName) return false;
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

class SystemResolver final : public Resolver {
 public:
  // getaddrinfo blocks and knows nothing of ctx, so cancellation is noticed only before and after
  // the call, not during it.
  Result<std::vector<IPAddress>> Resolve(const Context& ctx, std::string_view name) override {
    if (ctx.Done()) return Fail(ctx.Err());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type the system lists each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    // A string_view need not end in a NUL, which getaddrinfo requires.
    const std::string text(name);
    const int rc = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
    if (rc != 0) return Fail(Errorf("resolve %s: %s", text, std::string(::gai_strerror(rc))));
    std::vector<IPAddress> out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      IPAddress ip;
      if (a->ai_family == AF_INET) {
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
      } else if (a->ai_family == AF_INET6) {
        ip.is_v6 = true;
        std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      // Drops repeats while keeping the system's order of preference.
      if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
    }
    ::freeaddrinfo(found);
    if (ctx.Done()) return Fail(ctx.Err());
    // Reached when the answer held no IPv4 or IPv6 entry, so success here always means at least
    // one address.
    if (out.empty()) return Fail(Errorf("resolve %s: no address", text));
    return out;
  }
};

}  // namespace

const Error& ErrNotPublicHost() {
  static const Error err = NewError(ErrorCode::kPermissionDenied, "the address is not a public host");
  return err;
}

const Error& ErrHostNotAllowed() {
  static const Error err = NewError(ErrorCode::kPermissionDenied, "the address names a host that is not allowed");
  return err;
}

std::unique_ptr<Resolver> NewSystemResolver() { return std::make_unique<SystemResolver>(); }

Result<void> CheckTargetAddress(const IPAddress& address, const TargetPolicy& policy) {
  const AddressClass cls = ClassifyIP(address);
  // Comes before the rule, so allow_loopback admits loopback addresses under kPublicOnly too.
  if (cls == AddressClass::kLoopback && policy.allow_loopback) return Ok();
  switch (policy.rule) {
    case TargetRule::kPublicOnly:
      if (cls != AddressClass::kPublic || IsMetadataAddress(address)) {
        return Fail(Errorf("%s: %w", Unmap(address).String(), ErrNotPublicHost()));
      }
      return Ok();
    case TargetRule::kAllowedHost:
      if (ClassifyHostAddress(address) == HostClass::kNotAllowed) {
        return Fail(Errorf("%s: %w", Unmap(address).String(), ErrHostNotAllowed()));
      }
      return Ok();
  }
  // Reached only by a rule value the switch does not name; such a value refuses.
  return Fail(Errorf("%s: %w", address.String(), ErrHostNotAllowed()));
}

Result<std::vector<IPAddress>> CheckTarget(const Context& ctx, std::string_view host, const TargetPolicy& policy,
                                           Resolver& resolver) {
  // Text that either parser reads is judged as an address and never reaches the resolver as a
  // name.
  auto literal = ParseIP(host);
  if (!literal) literal = ParseResolverIPv4(host);
  if (literal) {
    QUORL_RETURN_IF_ERROR(CheckTargetAddress(*literal, policy));
    return std::vector<IPAddress>{*literal};
  }
  // Only names the resolver and the client spell alike: a name the client
  // would rewrite (international names) could reach an address never checked.
  if (!IsPlainName(host)) {
    const Error refused = policy.rule == TargetRule::kPublicOnly ? ErrNotPublicHost() : ErrHostNotAllowed();
    return Fail(Errorf("%q: %w", std::string(host), refused));
  }
  // Classified before the lookup, so a name that is not allowed causes no resolver traffic.
  if (policy.rule == TargetRule::kAllowedHost && ClassifyHost(ToLowerASCII(host)) == HostClass::kNotAllowed) {
    return Fail(Errorf("%s: %w", std::string(host), ErrHostNotAllowed()));
  }
  QUORL_ASSIGN_OR_RETURN(std::vector<IPAddress> addresses, resolver.Resolve(ctx, host));
  // One refused address refuses the whole name: with one public and one private address under
  // kPublicOnly, nothing is returned, not even the public one.
  for (const IPAddress& address : addresses) {
    if (auto ok = CheckTargetAddress(address, policy); !ok) {
      return Fail(Errorf("%s resolves to %w", std::string(host), ok.error()));
    }
  }
  return addresses;
}

}  // namespace quorl::base
