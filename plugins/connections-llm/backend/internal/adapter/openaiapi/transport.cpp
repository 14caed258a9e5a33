/*
 * Runs HTTP requests on libcurl and hands the body to the caller piece by piece. A Pool owns the
 * shared connections and a stock of idle handle pairs; an Exchange borrows one pair and a
 * reference to the share. Start only sets the transfer up: bytes move while AwaitHeaders or Read
 * runs Drive, and curl's callbacks then fill in the status, headers and data. Close returns the
 * pair to the pool after a full transfer and frees it otherwise, so a Pool must outlive its
 * exchanges.
 */
#include "connections-llm/backend/internal/adapter/openaiapi/transport.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <mutex>
#include <utility>

#include "base/format.h"
#include "connections-llm/backend/internal/adapter/openaiapi/dial.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

QUORL_DEFINE_ERROR(ErrTimeLimit, kDeadlineExceeded, "the time limit passed")

namespace {

bool GlobalInit() {
  // A static local is initialised once, even when several threads arrive together, and a failed
  // start is remembered for later calls.
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  return rc == CURLE_OK;
}

// Folds ASCII letters only, which is enough for header names and does not depend on the locale.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

// One curl share handle: the connections (and TLS sessions) it pools.
struct Share {
  CURLSH* handle = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own constant. Shared access is
  // locked exclusively too, as Lock ignores the access kind.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Share() {
    // Runs before the mutexes are destroyed, which matters because curl may call the lock
    // functions during the cleanup.
    if (handle != nullptr) curl_share_cleanup(handle);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

base::Result<std::shared_ptr<Share>> NewShare() {
  auto share = std::make_shared<Share>();
  share->handle = curl_share_init();
  if (share->handle == nullptr) return base::Fail(base::NewError("libcurl could not make a connection pool"));
  curl_share_setopt(share->handle, CURLSHOPT_LOCKFUNC, &Share::Lock);
  curl_share_setopt(share->handle, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
  // curl keeps this plain pointer for its lock callbacks; the Share stays at its heap address
  // until the last owner lets go.
  curl_share_setopt(share->handle, CURLSHOPT_USERDATA, share.get());
  curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

struct Pool::Impl {
  PoolOptions options;
  // Counts the dials that were allowed, so a request on a reused connection leaves it unchanged.
  std::atomic<long> connects{0};
  // Guards share and idle.
  std::mutex mu;
  // Shared with the transfers that run on it, so that CloseIdle can put a
  // fresh pool in its place while they finish on the old one.
  std::shared_ptr<Share> share;

  // Handles of finished transfers, for the next ones: a fresh pair costs a
  // socket pair and curl's set-up on every request's path.
  struct Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
  };
  std::vector<Handles> idle;

  ~Impl() {
    for (const Handles& h : idle) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
  }

  std::shared_ptr<Share> Current() {
    std::lock_guard lock(mu);
    return share;
  }

  Handles Take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        // Clears the options of the last transfer, including its pointers to a body and callbacks
        // that no longer exist.
        curl_easy_reset(h.easy);
        return h;
      }
    }
    // Made outside the lock, so a slow set-up holds nobody up. Either handle can be null, which
    // Start checks.
    return Handles{curl_multi_init(), curl_easy_init()};
  }

  // Kept only when at most max_idle wait already.
  void Give(Handles h) {
    // Let go of the share, whose cleanup fails while a handle holds it.
    curl_easy_setopt(h.easy, CURLOPT_SHARE, nullptr);
    {
      std::lock_guard lock(mu);
      // A max_idle of 0 still keeps one pair: the limit becomes 1, so the first pair handed back
      // waits and a second is freed.
      if (idle.size() < static_cast<size_t>(std::max(options.max_idle, 1L))) {
        idle.push_back(h);
        return;
      }
    }
    curl_easy_cleanup(h.easy);
    curl_multi_cleanup(h.multi);
  }
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;

base::Result<std::unique_ptr<Pool>> Pool::New(PoolOptions options) {
  if (!GlobalInit()) return base::Fail(base::NewError("libcurl could not start"));
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  QUORL_ASSIGN_OR_RETURN(impl->share, NewShare());
  return std::unique_ptr<Pool>(new Pool(std::move(impl)));
}

long Pool::Connects() const { return impl_->connects.load(); }

void Pool::CloseIdle() {
  auto fresh = NewShare();
  // If no new share can be made, the current one stays in use.
  if (!fresh) return;
  // Declared outside the locked block, so that dropping the last reference, which closes
  // connections, happens after the lock is released.
  std::shared_ptr<Share> old;
  {
    std::lock_guard lock(impl_->mu);
    old = std::exchange(impl_->share, std::move(*fresh));
  }
  // The old share closes its idle connections when its last transfer ends.
}

struct Exchange::Impl {
  // Not owned; Close and the socket callback use it, so the pool must still exist then.
  Pool::Impl* pool = nullptr;
  std::shared_ptr<Share> share;
  base::Context ctx = base::Context::Background();
  base::DoneRegistration done;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  // curl reads the request body from here without copying it, so it must not change while the
  // transfer runs.
  std::string body;
  bool added = false;
  bool headers_done = false;
  bool complete = false;
  // True while curl holds back a piece that OnWrite refused.
  bool paused = false;
  CURLcode result = CURLE_OK;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> response_headers;
  // Body bytes that Read has not handed out yet.
  std::string data;
  // Why a dial was refused, kept because curl itself would only report a failed connection.
  base::Error refused;

  ~Impl() { Close(); }

  // May run more than once: the first call clears the handles and lists, so the destructor's call
  // after an explicit one finds nothing left.
  void Close() {
    // Comes first, so that a cancellation cannot wake a multi handle that is about to be freed or
    // given to another transfer.
    done.Stop();
    if (added) {
      // The easy handle has to leave the multi handle before either is freed or reused.
      curl_multi_remove_handle(multi, easy);
      added = false;
    }
    // Only the handles of a transfer that ran to its end go back: one cut off
    // (or held paused) may keep state of its own.
    if (easy != nullptr && multi != nullptr && complete && result == CURLE_OK && !paused) {
      pool->Give({multi, easy});
    } else {
      if (easy != nullptr) curl_easy_cleanup(easy);
      if (multi != nullptr) curl_multi_cleanup(multi);
    }
    // Let go only after the easy handle has dropped the share or been freed, since curl refuses to
    // clean up a share still in use.
    share.reset();
    if (headers != nullptr) curl_slist_free_all(headers);
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
    easy = nullptr;
    multi = nullptr;
    headers = nullptr;
    connect_to = nullptr;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new status line (after an interim answer) starts the headers again.
      self->response_headers.clear();
      int status = 0;
      // The number after the first space is the status: "HTTP/1.1 200 OK" gives 200.
      if (auto space = line.find(' '); space != std::string_view::npos) {
        std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
      }
      self->status = status;
    } else if (line.empty()) {
      // The blank line after an interim answer such as 100 does not end the wait; the final status
      // line is still to come.
      if (self->status >= 200) self->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      self->response_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // Any other count than the one received would make curl abort the transfer.
    return n;
  }

  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    self->headers_done = true;
    // curl goes on reading for as long as the socket has more, so a reader
    // waiting for its first piece would wait behind every piece after it:
    // once something waits for the reader, curl holds the rest (one read's
    // worth) and lets the reader have it.
    if (!self->data.empty()) {
      self->paused = true;
      // curl keeps the refused piece and delivers it again after the pause, so nothing of it may
      // be stored here.
      return CURL_WRITEFUNC_PAUSE;
    }
    self->data.append(data, n);
    return n;
  }

  // The last look before a socket exists: the address curl is about to dial.
  static curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<Impl*>(user);
    char text[INET6_ADDRSTRLEN] = {};
    std::string dialed;
    if (address->family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&address->addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      dialed = base::Sprintf("%s:%d", std::string(text), static_cast<int>(ntohs(in->sin_port)));
    } else if (address->family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&address->addr);
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      dialed = base::Sprintf("[%s]:%d", std::string(text), static_cast<int>(ntohs(in6->sin6_port)));
    }
    if (auto ok = ControlDial(self->ctx, "tcp", dialed); !ok) {
      self->refused = ok.error();
      return CURL_SOCKET_BAD;
    }
    self->pool->connects.fetch_add(1);
    return socket(address->family, address->socktype, address->protocol);
  }

  // The most telling cause comes first: a cancellation or a refused dial also shows up as a curl
  // error, whose text would hide the reason.
  base::Error Failure() const {
    if (ctx.Done()) return ctx.Err();
    if (refused) return refused;
    if (result == CURLE_OPERATION_TIMEDOUT) return ErrTimeLimit();
    return base::Errorf("%s", std::string(curl_easy_strerror(result)));
  }

  // Runs the transfer until ready() holds or the transfer ends. It also returns success when the
  // transfer ended without ready(), so callers must look at the state afterwards. If ready() holds
  // at the start, neither the deadline nor the network is touched.
  template <typename Ready>
  base::Result<void> Drive(Deadline deadline, Ready ready) {
    while (!ready() && !complete) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return base::Fail(ErrTimeLimit());
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) return base::Fail(base::NewError("the transfer failed"));
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          complete = true;
          result = msg->data.result;
        }
      }
      // Looked at again before sleeping: the callbacks may just have delivered what the caller
      // waits for.
      if (ready() || complete) break;
      // The division cuts fractions off, so 0.4 ms left counts as 0 and the added 1 makes it a
      // wait of 1 ms instead of a busy loop. The clamp below ends each sleep after a second at the
      // latest.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<int64_t>(left, 1, 1000)), nullptr);
    }
    return base::Ok();
  }
};

Exchange::Exchange(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Exchange::~Exchange() = default;

base::Result<std::unique_ptr<Exchange>> Exchange::Start(Pool& pool, const base::Context& ctx, Outgoing request) {
  if (ctx.Done()) return base::Fail(ctx.Err());
  auto impl = std::make_unique<Impl>();
  Impl& x = *impl;
  x.pool = pool.impl_.get();
  // Holds its own reference, so CloseIdle can swap the pool's share while this transfer runs.
  x.share = x.pool->Current();
  x.ctx = ctx;
  const Pool::Impl::Handles handles = x.pool->Take();
  x.multi = handles.multi;
  x.easy = handles.easy;
  // On this and later failures the Impl's destructor frees whatever was made so far.
  if (x.multi == nullptr || x.easy == nullptr) return base::Fail(base::NewError("libcurl could not make a handle"));
  const PoolOptions& o = x.pool->options;
  CURL* e = x.easy;
  x.body = std::move(request.body);
  std::string literal = request.address.String();
  if (request.address.is_v6) literal = "[" + literal + "]";
  std::string host = request.host;
  x.connect_to = curl_slist_append(nullptr, base::Sprintf("%s:%d:%s:%d", host, request.port, literal, request.port).c_str());
  curl_easy_setopt(e, CURLOPT_SHARE, x.share->handle);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is handed back as its 3xx status, because following it would lead to a host other
  // than the one resolved here.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, x.connect_to);
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  // Matches every host, so a proxy set in the environment is not used; it would be dialled in
  // place of the chosen address.
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  // Keeps curl from using signals for its timeouts, which does not work in a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
  // HTTP/2 is offered over TLS only; plain http stays with HTTP/1.1.
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keep_alive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keep_alive.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_close.count()));
  curl_easy_setopt(e, CURLOPT_MAXCONNECTS, o.max_idle);
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    curl_easy_setopt(e, CURLOPT_CAINFO, file);
  }
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // Only the pointer is passed, so the body must already sit in its final place in x. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, x.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.body.size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  for (const auto& [k, v] : request.headers) {
    // Such a header is left out without an error: a line break would start another header line,
    // and a colon would shift where the name ends.
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
    x.headers = curl_slist_append(x.headers, (k + ": " + v).c_str());
  }
  // A name without a value removes the header curl would add to a large POST, which would make it
  // wait for an interim answer before sending the body.
  x.headers = curl_slist_append(x.headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, x.headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
  // The callbacks keep this address. The Impl lives on the heap, so it stays put when its
  // unique_ptr moves into the Exchange.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &x);
  if (curl_multi_add_handle(x.multi, e) != CURLM_OK) return base::Fail(base::NewError("the transfer could not start"));
  // Set only after success, as Close removes the easy handle from the multi handle on the strength
  // of it.
  x.added = true;
  // A cancellation may come from another thread, and the wake-up ends a running poll at once;
  // Drive then sees the finished context.
  x.done = ctx.OnDone([multi = x.multi] { curl_multi_wakeup(multi); });
  return std::unique_ptr<Exchange>(new Exchange(std::move(impl)));
}

base::Result<void> Exchange::AwaitHeaders(Deadline deadline) {
  Impl& x = *impl_;
  QUORL_RETURN_IF_ERROR(x.Drive(deadline, [&] { return x.headers_done; }));
  // Drive also returns without an error when the transfer ended first; its failure is fetched
  // here.
  if (!x.headers_done) return base::Fail(x.Failure());
  return base::Ok();
}

int Exchange::Status() const { return impl_->status; }

std::string Exchange::Header(std::string_view name) const {
  for (const auto& [k, v] : impl_->response_headers) {
    // The first match wins if a header was sent more than once; an absent one gives an empty text.
    if (EqualFold(k, name)) return v;
  }
  return {};
}

base::Result<Got> Exchange::Read(Deadline deadline, std::string& out) {
  Impl& x = *impl_;
  // Bytes already waiting are handed out without driving the transfer, even when the deadline has
  // passed.
  if (x.data.empty() && !x.complete) QUORL_RETURN_IF_ERROR(x.Drive(deadline, [&] { return !x.data.empty(); }));
  if (!x.data.empty()) {
    out.append(x.data);
    x.data.clear();
    if (x.paused) {
      // The order matters: lifting the pause may call OnWrite at once with the held piece. The
      // data must be empty by then, or it would pause again, and the flag must be cleared first,
      // or a new pause set inside the call would be lost.
      x.paused = false;
      curl_easy_pause(x.easy, CURLPAUSE_CONT);
    }
    return Got::kData;
  }
  // Reached only once the buffer is empty, so the bytes that arrived before a failure are handed
  // out ahead of it.
  if (x.result != CURLE_OK) return base::Fail(x.Failure());
  return Got::kEnd;
}

void Exchange::Close() { impl_->Close(); }

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
