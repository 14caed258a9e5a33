/*
 * Runs each HTTP call as one libcurl transfer, driven by whichever thread is calling. A call
 * borrows a multi and easy handle pair from a shared pool, sets it up and pumps curl until the
 * final headers are in; the body is then pulled by more pumping inside Read. The curl callbacks
 * run inside that pumping and fill the response's fields, so those fields have no lock and one
 * response must not be used by two threads at once. The end of the context merely wakes the pump,
 * and closing the response returns the pair for the next call.
 */
#include "shared/protocol/connect/curl_client.h"

#include <curl/curl.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "base/format.h"
#include "base/unicode.h"

namespace quorl::shared::protocol::connect {

namespace {

// Held back from the reader before curl is asked to wait.
constexpr size_t kPauseAbove = 1u << 20;
// Reads at least this large are filled by curl directly.
constexpr size_t kDirectAbove = 64u << 10;
// On loopback a waiting call keeps asking for its bytes this long before it
// sleeps: a peer on this machine mostly answers within it, and a wait that
// sleeps costs the two threads a wake-up each, several times this on a busy
// machine. At most this much processor time a wait.
constexpr auto kSpinFor = std::chrono::microseconds(30);

void GlobalInit() {
  // Clients may be built on several threads at once; call_once makes the later ones wait until
  // curl is set up.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Compares text and resolves nothing, so another name for this machine counts as remote: it keeps
// the usual proxy rules and sleeps without spinning.
bool IsLoopbackHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// A multi handle with its one easy handle. The multi handle keeps the pool of
// connections, so handing the pair to the next call reuses the connection.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
};

// Shared by the client and its responses, so a response may outlive the client and still have
// somewhere to return its handles. It has no upper limit: it grows to the largest number of pairs
// that were out at once.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  ~Pool() {
    for (auto& h : idle_) {
      curl_multi_cleanup(h.multi);
      curl_easy_cleanup(h.easy);
    }
  }
  Handle Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        // The pair returned last goes out first, as its connection is the likeliest to be still
        // open.
        Handle h = idle_.back();
        idle_.pop_back();
        return h;
      }
    }
    // Made outside the lock. Either pointer may be null here, which the caller has to check.
    return Handle{curl_multi_init(), curl_easy_init()};
  }
  void Give(Handle h) {
    std::lock_guard lock(mu_);
    idle_.push_back(h);
  }

 private:
  std::mutex mu_;
  std::vector<Handle> idle_;
};

class CurlResponse final : public HttpClientResponse {
 public:
  CurlResponse(std::shared_ptr<Pool> pool, Handle handle, base::Context ctx)
      : pool_(std::move(pool)), h_(handle), ctx_(std::move(ctx)) {}
  ~CurlResponse() override {
    // Close comes before the list is freed, because curl reads the header list in place while the
    // transfer is attached.
    Close();
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  base::Result<void> Start(HttpClientRequest& request, const CurlClientOptions& options) {
    QUORL_ASSIGN_OR_RETURN(Url url, ParseUrl(request.url));
    // Kept in a member because curl does not copy what CURLOPT_POSTFIELDS points to; the bytes
    // must stay put until the transfer is detached.
    body_ = std::move(request.body);
    CURL* e = h_.easy;
    // Clears the previous call's options, among them its method and the callback pointers to a
    // response that may be gone. Open connections survive, since the multi handle holds them.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // Keeps curl from using signals for its timeouts, which is not sound in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (IsLoopbackHost(url.host)) {
      // The star turns off proxies for every host, including one set through the environment.
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
      spin_ = true;
    }
    // These are views, so the lender's memory must stay valid for as long as curl may still send
    // or resend it.
    lent_ = std::move(request.lent_body);
    if (request.method == "POST" && !lent_.empty()) {
      // Read from the lent pieces as curl sends, never joined.
      curl_off_t total = 0;
      for (std::string_view piece : lent_) total += static_cast<curl_off_t>(piece.size());
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, total);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &CurlResponse::OnRead);
      curl_easy_setopt(e, CURLOPT_READDATA, this);
      // A retry on a fresh connection (a pooled one found closed) starts over.
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CurlResponse::OnSeek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
    } else if (request.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    } else if (request.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      // The answer's length names the body a GET would get; none follows.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      if (!body_.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
      }
    }
    for (const auto& [k, v] : request.header.fields()) {
      // A line break in a field would let it add header lines of its own, and a colon in a name
      // would move the split, so such fields are left out.
      if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos) continue;
      headers_ = curl_slist_append(headers_, (k + ": " + v).c_str());
    }
    // No 100-continue round trip before the body.
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlResponse::OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlResponse::OnWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(h_.multi, e) != CURLM_OK) {
      return base::Fail(base::NewError("the transfer could not be started"));
    }
    added_ = true;
    // Waking is the one curl call here that may come from another thread. A wake-up that arrives
    // before the poll still ends the next poll at once, so it is not lost.
    done_ = ctx_.OnDone([multi = h_.multi] { curl_multi_wakeup(multi); });
    QUORL_RETURN_IF_ERROR(Drive([this] { return headers_done_; }));
    // The transfer ended before any final headers, for example on a refused connection.
    if (!headers_done_) return base::Fail(TransferError());
    return base::Ok();
  }

  base::Result<size_t> Read(char* buffer, size_t size) override {
    if (closed_) return base::Fail(base::NewError("the response is closed"));
    for (;;) {
      // Held bytes go out before the result or the context is looked at, so what arrived ahead of
      // a failure is still delivered.
      if (offset_ < data_.size()) {
        size_t n = std::min(size, data_.size() - offset_);
        std::copy_n(data_.data() + offset_, n, buffer);
        offset_ += n;
        if (offset_ == data_.size()) {
          data_.clear();
          offset_ = 0;
          if (paused_) {
            // Cleared, with the buffer already emptied, before curl resumes: curl may call OnWrite
            // from inside curl_easy_pause, which can append bytes and pause again.
            paused_ = false;
            curl_easy_pause(h_.easy, CURLPAUSE_CONT);
          }
        }
        return n;
      }
      if (complete_) {
        if (result_ != CURLE_OK) return base::Fail(TransferError());
        // Zero marks the end of the body.
        return size_t{0};
      }
      if (size >= kDirectAbove) {
        // A large read takes the bytes as curl hands them over, without
        // holding them here first.
        target_ = buffer;
        target_size_ = size;
        target_got_ = 0;
        auto driven = Drive([this] { return target_got_ > 0 || !data_.empty(); });
        // Cleared even on failure, since the buffer belongs to the caller again once Read returns
        // and a later OnWrite must not touch it.
        target_ = nullptr;
        QUORL_RETURN_IF_ERROR(driven);
        if (target_got_ > 0) return target_got_;
        // Nothing came before the transfer completed; the next round reports its result.
        continue;
      }
      QUORL_RETURN_IF_ERROR(Drive([this] { return !data_.empty(); }));
    }
  }

  // May be called repeatedly; later calls do nothing. The order matters: the wake-up is stopped
  // and the easy handle detached while the pair is still ours, and only then may another call take
  // it. Detaching an unfinished transfer makes curl drop its connection, while a finished one
  // leaves it open for reuse.
  void Close() override {
    if (closed_) return;
    closed_ = true;
    done_.Stop();
    if (added_) {
      curl_multi_remove_handle(h_.multi, h_.easy);
      added_ = false;
    }
    if (h_.easy != nullptr) {
      pool_->Give(h_);
      h_ = Handle{};
    }
  }

 private:
  // Runs the transfer until ready() holds, it completes, or the context ends.
  template <typename Ready>
  base::Result<void> Drive(Ready ready) {
    std::optional<std::chrono::steady_clock::time_point> spin_until;
    // ready() is asked before the context, so a wait already satisfied succeeds even if the
    // context has ended.
    while (!ready() && !complete_) {
      if (ctx_.Done()) return base::Fail(ctx_.Err());
      int running = 0;
      if (curl_multi_perform(h_.multi, &running) != CURLM_OK) {
        return base::Fail(base::NewError("the transfer failed"));
      }
      int queued = 0;
      // Completion is reported only through this queue; the count of running transfers does not
      // carry the result.
      while (CURLMsg* msg = curl_multi_info_read(h_.multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == h_.easy) {
          complete_ = true;
          result_ = msg->data.result;
        }
      }
      if (ready() || complete_) break;
      if (spin_) {
        const auto now = std::chrono::steady_clock::now();
        // The limit is set once per wait, at the first idle pass, and progress does not extend it.
        if (!spin_until) spin_until = now + kSpinFor;
        if (now < *spin_until) continue;
      }
      // Returns early on socket activity or a wake-up. The one-second cap means the context is
      // looked at again even without either.
      curl_multi_poll(h_.multi, nullptr, 0, 1000, nullptr);
    }
    return base::Ok();
  }

  base::Error TransferError() const {
    // The context's error wins, so the caller sees the cancellation or deadline and not the curl
    // failure that came with it.
    if (ctx_.Done()) return ctx_.Err();
    return base::Errorf("%s", curl_easy_strerror(result_));
  }

  // curl passes one complete header line at a time and fails the transfer unless the full length
  // is returned. For "HTTP/1.1 200 OK" the space is at 8 and the number read after it is 200.
  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    const size_t n = size * count;
    const std::string_view line = base::TrimRight(std::string_view(data, n), "\r\n");
    if (line.starts_with("HTTP/")) {
      // A new status line (after 100 Continue, say) starts the headers again.
      self->header = Headers();
      auto space = line.find(' ');
      int status = 0;
      if (space != std::string_view::npos) {
        std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
      }
      self->status = status;
    } else if (line.empty()) {
      // The blank line after an interim answer such as 100 does not end the wait; the final status
      // line is still to come.
      if (self->status >= 200) self->headers_done_ = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      const std::string_view value = base::TrimLeft(line.substr(colon + 1), " \t");
      self->header.Add(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
  }

  // Copies across piece borders until curl's buffer is full, and returns 0 once the pieces run
  // out. An empty piece is stepped over, as its offset of 0 already equals its size.
  static size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    size_t room = size * count, n = 0;
    while (room > 0 && self->lent_at_ < self->lent_.size()) {
      std::string_view piece = self->lent_[self->lent_at_].substr(self->lent_offset_);
      const size_t take = std::min(room, piece.size());
      std::copy_n(piece.data(), take, buffer + n);
      n += take;
      room -= take;
      self->lent_offset_ += take;
      if (self->lent_offset_ == self->lent_[self->lent_at_].size()) {
        ++self->lent_at_;
        self->lent_offset_ = 0;
      }
    }
    return n;
  }

  static int OnSeek(void* user, curl_off_t offset, int origin) {
    auto* self = static_cast<CurlResponse*>(user);
    if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
    auto left = static_cast<size_t>(offset);
    self->lent_at_ = 0;
    // With pieces of 3 and 5 bytes, offset 4 skips the first and leaves 1, so sending resumes at
    // the second byte of the second piece. Offset 8 lands exactly at the end and is accepted; 9
    // fails.
    while (self->lent_at_ < self->lent_.size() && left >= self->lent_[self->lent_at_].size()) {
      left -= self->lent_[self->lent_at_].size();
      ++self->lent_at_;
    }
    if (self->lent_at_ == self->lent_.size() && left > 0) return CURL_SEEKFUNC_FAIL;
    self->lent_offset_ = left;
    return CURL_SEEKFUNC_OK;
  }

  // Fills the waiting reader's buffer first and holds the rest. With 60000 of 65536 bytes filled,
  // a piece of 16384 gives 5536 to the reader and 10848 to data_. Order is kept because Read sets
  // a target only when data_ is empty.
  static size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CurlResponse*>(user);
    const size_t n = size * count;
    self->headers_done_ = true;
    size_t used = 0;
    if (self->target_ != nullptr) {
      used = std::min(n, self->target_size_ - self->target_got_);
      std::copy_n(data, used, self->target_ + self->target_got_);
      self->target_got_ += used;
      if (used == n) return n;
    }
    // Pausing takes nothing of this piece, so only a piece untouched may pause.
    if (used == 0 && self->data_.size() - self->offset_ > kPauseAbove) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->data_.append(data + used, n - used);
    return n;
  }

  std::shared_ptr<Pool> pool_;
  Handle h_;
  base::Context ctx_;
  base::DoneRegistration done_;
  std::string body_;
  std::vector<std::string_view> lent_;
  size_t lent_at_ = 0;
  size_t lent_offset_ = 0;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
  bool closed_ = false;
  bool headers_done_ = false;
  bool complete_ = false;
  bool spin_ = false;  // the peer is on this machine
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::string data_;
  size_t offset_ = 0;
  // The reader's buffer while a large read waits for curl.
  char* target_ = nullptr;
  size_t target_size_ = 0;
  size_t target_got_ = 0;
};

class CurlClient final : public HttpClient {
 public:
  explicit CurlClient(CurlClientOptions options) : options_(options), pool_(std::make_shared<Pool>()) { GlobalInit(); }

  base::Result<std::unique_ptr<HttpClientResponse>> Do(const base::Context& ctx, HttpClientRequest request) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    Handle h = pool_->Take();
    // Checked before a response exists, so a pair with a null handle never enters the pool.
    if (h.multi == nullptr || h.easy == nullptr) return base::Fail(base::NewError("libcurl could not make a handle"));
    auto response = std::make_unique<CurlResponse>(pool_, h, ctx);
    auto started = response->Start(request, options_);
    if (!started) {
      response->Close();
      return base::Fail(started.error());
    }
    return std::unique_ptr<HttpClientResponse>(std::move(response));
  }

 private:
  CurlClientOptions options_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace

std::shared_ptr<HttpClient> NewCurlClient(CurlClientOptions options) {
  return std::make_shared<CurlClient>(options);
}

}  // namespace quorl::shared::protocol::connect
