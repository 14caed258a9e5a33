/*
 * Runs an HTTPS GET as a chain of single libcurl transfers. Get calls Once for each hop, and Once
 * hands a redirect back through next instead of letting curl follow it, so a new address passes
 * the same host check as the first. Once resolves and pins the target when the policy asks for
 * public hosts, then runs a fresh curl handle whose callbacks share one Exchange. Those callbacks
 * pass the final answer to the sink, or note in the Exchange why they ended the transfer. After
 * curl returns, Once turns these notes into the result, ahead of curl's own, vaguer error.
 */
#include "core/kernel/adapter/provision/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/ip_address.h"

namespace quorl::core::kernel::adapter::provision {

namespace {

constexpr int kMaxRequests = 10;  // the first request and nine redirects
// 1 MiB (1,048,576 bytes) of a redirect's body is read and dropped; past that OnWrite ends the
// transfer, and Once still treats the hop as a good redirect.
constexpr size_t kMaxRedirectBody = 1u << 20;

// call_once makes clients constructed at the same time on several threads wait for the one
// initialisation, which must be finished before a handle is made.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Other 3xx codes, such as 304, are not followed and reach the sink as ordinary answers.
bool IsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

std::string SchemeOf(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos) return "";
  std::string out(url.substr(0, colon));
  // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
  // char above 127 may have.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The proxy that curl takes from the environment for an https address when
// CURLOPT_NOPROXY is set (so no_proxy is not read): https_proxy, then
// all_proxy, each in lower and upper case. Checked requests set it
// themselves, so the socket check knows whether the one connection is the
// proxy's.
std::string ProxyFromEnvironment() {
  // The first variable with a non-empty value wins; one set to the empty string counts as unset.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr && value[0] != '\0') return value;
  }
  return "";
}

// Must name the same hosts as the list in IsNoProxyHost. If the two differ, Exchange::proxied no
// longer matches what curl does, and the socket check either refuses the proxy or skips comparing
// a direct connection with the pin.
constexpr const char* kNoProxy = "127.0.0.1,localhost,::1";

// Whether curl's match of kNoProxy takes the host (a name matches itself and
// the names below it, in any letter case).
bool IsNoProxyHost(std::string_view host) {
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.starts_with('[') && lower.ends_with(']')) lower = lower.substr(1, lower.size() - 2);
  for (std::string_view entry : {"127.0.0.1", "localhost", "::1"}) {
    // For "a.localhost" the character before the 9-letter entry is at 11 - 9 - 1 = 1, a dot, so it
    // matches; "notlocalhost" has a 't' there and does not.
    if (lower == entry || (lower.size() > entry.size() && lower.ends_with(entry) &&
                           lower[lower.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The host (brackets kept) and port of an address, as curl reads them.
struct HostPort {
  std::string host;
  std::string port;
};

base::Result<HostPort> ParseHostPort(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return std::unexpected(base::NewError("cannot parse an address"));
  HostPort out;
  char* host = nullptr;
  char* port = nullptr;
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  // Each step runs only if the one before succeeded. After a failure host or port may still be
  // null, which curl_free accepts.
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_HOST, &host, 0);
  if (rc == CURLUE_OK) rc = curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
  if (rc == CURLUE_OK) {
    out.host = host;
    out.port = port;
  }
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  if (rc != CURLUE_OK) return std::unexpected(base::Errorf("%s: %s", url, std::string(curl_url_strerror(rc))));
  return out;
}

// The state of one request, seen by curl's callbacks.
struct Exchange {
  const base::Context* ctx = nullptr;
  BodySink* sink = nullptr;
  CURL* curl = nullptr;
  HostPolicy hosts = HostPolicy::kAny;
  bool loopback_only = false;
  // A checked request connects only to this address, or to its proxy.
  std::optional<base::IPAddress> pinned;
  // When set, OnOpenSocket does not compare the socket's address with pinned, because the socket
  // leads to the proxy.
  bool proxied = false;
  std::chrono::milliseconds stall_limit{60'000};

  std::string status_line;
  bool head_done = false;
  bool redirect = false;
  bool body_wanted = false;
  bool stopped = false;  // the sink declined the body
  size_t discarded = 0;
  HttpHead head;
  base::Error sink_error;
  base::Error refused;  // a connection the host policy refused
  // -1 differs from any real byte count, so the first progress call, even with 0 bytes, counts as
  // a change and starts the stall clock.
  curl_off_t last_bytes = -1;
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  bool stalled = false;
};

// curl calls this for each header line. A proxy's or interim response may bring its own status
// line first, so a later one overwrites it and the final answer's remains. Returning less than the
// full size would abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    ex->status_line = std::string(line);
  }
  return size * count;
}

// Delivers the head once; false when the body is not to be read.
bool DeliverHead(Exchange* ex) {
  // Later body chunks get the first decision again. For a redirect or a sink error body_wanted was
  // never set, so it stays false.
  if (ex->head_done) return ex->body_wanted;
  ex->head_done = true;
  long code = 0;
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &code);
  ex->head.code = static_cast<int>(code);
  if (IsRedirect(ex->head.code)) {
    char* location = nullptr;
    curl_easy_getinfo(ex->curl, CURLINFO_REDIRECT_URL, &location);
    // A redirect code without a usable Location leaves this null, and the answer goes to the sink
    // like any other.
    if (location != nullptr) {
      ex->redirect = true;
      return false;
    }
  }
  // "HTTP/1.1 404 Not Found" → "404 Not Found"; HTTP/2 sends no phrase.
  std::string_view line = ex->status_line;
  const size_t space = line.find(' ');
  std::string status = space == std::string_view::npos ? std::string() : std::string(line.substr(space + 1));
  if (status.empty()) status = std::to_string(code);
  ex->head.status = status;
  curl_off_t length = -1;
  curl_easy_getinfo(ex->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  ex->head.content_length = length;
  auto wanted = ex->sink->Head(ex->head);
  if (!wanted) {
    ex->sink_error = wanted.error();
    return false;
  }
  ex->body_wanted = *wanted;
  // Marks a deliberate end: OnWrite then returns 0, curl reports a write error, and Once counts it
  // as success.
  if (!ex->body_wanted) ex->stopped = true;
  return ex->body_wanted;
}

// Any return value other than n makes curl stop with CURLE_WRITE_ERROR; Once tells the possible
// reasons apart by the fields set in the Exchange.
size_t OnWrite(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (!DeliverHead(ex)) {
    // Checked before adding: with 1,000,000 bytes dropped, a chunk of 48,576 just fits, and the
    // next byte ends the transfer.
    if (ex->redirect && ex->discarded + n <= kMaxRedirectBody) {
      ex->discarded += n;
      return n;
    }
    return 0;
  }
  if (auto written = ex->sink->Write(std::string_view(data, n)); !written) {
    ex->sink_error = written.error();
    return 0;
  }
  return n;
}

// curl also calls this while no data moves, which is how a cancelled context or a silent server
// gets noticed. A non-zero return aborts. The clock restarts whenever the downloaded count
// changes, so a slow transfer goes on as long as bytes keep arriving within stall_limit.
int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* ex = static_cast<Exchange*>(user);
  if (ex->ctx->Done()) return 1;
  const auto t = std::chrono::steady_clock::now();
  if (now != ex->last_bytes) {
    ex->last_bytes = now;
    ex->last_progress = t;
  } else if (t - ex->last_progress >= ex->stall_limit) {
    ex->stalled = true;
    return 1;
  }
  return 0;
}

// curl calls this with the resolved address before it connects, so returning CURL_SOCKET_BAD means
// no packet goes to that address.
curl_socket_t OnOpenSocket(void* user, curlsocktype, struct curl_sockaddr* address) {
  auto* ex = static_cast<Exchange*>(user);
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr, text, sizeof text);
  } else if (address->family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr, text, sizeof text);
  }
  const auto ip = base::ParseIP(text);
  const auto kind = ip ? std::optional(base::ClassifyIP(*ip)) : std::nullopt;
  // Applies to a proxy's address too. An address that could not be classified leaves kind empty,
  // which is unequal to kLoopback and so is refused.
  if (ex->loopback_only && kind != base::AddressClass::kLoopback) {
    ex->refused = base::Errorf("%s: a test reached beyond loopback", std::string(text));
    return CURL_SOCKET_BAD;
  }
  // The target was checked before the transfer and pinned; anything else
  // here is the proxy, which the user chose, or a fault of the pinning.
  if (ex->pinned && !ex->proxied && (!ip || base::Unmap(*ip) != base::Unmap(*ex->pinned))) {
    ex->refused = base::Errorf("%s: %w", std::string(text), ErrNotPublicHost());
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs the process starts.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Holds nothing but its options, which do not change after construction. Transfer state lives in
// Once, so calls to Get share no handle or Exchange.
class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(CurlOptions options) : options_(std::move(options)) {
    GlobalInit();
    // An explicit ca_file wins over the environment, which is read once here; the proxy variables,
    // by contrast, are read for each checked request.
    if (options_.ca_file.empty()) {
      if (const char* env = std::getenv("SSL_CERT_FILE"); env != nullptr) options_.ca_file = env;
    }
    if (!options_.resolver) options_.resolver = base::NewSystemResolver();
  }

  // Passes the original request to each hop, so the range and host policy hold after a redirect as
  // well. A redirect in the tenth answer (made == 10) is the error; nine redirects followed by a
  // final answer succeed.
  base::Result<HttpHead> Get(const base::Context& ctx, const GetRequest& request, BodySink& sink) override {
    std::string url = request.url;
    for (int made = 1;; ++made) {
      std::string next;
      auto head = Once(ctx, request, url, sink, &next);
      if (!head) return head;
      if (next.empty()) return head;
      if (made >= kMaxRequests) {
        return std::unexpected(base::Errorf("%s redirects ten times", request.url));
      }
      // curl has already made a relative Location absolute, so next carries a scheme of its own.
      if (SchemeOf(next) != "https") {
        return std::unexpected(base::Errorf("%s redirects to %s", url, next));
      }
      url = std::move(next);
    }
  }

 private:
  // Performs one hop. On a redirect it fills next and returns a head with just the code set, which
  // Get discards.
  base::Result<HttpHead> Once(const base::Context& ctx, const GetRequest& request, const std::string& url,
                              BodySink& sink, std::string* next) {
    if (ctx.Done()) return std::unexpected(ctx.Err());
    // The target is checked before anything is sent, also to a proxy.
    std::optional<base::IPAddress> pinned;
    std::string connect_to;
    std::string proxy;
    bool proxied = false;
    // For kAny nothing is pinned: curl looks up the host and picks a proxy from the environment
    // itself.
    if (request.hosts == HostPolicy::kPublicOnly) {
      // The macros return early on failure. They stand before curl_easy_init, so there is no
      // handle or list to free yet.
      QUORL_ASSIGN_OR_RETURN(HostPort target, ParseHostPort(url));
      std::string bare = target.host;
      if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
      const base::TargetPolicy policy{base::TargetRule::kPublicOnly, options_.allow_loopback};
      QUORL_ASSIGN_OR_RETURN(auto addresses, base::CheckTarget(ctx, bare, policy, *options_.resolver));
      // One address is pinned; if it does not answer, the others are not tried.
      pinned = addresses.front();
      const std::string literal = pinned->is_v6 ? "[" + pinned->String() + "]" : pinned->String();
      // The tunnel through a proxy names the connect-to host, so the proxy
      // too reaches the checked address, never a lookup of its own.
      connect_to = target.host + ":" + target.port + ":" + literal + ":" + target.port;
      proxy = ProxyFromEnvironment();
      proxied = !proxy.empty() && !IsNoProxyHost(target.host);
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return std::unexpected(base::NewError("cannot start a transfer"));
    Exchange ex;
    ex.ctx = &ctx;
    ex.sink = &sink;
    ex.curl = curl;
    ex.hosts = request.hosts;
    ex.loopback_only = options_.loopback_only;
    ex.pinned = pinned;
    ex.proxied = proxied;
    ex.stall_limit = options_.stall_limit;
    curl_slist* headers = nullptr;
    // Absent or 0 asks for the whole file without a header; 100 sends "Range: bytes=100-".
    if (request.range_from && *request.range_from > 0) {
      const std::string range = "Range: bytes=" + std::to_string(*request.range_from) + "-";
      headers = curl_slist_append(headers, range.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    // Stops curl from using signals for timeouts, which would be unsound in a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, kNoProxy);
    curl_slist* pins = nullptr;
    if (pinned) {
      pins = curl_slist_append(pins, connect_to.c_str());
      curl_easy_setopt(curl, CURLOPT_CONNECT_TO, pins);
      // An empty string turns proxies off explicitly, so curl cannot take one from the environment
      // that proxied does not reflect.
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
      // Through a proxy every https request is tunnelled; plain text to a
      // proxy would let it pick the target itself.
      curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    if (headers != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (!options_.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    // The progress callback runs only with this set to 0; without it neither the context nor the
    // stall limit would end a transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
    char error_text[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode rc = curl_easy_perform(curl);
    // An answer without a body never reaches OnWrite, so its head is delivered here. A failed
    // transfer is left out, or the sink would see a head for an answer that did not arrive.
    if (rc == CURLE_OK && !ex.head_done) DeliverHead(&ex);
    if (ex.redirect) {
      char* location = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
      // Copied now, because the string belongs to the handle and is freed with it.
      if (location != nullptr) *next = location;
    }
    base::Result<HttpHead> out = ex.head;
    // The recorded causes come first, since curl reports them merely as a write, connect or
    // callback error. A context that ended fails the request even if the transfer itself finished.
    if (ex.sink_error) {
      out = std::unexpected(ex.sink_error);
    } else if (ex.refused) {
      out = std::unexpected(ex.refused);
    } else if (ctx.Done()) {
      out = std::unexpected(ctx.Err());
    } else if (ex.stalled) {
      out = std::unexpected(base::Errorf("no data arrived for %d ms", static_cast<int64_t>(ex.stall_limit.count())));
    } else if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (ex.stopped || ex.redirect))) {
      std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
      out = std::unexpected(base::NewError(std::move(text)));
    }
    // The handle goes first: curl does not copy the two lists, so they must outlive it.
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    curl_slist_free_all(pins);
    return out;
  }

  CurlOptions options_;
};

}  // namespace

// Returns the base library's own error object, so base::Is matches refusals from CheckTarget as
// well as those from OnOpenSocket.
const base::Error& ErrNotPublicHost() { return base::ErrNotPublicHost(); }

std::shared_ptr<HttpClient> NewCurlClient(CurlOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace quorl::core::kernel::adapter::provision
