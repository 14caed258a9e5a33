/*
 * Turns host texts into addresses and sorts addresses into classes. ClassifyHost compares names
 * first, then tries ParseIP and after it ParseResolverIPv4, and hands an address from either one
 * to ClassifyHostAddress; a text that neither takes is an ordinary host. Classifying unmaps the
 * address and walks kRanges from the top, and an address in no range is public. Bytes are held in
 * network order, and the tables are constant, so no call depends on an earlier one.
 */
#include "base/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace quorl::base {
namespace {

// The highest byte goes first: 0x7F000001 becomes 127.0.0.1. The other twelve bytes stay zero,
// which operator== needs, as it compares all sixteen.
IPAddress FromV4(uint32_t value) {
  IPAddress out;
  out.bytes[0] = static_cast<uint8_t>(value >> 24);
  out.bytes[1] = static_cast<uint8_t>(value >> 16);
  out.bytes[2] = static_cast<uint8_t>(value >> 8);
  out.bytes[3] = static_cast<uint8_t>(value);
  return out;
}

bool IsMapped(const IPAddress& a) {
  if (!a.is_v6) return false;
  for (int i = 0; i < 10; ++i) {
    if (a.bytes[i] != 0) return false;
  }
  return a.bytes[10] == 0xFF && a.bytes[11] == 0xFF;
}

// One part of a resolver number, in the base its prefix names.
std::optional<uint64_t> ParsePart(std::string_view part) {
  // Refusing an empty part is what refuses "1..2", "1.2.3." and an empty text.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  size_t i = 0;
  if (part[0] == '0') {
    // For a lone "0" no digits remain after the prefix, so the loop is skipped and the part is 0.
    radix = 8;
    i = 1;
    if (part.size() > 1 && (part[1] == 'x' || part[1] == 'X')) {
      radix = 16;
      i = 2;  // "0x" alone reads as 0, as the resolver reads it
    }
  }
  uint64_t value = 0;
  for (; i < part.size(); ++i) {
    const char c = part[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Only octal can fail here: "08" gives the digit 8.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Checked after every digit, so the value never exceeds 32 bits before the next multiplication
    // and a long run of digits cannot wrap the 64-bit sum.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

// The classes by range, the first match wins: the more specific ranges come
// before the ranges that hold them.
struct Range {
  bool is_v6;
  std::array<uint8_t, 16> prefix;
  // How many leading bits of the address must equal the prefix.
  int bits;
  AddressClass cls;
};

constexpr Range kRanges[] = {
    {false, {0, 0, 0, 0}, 32, AddressClass::kUnspecified},
    {false, {0}, 8, AddressClass::kThisNetwork},
    {false, {127}, 8, AddressClass::kLoopback},
    {false, {10}, 8, AddressClass::kPrivate},
    {false, {172, 16}, 12, AddressClass::kPrivate},
    {false, {192, 168}, 16, AddressClass::kPrivate},
    {false, {100, 64}, 10, AddressClass::kPrivate},  // shared address space
    {false, {169, 254}, 16, AddressClass::kLinkLocal},
    {false, {224, 0, 0}, 24, AddressClass::kLinkLocalMulticast},
    {false, {224}, 4, AddressClass::kMulticast},
    {false, {255, 255, 255, 255}, 32, AddressClass::kBroadcast},
    {true, {}, 128, AddressClass::kUnspecified},
    {true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, AddressClass::kLoopback},
    {true, {0xFF, 0x02}, 16, AddressClass::kLinkLocalMulticast},
    {true, {0xFF}, 8, AddressClass::kMulticast},
    {true, {0xFE, 0x80}, 10, AddressClass::kLinkLocal},
    {true, {0xFC}, 7, AddressClass::kPrivate},
};

bool InRange(const IPAddress& a, const Range& range) {
  const int whole = range.bits / 8;
  for (int i = 0; i < whole; ++i) {
    if (a.bytes[i] != range.prefix[i]) return false;
  }
  const int rest = range.bits % 8;
  // A 128-bit range must end here, since whole is then 16, one past the last byte.
  if (rest == 0) return true;
  // For 172.16/12, whole is 1 and rest is 4, so the mask is 0xF0: 172.31 matches (31 & 0xF0 is 16)
  // and 172.32 does not.
  const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (a.bytes[whole] & mask) == (range.prefix[whole] & mask);
}

// The deny list of cloud instance-metadata endpoints.
constexpr std::string_view kMetadataHosts[] = {"metadata", "metadata.google.internal"};
// The IPv6 entry lies in fc00::/7, which is otherwise kPrivate and so ordinary. Every entry must
// be a literal that ParseIP takes, because IsMetadataAddress dereferences the result unchecked.
constexpr std::string_view kMetadataAddresses[] = {"169.254.169.254", "fd00:ec2::254"};

}  // namespace

std::string IPAddress::String() const {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 200) return std::nullopt;
  // inet_pton needs a terminated string, which a view does not promise.
  const std::string whole(text);
  in_addr v4{};
  if (whole.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, whole.c_str(), &v4) != 1) return std::nullopt;
    IPAddress out;
    std::memcpy(out.bytes.data(), &v4, 4);
    return out;
  }
  // Without a '%', find gives npos and substr keeps the whole text.
  const std::string bare = whole.substr(0, whole.find('%'));
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) != 1) return std::nullopt;
  IPAddress out;
  out.is_v6 = true;
  std::memcpy(out.bytes.data(), &v6, 16);
  return out;
}

std::optional<IPAddress> ParseResolverIPv4(std::string_view text) {
  uint64_t parts[4];
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    // Tested before the store, so a fifth part is refused instead of written past the array.
    if (count == 4) return std::nullopt;
    const auto value = ParsePart(part);
    if (!value) return std::nullopt;
    parts[count++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The leading parts are one byte each; the last fills the rest.
  uint64_t value = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    if (parts[i] > 0xFF) return std::nullopt;
    value |= parts[i] << (8 * (3 - i));
  }
  // The last part may fill 5 - count bytes: with three parts the limit is 65535, so in
  // "169.254.43518" the 43518 (0xA9FE) becomes the bytes 169 and 254.
  const uint64_t last_limit = (count == 1) ? 0xFFFFFFFFu : (uint64_t{1} << (8 * (5 - count))) - 1;
  if (parts[count - 1] > last_limit) return std::nullopt;
  value |= parts[count - 1];
  return FromV4(static_cast<uint32_t>(value));
}

IPAddress Unmap(const IPAddress& address) {
  if (!IsMapped(address)) return address;
  IPAddress out;
  std::memcpy(out.bytes.data(), address.bytes.data() + 12, 4);
  return out;
}

AddressClass ClassifyIP(const IPAddress& given) {
  const IPAddress a = Unmap(given);
  for (const Range& range : kRanges) {
    // The family is compared first, because the bytes alone are ambiguous: a00::1 also starts with
    // the byte 10.
    if (range.is_v6 == a.is_v6 && InRange(a, range)) return range.cls;
  }
  return AddressClass::kPublic;
}

bool IsMetadataAddress(const IPAddress& address) {
  const IPAddress a = Unmap(address);
  for (std::string_view metadata : kMetadataAddresses) {
    if (a == *ParseIP(metadata)) return true;
  }
  return false;
}

bool IsMetadataAddress(std::string_view text) {
  const auto ip = ParseIP(text);
  return ip && IsMetadataAddress(*ip);
}

HostClass ClassifyHost(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return HostClass::kLocal;
  for (std::string_view name : kMetadataHosts) {
    if (host == name) return HostClass::kNotAllowed;
  }
  auto ip = ParseIP(host);
  if (!ip) ip = ParseResolverIPv4(host);
  if (!ip) return HostClass::kOrdinary;
  return ClassifyHostAddress(*ip);
}

HostClass ClassifyHostAddress(const IPAddress& address) {
  switch (ClassifyIP(address)) {
    case AddressClass::kLoopback:
      return HostClass::kLocal;
    case AddressClass::kUnspecified:
    case AddressClass::kLinkLocal:
    case AddressClass::kLinkLocalMulticast:
    case AddressClass::kMulticast:
      return HostClass::kNotAllowed;
    default:
      break;
  }
  // Private, broadcast, this-network and public addresses get here, so fd00:ec2::254 is refused
  // while fd00::1 stays ordinary.
  return IsMetadataAddress(address) ? HostClass::kNotAllowed : HostClass::kOrdinary;
}

}  // namespace quorl::base
