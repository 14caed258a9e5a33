/*
 * Runs an HTTP exchange inside one process: each request gets a thread that calls the handler, and
 * bytes travel back through a mutex-guarded queue shared by both sides. The handler's writes
 * gather in a private buffer until a flush or the handler's return publishes them; the first
 * publication also fixes status and headers and lets the waiting client call return. The client
 * then drains the queue until the handler has finished. Closing the response cancels the handler's
 * context and joins its thread.
 */
#include "shared/protocol/connect/memory_transport.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/format.h"

namespace quorl::shared::protocol::connect {

namespace {

QUORL_DEFINE_ERROR(ErrClientClosed, kCanceled, "the client went away")

// What the handler thread and the client share.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  bool committed = false;  // status and headers are out
  bool finished = false;   // the handler returned
  bool client_closed = false;
  int status = 200;
  Headers header;
  std::deque<std::string> chunks;
  base::CancelFunc cancel;
  std::thread thread;

  void Join() {
    // Must run before the last reference goes: destroying a std::thread that is still joinable
    // terminates the process.
    if (thread.joinable()) thread.join();
  }
};

class Writer final : public ResponseWriter {
 public:
  explicit Writer(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}

  Headers& header() override { return header_; }
  void WriteHeader(int status) override {
    // The first status wins: 404 followed by 200 stays 404.
    if (!status_set_) {
      status_ = status;
      status_set_ = true;
    }
  }
  base::Result<void> Write(std::string_view data) override {
    std::lock_guard lock(ex_->mu);
    if (ex_->client_closed) return base::Fail(ErrClientClosed());
    // Held back from the client, so status and headers can still change until a flush or the
    // handler's return.
    buffer_.append(data);
    return base::Ok();
  }
  base::Result<void> Flush() override {
    std::lock_guard lock(ex_->mu);
    if (ex_->client_closed) return base::Fail(ErrClientClosed());
    CommitLocked();
    ex_->cv.notify_all();
    return base::Ok();
  }
  // The handler threw: a 500 when nothing was sent yet, else the body ends here.
  void Fail() {
    std::lock_guard lock(ex_->mu);
    buffer_.clear();
    // The client already has its status, so only unflushed bytes are dropped; chunks queued
    // earlier stay readable.
    if (ex_->committed) return;
    header_ = Headers();
    header_.Set("Content-Type", "text/plain; charset=utf-8");
    status_ = 500;
    buffer_ = "internal server error\n";
  }
  void Finish() {
    std::lock_guard lock(ex_->mu);
    // Commits even when the handler wrote nothing, which gives the client an empty 200 instead of
    // an endless wait.
    CommitLocked();
    ex_->finished = true;
    ex_->cv.notify_all();
  }

 private:
  void CommitLocked() {
    if (!ex_->committed) {
      ex_->committed = true;
      ex_->status = status_;
      ex_->header = header_;
    }
    // Empty chunks are never queued, since a zero-byte read would look like the end of the body.
    if (!buffer_.empty()) {
      ex_->chunks.push_back(std::move(buffer_));
      // A moved-from string has an unspecified value, so it is emptied before reuse.
      buffer_.clear();
    }
  }

  std::shared_ptr<Exchange> ex_;
  Headers header_;
  int status_ = 200;
  bool status_set_ = false;
  std::string buffer_;
};

class MemoryResponse final : public HttpClientResponse {
 public:
  MemoryResponse(std::shared_ptr<Exchange> ex, base::Context ctx) : ex_(std::move(ex)), ctx_(std::move(ctx)) {
    done_ = ctx_.OnDone([ex = ex_] {
      // Taking the lock keeps the wake-up from falling between Read's check of the context and its
      // wait, where it would be lost.
      std::lock_guard lock(ex->mu);
      ex->cv.notify_all();
    });
  }
  ~MemoryResponse() override { Close(); }

  base::Result<size_t> Read(char* buffer, size_t size) override {
    std::unique_lock lock(ex_->mu);
    for (;;) {
      if (ex_->client_closed) return base::Fail(ErrClientClosed());
      // Queued bytes come before the end and before cancellation. A 10-byte chunk read with a
      // 4-byte buffer yields 4, 4 and 2, then is popped.
      if (!ex_->chunks.empty()) {
        auto& front = ex_->chunks.front();
        size_t n = std::min(size, front.size() - offset_);
        std::copy_n(front.data() + offset_, n, buffer);
        offset_ += n;
        if (offset_ == front.size()) {
          ex_->chunks.pop_front();
          offset_ = 0;
        }
        return n;
      }
      if (ex_->finished) return size_t{0};
      if (ctx_.Done()) return base::Fail(ctx_.Err());
      ex_->cv.wait(lock);
    }
  }

  void Close() override {
    {
      std::lock_guard lock(ex_->mu);
      if (ex_->client_closed) return;
      ex_->client_closed = true;
    }
    // Cancelled and joined without the lock, because the handler's thread needs it in Finish.
    // Blocks until the handler returns.
    ex_->cancel();
    ex_->Join();
  }

 private:
  std::shared_ptr<Exchange> ex_;
  base::Context ctx_;
  base::DoneRegistration done_;
  size_t offset_ = 0;
};

class MemoryClient final : public HttpClient {
 public:
  explicit MemoryClient(std::shared_ptr<HttpHandler> handler) : handler_(std::move(handler)) {}

  base::Result<std::unique_ptr<HttpClientResponse>> Do(const base::Context& ctx, HttpClientRequest request) override {
    QUORL_ASSIGN_OR_RETURN(Url url, ParseUrl(request.url));
    if (ctx.Done()) return base::Fail(ctx.Err());
    auto ex = std::make_shared<Exchange>();
    auto [server_ctx, cancel] = base::WithCancel(ctx);
    // Set before the thread starts and not changed afterwards, so it is called without the lock.
    ex->cancel = cancel;
    auto http_request = std::make_shared<HttpRequest>();
    http_request->method = request.method;
    http_request->raw_path = url.path;
    http_request->path = PercentDecode(url.path);
    http_request->query = url.query;
    http_request->header = std::move(request.header);
    http_request->host = url.port == 0 ? url.host : url.host + ":" + std::to_string(url.port);
    // The handler's thread may outlive the lender's pieces: they are joined.
    if (!request.lent_body.empty()) {
      for (std::string_view piece : request.lent_body) request.body.append(piece);
    }
    http_request->body = std::make_unique<StringBodyReader>(std::move(request.body));
    http_request->context = server_ctx;
    http_request->remote_address = "memory";
    ex->thread = std::thread([handler = handler_, http_request, ex] {
      Writer writer(ex);
      try {
        handler->ServeHTTP(*http_request, writer);
      } catch (...) {
        writer.Fail();
      }
      writer.Finish();
    });
    {
      // Registered before the lock: a context already done runs this at once.
      auto reg = ctx.OnDone([ex] {
        std::lock_guard inner(ex->mu);
        ex->cv.notify_all();
      });
      std::unique_lock lock(ex->mu);
      // A committed response wins over a context that ended at the same time.
      ex->cv.wait(lock, [&] { return ex->committed || ctx.Done(); });
      if (!ex->committed) {
        ex->client_closed = true;
        lock.unlock();
        ex->cancel();
        ex->Join();
        return base::Fail(ctx.Err());
      }
    }
    auto response = std::make_unique<MemoryResponse>(ex, ctx);
    // Read without the lock: status and headers are not written again once committed.
    response->status = ex->status;
    response->header = ex->header;
    return std::unique_ptr<HttpClientResponse>(std::move(response));
  }

 private:
  std::shared_ptr<HttpHandler> handler_;
};

}  // namespace

std::shared_ptr<HttpClient> NewInMemoryClient(std::shared_ptr<HttpHandler> handler) {
  return std::make_shared<MemoryClient>(std::move(handler));
}

}  // namespace quorl::shared::protocol::connect
