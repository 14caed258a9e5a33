/*
 * Turns a typed web address into one normalised text and answers questions about such texts.
 * ParseRaw splits an address and checks its syntax; Parse builds on it, lower-casing the host,
 * dropping a default port and rewriting the query without tracking keys in sorted order.
 * CheckFetchable, IsVideoSite and GetPlayerURL each run ParseRaw again on the text they get, so
 * they keep no state and need no earlier call.
 */
#include "tools-media-importer/backend/domain/address/address.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "base/format.h"
#include "base/ip_address.h"

namespace quorl::plugins::tools_media_importer::backend::domain::address {

QUORL_DEFINE_ERROR(ErrNotAWebAddress, kInvalidArgument, "not a web address")
QUORL_DEFINE_ERROR(ErrLocalAddress, kPermissionDenied,
                   "leads to a local or private address, which the importer does not fetch")

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }

// ASCII only and independent of the locale, so the bytes of UTF-8 names pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAll(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; plus_is_space for query components. nullopt on a
// broken escape.
std::optional<std::string> Unescape(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "%41" passes, "%4" at the end is a broken
      // escape.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // For "%2f" this is 2 * 16 + 15 = 47, the slash. The loop's own step then skips the last of
      // the three characters.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool HasControl(std::string_view text) {
  // Unsigned, because as a signed char the bytes of UTF-8 text would be negative and count as
  // below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Leaves out ":" and "@", which separate the parts of an authority. "%" is let in here, and
// ValidHost checks the escape itself afterwards.
bool ValidHostChar(char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return true;  // names in UTF-8
  if (IsAlnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%':
      return true;
    default:
      return false;
  }
}

bool ValidUserinfoChar(char c) {
  return ValidHostChar(c) || c == ':' || c == '@';
}

// Takes nothing at all, or ":" followed by digits; a bare ":" passes too.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool ValidHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!(IsAlnum(c) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_' || c == '~')) return false;
    }
    return ValidOptionalPort(host.substr(close + 1));
  }
  // Only the last colon can start a port. An earlier one stays in the name and is refused there,
  // so an IPv6 address needs its brackets. An empty host passes this check; Parse refuses it
  // later.
  size_t colon = host.rfind(':');
  std::string_view name = colon == std::string_view::npos ? host : host.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  for (char c : name) {
    if (!ValidHostChar(c)) return false;
  }
  if (!Unescape(name, false)) return false;
  return ValidOptionalPort(port);
}

const std::array<std::string_view, 5> kVideoHosts = {
    "youtu.be", "youtube.com", "m.youtube.com", "music.youtube.com", "youtube-nocookie.com"};

std::string_view StripWWW(std::string_view name) {
  if (name.starts_with("www.")) name.remove_prefix(4);
  return name;
}

// Keep these in lower case: RemoveTrackingParams lower-cases the key before comparing. The "utm_"
// family is matched there by prefix.
const std::array<std::string_view, 7> kTracking = {"si",     "gclid",   "fbclid", "mc_cid",
                                                   "mc_eid", "ref_src", "ref_url"};

}  // namespace

// Expects a host that ValidHost accepts: "[::1]:443" gives "::1" and "example.com:80" gives
// "example.com". An IPv6 address without brackets would lose its last group.
std::string Hostname(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return std::string(host.substr(1));
    return std::string(host.substr(1, close - 1));
  }
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos) return std::string(host);
  return std::string(host.substr(0, colon));
}

base::Result<void> CheckFetchable(const URL& address) {
  auto parsed = ParseRaw(address);
  if (!parsed) return base::Fail(parsed.error());
  std::string host = Hostname(parsed->host);
  // The lambda takes unsigned char because std::tolower is undefined for negative values.
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  while (host.ends_with('.')) host.pop_back();
  // Trailing dots are gone by now, so "localhost." is caught as well.
  bool local = host == "localhost" || host.ends_with(".localhost");
  if (!local) {
    // Also the numbers the C resolver reads as IPv4 ("2130706433").
    std::optional<base::IPAddress> ip = base::ParseIP(host);
    // Tried only when the usual notation fails; 2130706433 is 127 * 2^24 + 1, which is 127.0.0.1.
    // A host that neither reader understands counts as a name and passes.
    if (!ip) ip = base::ParseResolverIPv4(host);
    local = ip && base::ClassifyIP(*ip) != base::AddressClass::kPublic;
  }
  if (local) return base::Fail(base::Errorf("%s %w", address, ErrLocalAddress()));
  return base::Ok();
}

base::Result<Parsed> ParseRaw(std::string_view text) {
  if (HasControl(text)) return base::Fail(ErrNotAWebAddress());
  Parsed out;
  std::string_view rest = text;
  // The fragment goes first, so that a "?" or "/" behind the "#" is not taken for a query or a
  // path.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  // Scheme: a letter, then letters, digits, "+", "-" or ".", up to ":".
  size_t colon = std::string_view::npos;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == ':') {
      colon = i;
      break;
    }
    if (IsAlpha(c) || (i > 0 && (IsDigit(c) || c == '+' || c == '-' || c == '.'))) continue;
    break;
  }
  // Without a scheme the scan stops early: in "example.com/a" the slash ends it before any colon
  // is found.
  if (colon == std::string_view::npos || colon == 0) return base::Fail(ErrNotAWebAddress());
  out.scheme = LowerAll(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);

  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    out.raw_query = std::string(rest.substr(q + 1));
    out.force_query = out.raw_query.empty();
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return base::Fail(ErrNotAWebAddress());  // no host
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  std::string_view authority = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  // The last "@" ends the user part, which is why ValidUserinfoChar accepts earlier ones.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    for (char c : authority.substr(0, at)) {
      if (!ValidUserinfoChar(c)) return base::Fail(ErrNotAWebAddress());
    }
    authority.remove_prefix(at + 1);  // user name and password are dropped
  }
  if (!ValidHost(authority)) return base::Fail(ErrNotAWebAddress());
  out.host = std::string(authority);

  // A broken escape refuses the whole address. The raw path is kept beside the decoded one because
  // decoding "%2f" would turn it into a separator; Parse writes the raw text, GetVideoID compares
  // the decoded one.
  auto decoded = Unescape(path, false);
  if (!decoded) return base::Fail(ErrNotAWebAddress());
  out.raw_path = std::string(path);
  out.path = std::move(*decoded);
  return out;
}

// Never fails: empty pairs, pairs with a ";" and pairs with a broken escape are skipped.
// "q=a+b%21&x;y=1&bad=%zz" leaves only q with the value "a b!".
Query ParseQuery(std::string_view raw) {
  Query query;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    // Without "=" the position is npos, so the whole pair becomes the key and the value is empty;
    // "flag" is later written as "flag=".
    auto key = Unescape(pair.substr(0, eq), true);
    if (!key) continue;
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!value) continue;
    query[*key].push_back(std::move(*value));
  }
  return query;
}

std::string QueryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // Unsigned so that the shift yields an index from 0 to 15: byte 0xC3 gives "%C3".
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

// Keys come out sorted by the map while the values of one key keep their order: "a=2&b=1&a=1"
// becomes "a=2&a=1&b=1". This makes addresses that differ only in the order of their keys equal.
std::string EncodeQuery(const Query& query) {
  std::string out;
  for (const auto& [key, values] : query) {
    std::string escaped = QueryEscape(key);
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      out += escaped;
      out.push_back('=');
      out += QueryEscape(value);
    }
  }
  return out;
}

Query RemoveTrackingParams(Query query) {
  std::erase_if(query, [](const auto& entry) {
    std::string key = LowerAll(entry.first);
    // The underscore matters: "utmx" is an ordinary key and stays.
    if (key.starts_with("utm_")) return true;
    for (std::string_view t : kTracking) {
      if (key == t) return true;
    }
    return false;
  });
  return query;
}

base::Result<URL> Parse(std::string_view text) {
  auto parsed = ParseRaw(Trim(text));
  // Gives the sentinel itself for each failure, as the header promises.
  if (!parsed) return base::Fail(ErrNotAWebAddress());
  Parsed& u = *parsed;
  if (u.scheme != "http" && u.scheme != "https") return base::Fail(ErrNotAWebAddress());
  std::string host = LowerAll(u.host);
  if (Hostname(host).empty()) return base::Fail(ErrNotAWebAddress());
  std::string_view default_port = u.scheme == "http" ? ":80" : ":443";
  if (host.ends_with(default_port) && host.find(']') != host.size() - 1) {
    std::string_view before = std::string_view(host).substr(0, host.size() - default_port.size());
    // Only a port: the colon must not belong to an IPv6 literal.
    if (before.front() == '[' ? before.back() == ']' : before.find(':') == std::string_view::npos) {
      host.resize(before.size());
    }
  }
  std::string query = EncodeQuery(RemoveTrackingParams(ParseQuery(u.raw_query)));
  std::string out = u.scheme + "://" + host + u.raw_path;
  if (!query.empty()) {
    out += "?" + query;
  } else if (u.force_query) {
    out += "?";
  }
  return out;
}

bool IsVideoSite(std::string_view address) {
  auto parsed = ParseRaw(address);
  if (!parsed) return false;
  // Needs a variable of its own, since the view from StripWWW points into it. The case is left as
  // it is, unlike in GetPlayerURL.
  const std::string name = Hostname(parsed->host);
  const std::string_view host = StripWWW(name);
  return std::find(kVideoHosts.begin(), kVideoHosts.end(), host) != kVideoHosts.end();
}

std::string ReadVideoID(std::string_view text) {
  text = text.substr(0, text.find('/'));
  if (text.size() != 11) return {};
  for (char c : text) {
    // Only these characters get through, so GetPlayerURL can append the id to an address without
    // escaping it.
    if (!(IsAlnum(c) || c == '-' || c == '_')) return {};
  }
  return std::string(text);
}

// Tests the host for "youtu.be" alone; on another host a matching path is enough. GetPlayerURL
// therefore checks the host list before calling it.
std::string GetVideoID(const Parsed& url) {
  std::string name = LowerAll(Hostname(url.host));
  std::string_view host = StripWWW(name);
  std::string_view path = url.path;
  if (host == "youtu.be") {
    if (path.starts_with("/")) path.remove_prefix(1);
    return ReadVideoID(path);
  }
  // Compares the decoded path exactly: "/w%61tch" matches, "/watch/" does not.
  if (path == "/watch") {
    Query query = ParseQuery(url.raw_query);
    auto it = query.find("v");
    // If "v" is repeated, the first value counts.
    return ReadVideoID(it == query.end() || it->second.empty() ? std::string_view() : it->second.front());
  }
  for (std::string_view prefix : {"/embed/", "/shorts/", "/live/", "/v/"}) {
    if (path.starts_with(prefix)) return ReadVideoID(path.substr(prefix.size()));
  }
  return {};
}

std::string GetPlayerURL(std::string_view normalised) {
  auto parsed = ParseRaw(normalised);
  if (!parsed) return {};
  std::string name = LowerAll(Hostname(parsed->host));
  std::string_view host = StripWWW(name);
  bool video_host = false;
  for (std::string_view v : kVideoHosts) video_host = video_host || host == v;
  if (!video_host) return {};
  std::string id = GetVideoID(*parsed);
  if (id.empty()) return {};
  return "https://www.youtube-nocookie.com/embed/" + id;
}

}  // namespace quorl::plugins::tools_media_importer::backend::domain::address
