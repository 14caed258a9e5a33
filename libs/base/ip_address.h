// IP address literals and the one classifier of hosts by address: which
// addresses are this computer, the local network, link-local, multicast or
// the open internet, from one table of ranges. Connection checks and the
// outbound check of every HTTP client (base/outbound.h) share it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::base {

struct IPAddress {
  bool is_v6 = false;
  // An IPv4 address fills the first 4 bytes.
  std::array<uint8_t, 16> bytes{};

  // The usual text form ("127.0.0.1", "::1").
  std::string String() const;
  friend bool operator==(const IPAddress&, const IPAddress&) = default;
};

// An IPv4 dotted quad, or an IPv6 address with an optional "%zone", which is
// dropped. Nothing else.
std::optional<IPAddress> ParseIP(std::string_view text);

// Every text that the C resolver (and so libcurl) takes for an IPv4 number:
// one to four parts, each decimal, octal (leading 0) or hexadecimal (0x), the
// last part filling the remaining bytes ("2852039166", "0xA9.0xFE.0xA9.0xFE",
// "169.254.43518"). Unlike inet_aton, nothing may follow the number.
std::optional<IPAddress> ParseResolverIPv4(std::string_view text);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address; any
// other address unchanged.
IPAddress Unmap(const IPAddress& address);

enum class AddressClass {
  kPublic,
  kLoopback,             // 127.0.0.0/8, ::1
  kPrivate,              // 10/8, 172.16/12, 192.168/16, 100.64/10, fc00::/7
  kLinkLocal,            // 169.254/16, fe80::/10
  kUnspecified,          // 0.0.0.0, ::
  kThisNetwork,          // 0.0.0.0/8 beside 0.0.0.0
  kLinkLocalMulticast,   // 224.0.0.0/24, ff02::/16
  kMulticast,            // 224.0.0.0/4, ff00::/8 (the link-local ones above excepted)
  kBroadcast,            // 255.255.255.255
};

// The class of an address; an IPv4-mapped address is classified as its IPv4
// address.
AddressClass ClassifyIP(const IPAddress& address);

// One of the cloud instance-metadata addresses, compared after unmapping (a
// text that is no address is none).
bool IsMetadataAddress(const IPAddress& address);
bool IsMetadataAddress(std::string_view address);

// What a connection may name: this computer, an ordinary host, or one that is
// never allowed (unspecified, link-local, multicast, instance metadata).
enum class HostClass { kOrdinary, kLocal, kNotAllowed };
// Which class a host (lower-cased, no port, no brackets) is. Also reads the
// numbers that the C resolver takes for IPv4 addresses ("2852039166") as
// those addresses. Any other name is ordinary here; the outbound check
// classifies the addresses it resolves to.
HostClass ClassifyHost(std::string_view host);
// The class of one address, as ClassifyHost gives it for its literal.
HostClass ClassifyHostAddress(const IPAddress& address);

}  // namespace quorl::base
