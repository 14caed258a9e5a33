/*
 * Forwards a page's HTTP requests to the backend of a plugin and streams the answers back.
 * ServeRoute takes GET and HEAD requests that name the plugin in the path, while ServeHTTP takes
 * service calls and finds the plugin by the service. From there both take the same steps in order:
 * compare the plugin with the front-end that asks, make it active, take a lease, build a request
 * that carries the endpoint's token in place of the page's credentials, and vet the answer's
 * headers before CopyAnswer sends anything. The frame origins for the window's policy are gathered
 * here too, from the plugins' manifests.
 */
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <set>
#include <utility>

#include "base/format.h"
#include "base/hold.h"
#include "base/io.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/domain/plugin/records.h"
#include "shared/protocol/connect/serve_content.h"
#include "shared/note/domain/url.h"

namespace quorl::core::kernel::internal::adapter::plugin::servicebridge {

namespace page = ::quorl::core::kernel::adapter::window::page;

namespace {

// These describe a single connection, not the message. A Transfer-Encoding copied from the plugin,
// for example, would speak of a framing that the page's connection need not use.
constexpr std::array<std::string_view, 9> kHopByHop = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};

// Every header of source replaces destination's of the same name; then the
// hop-by-hop headers go. What destination holds that source lacks stays.
void CopyHeaders(const connect::Headers& source, connect::Headers& destination) {
  // Remembers the names already met, in lower case, so that destination's values are deleted just
  // once. Of "X-A: 1" followed by "x-a: 2" both arrive; deleting at each field would lose the
  // first.
  std::set<std::string> replaced;
  for (const auto& [name, value] : source.fields()) {
    std::string folded = base::ToLowerASCII(name);
    if (replaced.insert(folded).second) destination.Del(name);
    destination.Add(name, value);
  }
  for (std::string_view name : kHopByHop) destination.Del(name);
}

// Takes an unsigned char because std::isalnum is undefined for negative values other than EOF.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A header the page could be sent as it stands: a token for a name, a value
// of visible characters, spaces and tabs.
bool IsWellFormed(const connect::Headers& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
      if (!IsTokenChar(c)) return false;
    }
    for (unsigned char c : value) {
      // Line breaks fall under this test, and one of them would end the header early. Bytes from
      // 0x80 up pass, and so does an empty value.
      if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
  }
  return true;
}

// "/a b/c%" as a URL path: bytes outside the unreserved, sub-delimiter and
// path characters escaped.
std::string EscapePath(std::string_view path) {
  // The percent sign is not among the characters kept, so the path must be unescaped: "/a b/c%"
  // becomes "/a%20b/c%25", and "%20" would turn into "%2520". A "?" is escaped as well and cannot
  // begin a query.
  return shared::note::domain::PercentEncode(path, "-._~!$&'()*+,;=:@/");
}

// The path cleaned as a rooted path: "." and ".." elements resolved, doubled
// slashes and a trailing one dropped.
std::string CleanRooted(std::string_view path) {
  // For "/a/./b//../c/" the list grows to a, b, loses b at "..", and ends as a, c, which gives
  // "/a/c". A ".." with nothing before it is dropped, so the result never climbs above the root.
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = slash + 1;
  }
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

// The last element of the plugin path, for the lease's purpose.
std::string LastElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Slashes alone leave no element to name.
  if (path.empty()) return "/";
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Once the context is done, any error counts as a cancellation, whatever it says itself.
bool IsCancellation(const base::Context& ctx, const base::Error& err) {
  return ctx.Done() || base::Is(err, base::ErrCanceled()) || base::Is(err, base::ErrDeadlineExceeded());
}

}  // namespace

std::vector<std::string> RegistryPlugins::ListPluginIDs() const {
  std::vector<std::string> ids;
  for (const auto& plugin : registry_.GetPlugins()) ids.push_back(plugin.Manifest.ID);
  // Sorted, so that the answer does not depend on the order in which the registry keeps its
  // plugins.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Splits "/plugin/t.fn/ui/app.js" into "t.fn" and "ui/app.js". A path that is not already clean is
// refused, not repaired, so what is forwarded is what was asked for.
std::optional<Route> ParseRoute(std::string_view path) {
  constexpr std::string_view kPrefix = "/plugin/";
  if (!path.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  Route route{std::string(rest.substr(0, slash)), std::string(rest.substr(slash + 1))};
  if (route.plugin_id.empty() || route.path.empty()) return std::nullopt;
  // CleanRooted splits at forward slashes alone and would take "..\x" for an ordinary element.
  if (route.path.find('\\') != std::string::npos) return std::nullopt;
  // One trailing slash is allowed for, since cleaning drops it: "ui/" compares as "/ui" on both
  // sides. "ui//" still differs, as does "a/../b", which cleans to "/b".
  std::string_view bare = route.path;
  if (bare.ends_with('/')) bare.remove_suffix(1);
  if (CleanRooted("/" + route.path) != "/" + std::string(bare)) return std::nullopt;
  return route;
}

// "/pkg.Svc/Method" gives "pkg.Svc", and a path with no further slash is taken whole. "/" and the
// empty path give an empty name, which the callers have to test for.
std::string GetService(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  return std::string(path.substr(0, path.find('/')));
}

std::vector<std::string> Proxy::GetFrameOrigins(const std::string& plugin_id) {
  std::vector<std::string> out;
  auto plugin = plugins_.GetPlugin(plugin_id);
  if (!plugin) return out;
  // Checked here as well, where the manifests are read: a manifest that got
  // past its own checks still adds no other origin to the window's policy.
  for (const auto& origin : plugin->Manifest.Contributes.FrameOrigins) {
    if (page::IsHttpsOrigin(origin)) out.push_back(origin);
  }
  return out;
}

std::vector<std::string> Proxy::ListFrameOrigins() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& id : plugins_.ListPluginIDs()) {
    for (auto& origin : GetFrameOrigins(id)) {
      // The set takes its copy before the origin is moved out. An origin shared by several plugins
      // keeps the place of the first.
      if (seen.insert(origin).second) out.push_back(std::move(origin));
    }
  }
  return out;
}

bool Proxy::Serves(std::string_view path) {
  const std::string service = GetService(path);
  // Wider than what ServeHTTP can forward: a service that is declared but does not resolve is
  // served too, and gets its "not_found" from there.
  return !service.empty() && (services_.ResolveService(service).has_value() || services_.DeclaresService(service));
}

void Proxy::ServeRoute(connect::HttpRequest& request, connect::ResponseWriter& response) {
  // The refusals that need no running plugin come first, so a bad request does not activate one.
  if (request.method != "GET" && request.method != "HEAD") {
    connect::WriteTextError(response, 405, "method not allowed");
    return;
  }
  const std::optional<Route> route = ParseRoute(request.path);
  if (!route) {
    connect::WriteTextError(response, 400, "invalid plugin route");
    return;
  }
  if (!plugins_.GetPlugin(route->plugin_id)) {
    connect::WriteTextError(response, 404, "plugin not found");
    return;
  }
  // The answer is the same as for an unknown plugin, so a front-end does not learn from it which
  // others exist. A request that carries no front-end plugin may reach any of them.
  if (auto own = domain::plugin::GetFrontendPlugin(request.context); own && *own != route->plugin_id) {
    connect::WriteTextError(response, 404, "plugin not found");
    return;
  }
  const base::Context ctx = domain::plugin::WithAskingPlugin(request.context, route->plugin_id);
  // Made from the context that already names the asking plugin, and used twice: for the
  // activation, then moved into the lease.
  domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, "load " + LastElement(route->path));
  auto endpoint = activator_.EnsureActive(ctx, route->plugin_id, holder);
  if (!endpoint) {
    const base::Error err = bridge::ConvertActivationError(route->plugin_id, endpoint.error());
    connect::WriteTextError(response, IsCancellation(ctx, err) ? 408 : 503, err.Message());
    return;
  }
  // Held until the answer is copied, on every way out.
  base::Hold lease = bridge::NewLease(&activator_, route->plugin_id, endpoint->Token, std::move(holder), false);

  connect::HttpClientRequest out;
  out.method = request.method;
  // The plugin's id is left out: "/plugin/t.fn/ui/app.js" reaches the plugin as
  // "/plugin/ui/app.js".
  out.url = transport::GetBaseURL(*endpoint) + "/plugin/" + EscapePath(route->path);
  if (!request.query.empty()) out.url += "?" + request.query;
  // The query is appended as it came, without escaping. Parsing the whole here makes a malformed
  // one the caller's 400 instead of a failed call to the plugin.
  if (auto formed = connect::ParseUrl(out.url); !formed) {
    connect::WriteTextError(response, 400, formed.error().Message());
    return;
  }
  CopyHeaders(request.header, out.header);
  // The removals follow the copy, which would otherwise bring the fields back.
  out.header.Del("Cookie");
  out.header.Del("Origin");
  // The transport writes these of its own.
  out.header.Del("Host");
  out.header.Del("Content-Length");
  // Set replaces an Authorization that the page sent, so the plugin sees its own token.
  out.header.Set("Authorization", "Bearer " + endpoint->Token);

  auto client = transport::GetClient(activator_.Clients(), *endpoint);
  auto answer = client->Do(ctx, std::move(out));
  // Reached when no answer came at all. An error status from the plugin is an answer and is copied
  // as it stands.
  if (!answer) {
    connect::WriteTextError(response, 502, answer.error().Message());
    return;
  }
  // Has to precede CopyAnswer, because once the status is sent no 502 can take its place.
  if (!IsWellFormed((*answer)->header)) {
    (*answer)->Close();
    connect::WriteTextError(response, 502, "the plugin answered a malformed header");
    return;
  }
  (*answer)->header.Del("Content-Security-Policy");
  (*answer)->header.Del("Set-Cookie");
  CopyAnswer(ctx, **answer, response);
}

void Proxy::ServeHTTP(connect::HttpRequest& request, connect::ResponseWriter& response) {
  const std::string service = GetService(request.path);
  const std::optional<manifest::Discovered> plugin =
      service.empty() ? std::nullopt : services_.ResolveService(service);
  if (!plugin) {
    WriteConnectError(response, 404, "not_found", "no plugin serves this service");
    return;
  }
  // The reference stays valid because plugin lives until the function returns.
  const std::string& id = plugin->Manifest.ID;
  // A plugin's front-end reaches its own backend alone, even where another
  // plugin's manifest lists the same service first.
  if (auto own = domain::plugin::GetFrontendPlugin(request.context); own && *own != id) {
    WriteConnectError(response, 403, "permission_denied", "a plugin's front-end calls its own backend alone");
    return;
  }
  const base::Context ctx = domain::plugin::WithAskingPlugin(request.context, id);
  domain::plugin::Holder holder = domain::plugin::GetHolder(ctx, domain::plugin::GetCallTitle(request.path));
  auto endpoint = activator_.EnsureActive(ctx, id, holder);
  if (!endpoint) {
    const base::Error err = bridge::ConvertActivationError(id, endpoint.error());
    // The status is 503 in both cases; the code in the body tells a cancellation from a plugin
    // that could not be started.
    WriteConnectError(response, 503, IsCancellation(ctx, err) ? "canceled" : "unavailable", err.Message());
    return;
  }
  base::Hold lease = bridge::NewLease(&activator_, id, endpoint->Token, std::move(holder), false);

  connect::HttpClientRequest out;
  out.method = request.method;
  // The raw path is preferred because decoding loses detail: "/a%2Fb" decodes to "/a/b", and
  // escaping that again would not restore the "%2F".
  out.url = transport::GetBaseURL(*endpoint) + (request.raw_path.empty() ? EscapePath(request.path)
                                                                                  : request.raw_path);
  if (!request.query.empty()) out.url += "?" + request.query;
  if (auto formed = connect::ParseUrl(out.url); !formed) {
    WriteConnectError(response, 400, "invalid_argument", formed.error().Message());
    return;
  }
  // Read whole before the call, so a body that cannot be read is answered here and the plugin
  // receives nothing.
  if (request.body) {
    // Connect requests are small; a page's request is never held unbounded.
    auto body = base::ReadAll(*request.body, kMaxServiceRequest);
    if (!body) {
      WriteConnectError(response, IsCancellation(ctx, body.error()) ? 408 : 400,
                        IsCancellation(ctx, body.error()) ? "canceled" : "invalid_argument", body.error().Message());
      return;
    }
    out.body = std::move(*body);
  }
  CopyHeaders(request.header, out.header);
  out.header.Del("Authorization");
  out.header.Del("Origin");
  // No Connect peer uses cookies: a plugin never reads the page's.
  out.header.Del("Cookie");
  out.header.Del("Host");
  out.header.Del("Content-Length");  // the transport sends the body's own
  out.header.Set("Authorization", "Bearer " + endpoint->Token);

  auto client = transport::GetClient(activator_.Clients(), *endpoint);
  auto answer = client->Do(ctx, std::move(out));
  if (!answer) {
    WriteConnectError(response, 502, "unavailable", answer.error().Message());
    return;
  }
  // Checked while the response is still untouched, so the page can be given a proper Connect
  // error.
  if (!IsWellFormed((*answer)->header)) {
    (*answer)->Close();
    WriteConnectError(response, 502, "unavailable", "the plugin answered a malformed header");
    return;
  }
  // Nor sets cookies for the window's origin, or its policy.
  (*answer)->header.Del("Content-Security-Policy");
  (*answer)->header.Del("Set-Cookie");
  CopyAnswer(ctx, **answer, response);
}

void Proxy::CopyAnswer(const base::Context& ctx, connect::HttpClientResponse& answer,
                       connect::ResponseWriter& response) const {
  // When the page has gone away, failing reads and writes are expected and not worth a report.
  const auto report = [&](const base::Error& err) {
    if (!ctx.Done()) Report(err);
  };
  // Fields that the response already holds survive unless the answer has the same name. That is
  // why both callers remove the policy and the cookies first. The copy must also come before
  // WriteHeader, which sends the headers off.
  CopyHeaders(answer.header, response.header());
  response.WriteHeader(answer.status);
  // One buffer, flushed after every write: long answers and server streams
  // reach the page piece by piece, in bounded memory.
  auto buffer = std::make_unique<char[]>(kCopyBuffer);
  for (;;) {
    // Past this point the status is out, so a failure can no longer be told to the page: it is
    // reported and the copy ends.
    auto n = answer.Read(buffer.get(), kCopyBuffer);
    if (!n) {
      report(base::Errorf("read plugin response: %w", n.error()));
      break;
    }
    if (*n == 0) {
      // An empty answer still sends its status now.
      if (auto flushed = response.Flush(); !flushed) report(base::Errorf("flush response: %w", flushed.error()));
      break;
    }
    if (auto wrote = response.Write(std::string_view(buffer.get(), *n)); !wrote) {
      report(base::Errorf("write response: %w", wrote.error()));
      break;
    }
    if (auto flushed = response.Flush(); !flushed) {
      report(base::Errorf("flush response: %w", flushed.error()));
      break;
    }
  }
  // The loop is left by break and not by return, so that the answer is closed here in every case.
  answer.Close();
}

void Proxy::WriteConnectError(connect::ResponseWriter& response, int status, std::string_view code,
                              std::string_view message) const {
  // A length set earlier would not fit the body written here.
  response.header().Del("Content-Length");
  response.header().Set("Content-Type", "application/json");
  response.WriteHeader(status);
  // JsonString supplies the quotes as well as the escapes, so a message with quotes or line breaks
  // still gives valid JSON.
  std::string body = "{\"code\":" + base::JsonString(code) + ",\"message\":" + base::JsonString(message) + "}\n";
  if (auto wrote = response.Write(body); !wrote) Report(base::Errorf("write error response: %w", wrote.error()));
}

}  // namespace quorl::core::kernel::internal::adapter::plugin::servicebridge
