#include "base/ip_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace quorl::base {
namespace {

IPAddress FromV4(uint32_t value) {
  IPAddress out;
  out.bytes[0] = static_cast<uint8_t>(value >> 24);
  out.bytes[1] = static_cast<uint8_t>(value >> 16);
  out.bytes[2] = static_cast<uint8_t>(value >> 8);
  out.bytes[3] = static_cast<uint8_t>(value);
  return out;
}

uint32_t V4Value(const IPAddress& a) {
  return uint32_t{a.bytes[0]} << 24 | uint32_t{a.bytes[1]} << 16 | uint32_t{a.bytes[2]} << 8 | a.bytes[3];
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
  if (part.empty()) return std::nullopt;
  int radix = 10;
  size_t i = 0;
  if (part[0] == '0') {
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
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return value;
}

}  // namespace

std::string IPAddress::String() const {
  char text[INET6_ADDRSTRLEN] = {0};
  inet_ntop(is_v6 ? AF_INET6 : AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  if (text.empty() || text.size() > 200) return std::nullopt;
  const std::string whole(text);
  in_addr v4{};
  if (whole.find(':') == std::string::npos) {
    if (inet_pton(AF_INET, whole.c_str(), &v4) != 1) return std::nullopt;
    IPAddress out;
    std::memcpy(out.bytes.data(), &v4, 4);
    return out;
  }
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
  if (!a.is_v6) {
    const uint32_t v = V4Value(a);
    if (v == 0) return AddressClass::kUnspecified;
    if ((v >> 24) == 0) return AddressClass::kThisNetwork;
    if ((v >> 24) == 127) return AddressClass::kLoopback;
    if ((v >> 24) == 10 || (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8) return AddressClass::kPrivate;
    if ((v >> 22) == (100u << 2 | 1)) return AddressClass::kPrivate;  // 100.64.0.0/10, shared address space
    if ((v >> 16) == 0xA9FE) return AddressClass::kLinkLocal;
    if ((v >> 8) == 0xE00000) return AddressClass::kLinkLocalMulticast;
    if ((v >> 28) == 0xE) return AddressClass::kMulticast;
    if (v == 0xFFFFFFFFu) return AddressClass::kBroadcast;
    return AddressClass::kPublic;
  }
  const auto& b = a.bytes;
  bool zero_head = true;
  for (int i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[15] == 0) return AddressClass::kUnspecified;
  if (zero_head && b[15] == 1) return AddressClass::kLoopback;
  if (b[0] == 0xFF && b[1] == 0x02) return AddressClass::kLinkLocalMulticast;
  if (b[0] == 0xFF) return AddressClass::kMulticast;
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::kLinkLocal;
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::kPrivate;
  return AddressClass::kPublic;
}

}  // namespace quorl::base
