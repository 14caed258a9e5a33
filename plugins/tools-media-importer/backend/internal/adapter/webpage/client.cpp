/*
 * Fetches one web page with libcurl and follows its redirects in a loop. Fetch sets one deadline,
 * then gives each request a fresh Transfer and runs it through Impl::Request, which checks the
 * host, pins curl to the checked address and performs the request; the answer becomes the next
 * address, an error or the page. While curl runs, its callbacks reach the Transfer through their
 * user pointer: they store the body and status line, watch for cancellation and check the socket's
 * address again. The share handle outlives the single requests and carries connections, names and
 * TLS sessions from one to the next.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/client.h"

#include <curl/curl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/ip_address.h"
#include "tools-media-importer/backend/domain/address/address.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {

// Fetch wraps this with %w behind the address it was given, so base::Is still finds it.
QUORL_DEFINE_ERROR(ErrTooManyRedirects, kFailedPrecondition, "this address sends the fetch on and on")
// One refusal of a local address, whether its text shows it (no note is
// made then) or its name resolves to one (here).
const base::Error& ErrLocalAddress() { return domain::address::ErrLocalAddress(); }

namespace {

// Counts requests, not redirects: nine redirects can be followed, and one sent in answer to the
// tenth request fails.
constexpr int kMaxRequests = 10;
constexpr const char* kUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/141.0.0.0 Safari/537.36";
constexpr const char* kAccept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";

// Each kind of curl handle has its own release function, hence a deleter for each; unique_ptr
// calls none of them for a null pointer.
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// The standard reason phrases, for HTTP/2 answers, which carry none.
std::string_view StandardReason(long code) {
  // A code not listed gives an empty phrase, and Fetch then reports the bare number.
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// curl allocates the string it hands out, so it is copied and given back with curl_free. A part
// the URL lacks, such as a port that was not written, gives nullopt.
std::optional<std::string> UrlPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// What one request needs while curl runs it.
struct Transfer {
  const base::Context* ctx;
  size_t max_bytes;
  std::string body;
  // Set by OnBody at the cap; it tells Request that the write error curl then reports is expected.
  bool truncated = false;
  std::string status_line;  // the last one: interim answers come first
  base::TargetPolicy policy;
  // Set by OnOpenSocket, because curl itself reports only that it could not connect.
  bool refused_socket = false;
  // Through a proxy the one socket goes to the proxy the environment names;
  // the target was checked before, and the tunnel is asked for by its address.
  bool proxied = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // The body never grows past max_bytes, so this subtraction cannot wrap. A page of exactly
  // max_bytes fills the room and is not marked truncated; only a further byte does that.
  size_t room = t->max_bytes - t->body.size();
  // With a cap of 8,388,608 and 8,380,000 bytes held, a chunk of 16,384 finds room for 8,608:
  // those are kept, and returning 8,608 makes curl end with CURLE_WRITE_ERROR.
  if (n > room) {
    // The cap ends the page, not the fetch: a short count stops curl.
    t->body.append(data, room);
    t->truncated = true;
    return room == n ? n : room;
  }
  t->body.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    // Each new status line replaces the one before, so an interim 100 or a proxy's answer to
    // CONNECT gives way to the final answer's line.
    t->status_line = line;
  }
  // Any other count would make curl abort the transfer.
  return size * count;
}

// A variable set to nothing counts as unset, so the second name is still tried.
std::string Env(const char* upper, const char* lower) {
  if (const char* v = std::getenv(upper); v && *v) return v;
  if (const char* v = std::getenv(lower); v && *v) return v;
  return {};
}

// Whether NO_PROXY (a list of names, ".suffix"es, or "*") exempts the host.
bool Exempt(std::string_view host, std::string_view no_proxy) {
  size_t pos = 0;
  // The last entry has no comma after it; its end is taken as the list's size, and pos then moves
  // past that and ends the loop.
  while (pos <= no_proxy.size()) {
    size_t comma = no_proxy.find(',', pos);
    if (comma == std::string_view::npos) comma = no_proxy.size();
    std::string_view entry = no_proxy.substr(pos, comma - pos);
    while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
    while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
    if (entry == "*") return true;
    // With the dot gone, ".example.com" exempts example.com itself as well as the names under it.
    if (entry.starts_with('.')) entry.remove_prefix(1);
    // A suffix must start at a label: "example.com" matches "a.example.com" but not
    // "badexample.com", where the character before the suffix is 'd' and not a dot.
    if (!entry.empty() && (host == entry || (host.size() > entry.size() && host.ends_with(entry) &&
                                             host[host.size() - entry.size() - 1] == '.')))
      return true;
    pos = comma + 1;
  }
  return false;
}

// The proxy the environment names for the scheme and host, or "".
std::string ProxyFor(std::string_view scheme, std::string_view host) {
  std::string proxy = scheme == "https" ? Env("HTTPS_PROXY", "https_proxy") : Env("HTTP_PROXY", "http_proxy");
  if (proxy.empty() || Exempt(host, Env("NO_PROXY", "no_proxy"))) return {};
  return proxy;
}

// curl calls this again and again during a transfer; a non-zero result aborts it, which is how a
// cancelled context ends a running request.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->ctx->Done() ? 1 : 0;
}

// The last look before connecting: the socket goes only to a checked address.
curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  // The address here is the proxy's, which may well be a private one that the check below would
  // refuse.
  if (t->proxied) return socket(address->family, address->socktype, address->protocol);
  std::optional<base::IPAddress> ip;
  char text[INET6_ADDRSTRLEN] = {};
  if (address->family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address->addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  } else if (address->family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address->addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  }
  ip = base::ParseIP(text);
  // An address that cannot be read is refused like one the policy forbids.
  if (!ip || !base::CheckTargetAddress(*ip, t->policy)) {
    t->refused_socket = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  std::unique_ptr<base::Resolver> own_resolver;
  // The resolver in use: own_resolver's, or the caller's, which is not owned and must outlive the
  // client.
  base::Resolver* resolver = nullptr;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by the curl_lock_data value that curl passes
  // to Lock and Unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  // curl takes the locks while it cleans up the share, so this must happen in the destructor's
  // body, before the members are destroyed.
  ~Impl() {
    if (share) curl_share_cleanup(share);
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Impl*>(user)->locks[data].unlock(); }

  // Used both for the check before the request and for the one at the socket, so the two cannot
  // disagree.
  base::TargetPolicy Policy() const {
    return {.rule = base::TargetRule::kPublicOnly, .allow_loopback = options.allow_loopback};
  }

  // One request, no redirect followed.
  base::Result<void> Request(const base::Context& ctx, CURLU* url, const std::string& text, Transfer& t, long& status,
                             std::string& location, long& connects, int& major,
                             std::chrono::steady_clock::time_point deadline) {
    auto scheme = UrlPart(url, CURLUPART_SCHEME);
    // Runs for each hop, so a redirect cannot lead to another scheme either.
    if (!scheme || (*scheme != "http" && *scheme != "https"))
      return base::Fail(base::Errorf("%s is no web address (http or https)", text));
    auto host = UrlPart(url, CURLUPART_HOST);
    if (!host || host->empty()) return base::Fail(base::Errorf("%s names no host", text));
    std::string bare = *host;
    // An IPv6 host comes with its brackets: "[::1]" becomes "::1" for the address check, while
    // *host keeps them for CONNECT_TO below.
    if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
    auto port = UrlPart(url, CURLUPART_PORT);
    // UrlPart gives no port unless the URL writes one, but the CONNECT_TO entry is built with it
    // in any case.
    std::string port_text = port ? *port : (*scheme == "https" ? "443" : "80");
    auto checked = base::CheckTarget(ctx, bare, Policy(), *resolver);
    if (!checked) {
      // Only the refusal of a non-public host is reworded; other errors, such as those of the
      // lookup, pass through.
      if (base::Is(checked.error(), base::ErrNotPublicHost()))
        return base::Fail(base::Errorf("%s %w", text, ErrLocalAddress()));
      return base::Fail(checked.error());
    }
    const base::IPAddress& address = checked->front();
    std::string literal = address.String();
    if (literal.find(':') != std::string::npos) literal = "[" + literal + "]";
    List connect_to(curl_slist_append(nullptr, (*host + ":" + port_text + ":" + literal + ":" + port_text).c_str()));
    List headers(curl_slist_append(nullptr, kAccept));

    // Declared after the two lists, so it is cleaned up before them; curl does not copy the lists
    // and needs them as long as the handle uses them.
    Easy easy(curl_easy_init());
    if (!easy) return base::Fail(base::NewError("cannot make an HTTP request"));
    CURL* c = easy.get();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Must come before CURLOPT_TIMEOUT_MS is set, because curl takes 0 there as no limit at all.
    // The time spent on the lookup above has already been taken off.
    if (left.count() <= 0) return base::Fail(base::Errorf("fetch %s: %w", text, base::ErrDeadlineExceeded()));
    curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_CURLU, url);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirects off, curl reports the next address in CURLINFO_REDIRECT_URL, and Fetch sends
    // it through the checks above.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    // The environment's proxy, always as a tunnel: curl's CONNECT then names
    // the checked address of CONNECT_TO, so the proxy resolves nothing itself.
    // ALL_PROXY and curl's own reading of the variables are left out.
    const std::string proxy = ProxyFor(*scheme, bare);
    t.proxied = !proxy.empty();
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, t.proxied ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    // HTTP/2 is offered only over TLS; plain http stays on HTTP/1.1.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
    // A pooled connection idle for more than 90 seconds is not used again.
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN, 90L);
    curl_easy_setopt(c, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
    // Keeps curl from using signals for its timeouts, which would not suit a process with many
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // curl calls the progress function only when NOPROGRESS is 0; without this line a cancelled
    // context would go unnoticed until the timeout.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
    // Must be set before the request is performed, as OnOpenSocket reads it.
    t.policy = Policy();

    CURLcode rc = curl_easy_perform(c);
    // The cap was reached, which is a success; a write error without the flag remains a failure.
    if (rc == CURLE_WRITE_ERROR && t.truncated) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      // The cause known here comes before curl's code: a cancelled request would otherwise read as
      // a callback abort, and a refused socket as a failed connection.
      if (ctx.Done()) return base::Fail(base::Errorf("fetch %s: %w", text, ctx.Err()));
      if (t.refused_socket) return base::Fail(base::Errorf("%s %w", text, ErrLocalAddress()));
      if (rc == CURLE_OPERATION_TIMEDOUT)
        return base::Fail(base::Errorf("fetch %s: %w", text, base::ErrDeadlineExceeded()));
      return base::Fail(base::Errorf("fetch %s: %s", text, std::string(curl_easy_strerror(rc))));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    major = version == CURL_HTTP_VERSION_2_0 ? 2 : version == CURL_HTTP_VERSION_3 ? 3 : 1;
    // The string belongs to the easy handle, so it is copied before the handle is cleaned up on
    // return. It stays null when the answer names no redirect.
    char* redirect = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect);
    location = redirect ? redirect : "";
    return base::Ok();
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it; in the header Impl is only
// declared.
Client::~Client() = default;

base::Result<std::unique_ptr<Client>> Client::New(ClientOptions options) {
  // A function-local static, so curl is initialised once even if several threads call New
  // together; the result is kept, and after a failure each later call fails too.
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) return base::Fail(base::NewError("cannot start libcurl"));
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  if (options.resolver) {
    impl->resolver = options.resolver;
  } else {
    impl->own_resolver = base::NewSystemResolver();
    impl->resolver = impl->own_resolver.get();
  }
  impl->share = curl_share_init();
  if (!impl->share) return base::Fail(base::NewError("cannot make the connection pool"));
  curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  // The Impl stays at this heap address when the unique_ptr is moved into the Client, so the
  // pointer given to curl remains valid.
  curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Client>(new Client(std::move(impl)));
}

base::Result<FetchedPage> Client::Fetch(const base::Context& ctx, std::string_view address) {
  // One deadline for the whole chain: each request gets only what the earlier ones have left of
  // it.
  const auto deadline = std::chrono::steady_clock::now() + impl_->options.fetch_timeout;
  Url url(curl_url());
  if (!url) return base::Fail(base::NewError("cannot parse a web address"));
  std::string current(address);
  // No flag asks curl to guess a scheme, so an address without one is refused here.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, current.c_str(), 0); rc != CURLUE_OK)
    return base::Fail(base::Errorf("%s is no web address: %s", current, std::string(curl_url_strerror(rc))));
  for (int request = 1;; ++request) {
    // Fresh for each request, so the body and status line of a redirect are dropped with it.
    Transfer t{.ctx = &ctx, .max_bytes = impl_->options.max_bytes};
    long status = 0, connects = 0;
    int major = 1;
    std::string location;
    QUORL_RETURN_IF_ERROR(impl_->Request(ctx, url.get(), current, t, status, location, connects, major, deadline));
    // A redirect status without a Location is no redirect here and ends below as "answered 301
    // Moved Permanently" or the like.
    bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                    !location.empty();
    if (redirect) {
      if (request >= kMaxRequests) return base::Fail(base::Errorf("fetch %s: %w", std::string(address), ErrTooManyRedirects()));
      // Relative to the address that sent it; curl resolves it against the handle's URL.
      if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0); rc != CURLUE_OK)
        return base::Fail(base::Errorf("%s sends the fetch to %q: %s", current, location, std::string(curl_url_strerror(rc))));
      // Later errors of Request and FinalUrl name the hop reached, while the "answered" error
      // below names the address first asked for.
      current = location;
      continue;
    }
    if (status != 200) {
      std::string_view line = t.status_line;
      std::string reason;
      // "HTTP/1.1 204 No Content": the reason phrase as the server sent it.
      if (size_t sp = line.find(' '); sp != std::string_view::npos) {
        std::string_view rest = line.substr(sp + 1);
        if (size_t sp2 = rest.find(' '); sp2 != std::string_view::npos) reason = rest.substr(sp2 + 1);
      }
      // "HTTP/2 404 " has nothing after its second space, so the phrase comes from the table.
      if (reason.empty()) reason = StandardReason(status);
      std::string text = std::to_string(status);
      if (!reason.empty()) text += " " + reason;
      return base::Fail(base::Errorf("%s answered %s", std::string(address), text));
    }
    return FetchedPage{std::move(t.body), t.truncated, current, connects, major};
  }
}

}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
