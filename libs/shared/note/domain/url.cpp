/*
 * Splits a URL into its parts, refusing malformed ones, and builds percent-encoded "quorl:"
 * addresses. ParseURL cuts pieces off in a fixed order: fragment, scheme, query, then user, host
 * and path, with the small predicates above it vetting the pieces. A refusal is an empty optional
 * and carries no reason. IsHTTPSAddress and IsHTTPSOrigin are tests on that result, while
 * PercentEncode and the two formatters work the other way and do not call the parser.
 */
#include "shared/note/domain/url.h"

#include "shared/note/domain/link.h"

namespace quorl::shared::note::domain {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool HasControlByte(std::string_view s) {
  // Unsigned, since a signed char would make bytes from 0x80 up negative, hence below 0x20, and
  // refuse non-ASCII text.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Every "%" begins two hexadecimal digits.
bool EscapesValid(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    // Two bytes must follow the "%": in "a%4" i is 1 and the size 3, so 3 >= 3 refuses.
    if (i + 2 >= s.size()) return false;
    if (!IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool IsHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '%':
      return true;
  }
  return false;
}

// Unlike a host, the user part must be ASCII. "@" is allowed because ParseURL splits at the last
// one: in "a@b@host" the user is "a@b".
bool IsUserChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return false;
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '%': case '@':
      return true;
  }
  return false;
}

// ":" followed by digits, or nothing.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  // Colons inside the brackets belong to the address, so the port is looked for only after "]".
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    return ValidOptionalPort(host.substr(close + 1));
  }
  // The last colon starts the port. In "a:b:80" this leaves "a:b", whose colon the loop below
  // refuses; "host:" passes with no digits.
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return false;
    host = host.substr(0, colon);
  }
  for (char c : host) {
    if (!IsHostChar(c) || c == ':') return false;
  }
  return EscapesValid(host);
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
  if (HasControlByte(text)) return std::nullopt;
  URLParts url;
  std::string_view rest = text;
  // The fragment goes first, so that a "?", ":" or "/" after the "#" is not taken for a delimiter.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.HasFragment = true;
    url.Fragment = std::string(rest.substr(hash + 1));
    if (!EscapesValid(url.Fragment)) return std::nullopt;
    rest = rest.substr(0, hash);
  }

  // The scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if ((IsDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return std::nullopt;  // missing scheme
      url.Scheme = std::string(rest.substr(0, i));
      for (char& s : url.Scheme) {
        if (s >= 'A' && s <= 'Z') s = static_cast<char>(s - 'A' + 'a');
      }
      rest = rest.substr(i + 1);
    }
    // Reached once a scheme was cut off, or at the first byte no scheme can hold, where rest stays
    // whole.
    break;
  }

  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    url.HasQuery = true;
    url.Query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    // With a scheme but no "/", as in "mailto:a", the remainder is Opaque, and Host and Path stay
    // empty.
    if (!url.Scheme.empty()) {
      url.Opaque = std::string(rest);
      return url;
    }
    // A relative reference: a colon before the first "/" would read as a scheme.
    const size_t colon = rest.find(':');
    const size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) return std::nullopt;
  }

  if (rest.starts_with("//") && (!url.Scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user = authority.substr(0, at);
      for (char c : user) {
        if (!IsUserChar(c)) return std::nullopt;
      }
      if (!EscapesValid(user)) return std::nullopt;
      url.HasUser = true;
      authority = authority.substr(at + 1);
    }
    if (!ValidHost(authority)) return std::nullopt;
    url.Host = std::string(authority);
  }
  if (!EscapesValid(rest)) return std::nullopt;
  url.Path = std::string(rest);
  return url;
}

bool IsHTTPSAddress(std::string_view text) {
  const auto url = ParseURL(text);
  return url && url->Scheme == "https" && !url->Host.empty();
}

bool IsHTTPSOrigin(std::string_view text) {
  const auto url = ParseURL(text);
  return url && url->Scheme == "https" && !url->Host.empty() && !url->HasUser && url->Path.empty() &&
         url->Opaque.empty() && !url->HasQuery && !url->HasFragment;
}

std::string PercentEncode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c)) ||
        kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so both indexes stay within 0 to 15: "/" is 0x2F and becomes "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string FormatNoteAddress(std::string_view path) { return "quorl:" + PercentEncode(path, kNoteSegmentKept); }

// PercentEncode escapes any "?" in the path, so the first "?" of the result starts the parameters.
std::string FormatPassageAddress(std::string_view path, int64_t start, int64_t length) {
  return FormatNoteAddress(path) + "?start=" + std::to_string(start) + "&length=" + std::to_string(length);
}

}  // namespace quorl::shared::note::domain
