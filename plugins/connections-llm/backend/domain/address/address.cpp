/*
 * Splits a base address by hand and refuses those a connection may not use. Parse cuts off the
 * fragment, scheme and query in turn, divides the rest into authority and path, and then judges
 * the host in a fixed order, so an address with several problems gets the reason of the first
 * check it fails. CheckResolved applies the address rules again to an IP address, since a harmless
 * name can resolve to a refused one. Refusals are built by NewError, which lets callers recognise
 * them with IsError.
 */
#include "connections-llm/backend/domain/address/address.h"

#include <memory>

namespace quorl::plugins::connections_llm::backend::domain::address {

namespace {

base::Result<Parsed> Refuse(std::string_view reason) { return base::Fail(NewError(std::string(reason))); }

// Changes ASCII letters and leaves other bytes alone, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent escapes must be whole; control characters and spaces are no URL.
bool IsWellFormed(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative and count as a control character
    // without this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    // The length test comes first so that the two digits can be read: in "a%2" the escape starts
    // at 1, and 1 + 2 reaches the size 3.
    if (c == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) return false;
  }
  return true;
}

}  // namespace

base::Error NewError(std::string reason) { return base::Error(std::make_shared<Error>(std::move(reason))); }

bool IsError(const base::Error& err) { return base::As<Error>(err) != nullptr; }

// The names are compared as they stand, so pass a lower-case host without port or brackets, such
// as Parsed::HostName.
bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  auto ip = base::ParseIP(host);
  return ip && base::ClassifyIP(base::Unmap(*ip)) == base::AddressClass::kLoopback;
}

base::Result<Parsed> Parse(std::string_view text, bool key_will_be_sent) {
  if (!IsWellFormed(text)) return Refuse(kNotURL);
  Parsed p;
  std::string_view rest = text;
  // The fragment goes first, because a ":", "/" or "?" inside it must not steer the later
  // searches.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.Fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  // A scheme is letters up to the first ":" that comes before any "/", "?".
  const size_t colon = rest.find(':');
  const size_t stop = rest.find_first_of("/?");
  // "example.com:8080" therefore reads as scheme "example.com" and is refused as a bad scheme,
  // while in "/a:b" the colon belongs to the path.
  if (colon != std::string_view::npos && (stop == std::string_view::npos || colon < stop)) {
    if (colon == 0) return Refuse(kNotURL);
    for (size_t i = 0; i < colon; ++i) {
      if (!IsSchemeChar(rest[i], i == 0)) return Refuse(kNotURL);
    }
    p.Scheme = Lower(rest.substr(0, colon));
    rest = rest.substr(colon + 1);
  }
  // An address without a scheme ends here too, since Scheme is still empty.
  if (p.Scheme != "http" && p.Scheme != "https") return Refuse(kBadScheme);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.Query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return Refuse(kNoHost);
  rest.remove_prefix(2);
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  p.Path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
  // The last "@" divides, so in "a@b@host" the host is "host".
  const size_t at = authority.rfind('@');
  const bool has_user_info = at != std::string_view::npos;
  if (has_user_info) {
    p.UserInfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  p.Host = authority;
  std::string_view name = authority;
  if (name.starts_with('[')) {
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return Refuse(kNotURL);
    std::string_view after = name.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return Refuse(kNotURL);
      p.Port = after.substr(1);
    }
    // For "[::1]:8080" close is 4, which gives the name "::1" and the port "8080".
    name = name.substr(1, close - 1);
    // A bracketed host must be an IPv6 literal (with an optional zone).
    if (!name.empty() && !base::ParseIP(name)) return Refuse(kNotURL);
  } else if (auto c = name.rfind(':'); c != std::string_view::npos) {
    p.Port = name.substr(c + 1);
    name = name.substr(0, c);
  }
  for (char c : p.Port) {
    if (c < '0' || c > '9') return Refuse(kNotURL);
  }
  // Digits were checked above and the length is tested first, so stoi gets at most 99999 and
  // cannot throw.
  if (p.Port.size() > 5 || (!p.Port.empty() && std::stoi(p.Port) > 65535)) return Refuse(kNotURL);
  std::string host = Lower(name);
  // "metadata.google.internal." names the same host as the form without the dot, so both must meet
  // the same rule.
  if (host.ends_with('.')) host.pop_back();
  p.HostName = host;
  if (host.empty()) return Refuse(kNoHost);
  if (has_user_info) return Refuse(kUserInfo);
  if (base::ClassifyHost(host) == base::HostClass::kNotAllowed) return Refuse(kHostNotAllowed);
  if (p.Scheme == "http" && key_will_be_sent && !IsLoopbackHost(host)) return Refuse(kKeyOverHTTP);
  return p;
}

base::Result<void> CheckResolved(const base::IPAddress& address, bool loopback_only) {
  const base::IPAddress ip = base::Unmap(address);
  // Comes before the loopback rule, so a forbidden address gets this reason even when
  // loopback_only is set.
  if (base::ClassifyHostAddress(ip) == base::HostClass::kNotAllowed) {
    return base::Fail(NewError(std::string(kResolvesNotAllowed)));
  }
  if (loopback_only && base::ClassifyIP(ip) != base::AddressClass::kLoopback) {
    return base::Fail(NewError(std::string(kKeyOverHTTP)));
  }
  return base::Ok();
}

}  // namespace quorl::plugins::connections_llm::backend::domain::address
