/*
 * Turns route patterns into split segments once, when they are added, and picks the handler for a
 * request by comparing those segments with the request's path. ServeHTTP walks the table twice
 * over: a first pass finds the best route or gathers the methods for a 405, and a second match on
 * the winner collects its wildcard values. The values travel in the request's context, where
 * PathValue finds them. routes_ has no lock, so routes have to be added before requests are
 * served.
 */
#include "plugin/sdk/server/routes.h"

#include <algorithm>
#include <any>

#include "base/format.h"

namespace quorl::plugin::sdk::server {
namespace connect = shared::protocol::connect;

namespace {

using PathValues = std::map<std::string, std::string>;
// Its address is the context key and its value is never read; the address is unique to this
// source, so no other context value can collide with it.
const int kPathValuesKey = 0;

// One leading slash is dropped and empty segments are kept: "/a/b" gives a and b, "/a/" gives a
// and an empty one, and "/" gives a single empty one.
std::vector<std::string_view> SplitSegments(std::string_view path) {
  std::vector<std::string_view> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  while (true) {
    const size_t slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool IsWildcard(std::string_view segment) { return segment.size() >= 3 && segment.front() == '{' && segment.back() == '}'; }
bool IsRest(std::string_view segment) { return IsWildcard(segment) && segment.ends_with("...}"); }
std::string WildcardName(std::string_view segment) {
  segment = segment.substr(1, segment.size() - 2);
  if (segment.ends_with("...")) segment.remove_suffix(3);
  return std::string(segment);
}

}  // namespace

base::Result<void> Routes::Add(std::string_view pattern, std::shared_ptr<connect::HttpHandler> handler) {
  auto bad = [&] { return base::Fail(base::Errorf("server: invalid route pattern %q", pattern)); };
  Route route;
  route.pattern = std::string(pattern);
  route.handler = std::move(handler);
  std::string_view path = pattern;
  if (const size_t blank = pattern.find(' '); blank != std::string_view::npos) {
    route.method = std::string(pattern.substr(0, blank));
    path = pattern.substr(blank + 1);
    if (route.method.empty()) return bad();
  }
  if (!path.starts_with('/') || !route.handler) return bad();
  bool wild = false;
  auto segments = SplitSegments(path);
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const bool braces = segment.find_first_of("{}") != std::string_view::npos;
    // Braces must enclose a whole segment around a plain name: "a{b}", "{}" and "{a.b}" are
    // refused, while "{a...}" passes with the name a.
    if (braces && (!IsWildcard(segment) || WildcardName(segment).empty() ||
                   WildcardName(segment).find_first_of("{}.") != std::string::npos)) {
      return bad();
    }
    if (IsRest(segment) && i + 1 != segments.size()) return bad();
    wild = wild || braces;
    route.segments.emplace_back(segment);
  }
  // With a wildcard present, a final slash makes no prefix: "/a/{x}/" keeps an empty last segment
  // and matches just paths that end in a slash there.
  if (!wild && path.ends_with('/')) {
    route.prefix = true;
    route.prefixPath = std::string(path);
  }
  // Segments are compared as text, so "/a/{x}" and "/a/{y}" are two routes; the one added first
  // takes the paths both match.
  for (const Route& other : routes_) {
    if (other.method == route.method && other.segments == route.segments && other.prefix == route.prefix) {
      return base::Fail(base::Errorf("server: the route %q is registered already", pattern));
    }
  }
  routes_.push_back(std::move(route));
  return base::Ok();
}

bool Routes::Match(const Route& route, const std::vector<std::string_view>& raw, std::string_view path,
                   PathValues* values) {
  if (route.prefix) return path.starts_with(route.prefixPath);
  const auto& want = route.segments;
  for (size_t i = 0; i < want.size(); ++i) {
    if (IsRest(want[i])) {
      // The rest of the path, slashes and all.
      std::string rest;
      for (size_t j = i; j < raw.size(); ++j) {
        if (j > i) rest += '/';
        rest += connect::PercentDecode(raw[j]);
      }
      if (values) (*values)[WildcardName(want[i])] = std::move(rest);
      // The rest may be empty but its slash must be there: for "/e/{r...}", "/e/" matches with an
      // empty value and "/e" does not.
      return i < raw.size();
    }
    if (i >= raw.size()) return false;
    // Decoding comes after the split, so "a%2Fb" is one segment with the value "a/b".
    const std::string segment = connect::PercentDecode(raw[i]);
    if (IsWildcard(want[i])) {
      if (segment.empty()) return false;
      if (values) (*values)[WildcardName(want[i])] = segment;
    } else if (segment != want[i]) {
      return false;
    }
  }
  return raw.size() == want.size();
}

void Routes::ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) {
  // Segments from the path as sent, so that an escaped "/" stays inside its
  // segment; the decoded path where the transport knows no other.
  const auto raw = SplitSegments(request.raw_path.empty() ? request.path : request.raw_path);
  const Route* best = nullptr;
  std::vector<std::string> allowed;
  auto rank = [](const Route& route) {
    // npos is the largest size_t, so it outranks the length of any prefix. Equal ranks keep the
    // route found first, because the comparison below is strict.
    return route.prefix ? route.prefixPath.size() : std::string::npos;  // exact routes first
  };
  for (const Route& route : routes_) {
    if (!Match(route, raw, request.path, nullptr)) continue;
    const bool methodFits = route.method.empty() || route.method == request.method ||
                            (route.method == "GET" && request.method == "HEAD");
    if (!methodFits) {
      allowed.push_back(route.method);
      if (route.method == "GET") allowed.push_back("HEAD");
      continue;
    }
    if (!best || rank(route) > rank(*best)) best = &route;
  }
  if (!best) {
    if (allowed.empty()) {
      connect::WriteNotFound(response);
      return;
    }
    // Several routes can name the same method, and unique removes neighbours only, hence the sort.
    // GET and POST routes on one path give "GET, HEAD, POST".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (const auto& method : allowed) allow += (allow.empty() ? "" : ", ") + method;
    response.header().Set("Allow", allow);
    response.header().Set("Content-Type", "text/plain; charset=utf-8");
    response.header().Set("X-Content-Type-Options", "nosniff");
    response.WriteHeader(405);
    (void)response.Write("Method Not Allowed\n");
    return;
  }
  PathValues values;
  (void)Match(*best, raw, request.path, &values);
  // The stored type must stay PathValues exactly, since PathValue casts back to it. A route
  // without wildcards leaves the context as it was.
  if (!values.empty()) request.context = base::WithValue(request.context, &kPathValuesKey, std::move(values));
  best->handler->ServeHTTP(request, response);
}

std::optional<std::string> PathValue(const connect::HttpRequest& request, std::string_view name) {
  const std::any* any = request.context.Value(&kPathValuesKey);
  if (!any) return std::nullopt;
  const auto* values = std::any_cast<PathValues>(any);
  auto it = values->find(std::string(name));
  if (it == values->end()) return std::nullopt;
  return it->second;
}

namespace {

std::string DecodeQueryPart(std::string_view text) {
  std::string plus(text);
  // Plus signs are replaced before the escapes are decoded, so an escaped plus survives: "a+b%2Bc"
  // becomes "a b+c".
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return shared::protocol::connect::PercentDecode(plus);
}

}  // namespace

std::optional<std::string> QueryValue(const shared::protocol::connect::HttpRequest& request, std::string_view name) {
  std::string_view query = request.query;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (DecodeQueryPart(pair.substr(0, eq)) != name) continue;
    // The split is at the first "=": "x=1=2" gives "1=2", and a bare "x" gives an empty string,
    // not nullopt.
    return eq == std::string_view::npos ? std::string() : DecodeQueryPart(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace quorl::plugin::sdk::server
