// The HTTP framing of the loopback server: reading request heads on the I/O
// threads, a request's body and its answer on its handler's thread (the
// blocking socket reads and writes, the answer's status line, headers and
// chunks, a stream's queued parts), and the refusals answered without a
// handler. Who runs what, and when, is the scheduling's
// (loopback_server.cpp).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include "base/context.h"
#include "base/format.h"
#include "shared/protocol/connect/loopback_server_impl.h"
#include "shared/protocol/connect/part_queue.h"

namespace quorl::shared::protocol::connect {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

using loopback::Connection;
using loopback::HangupWatch;
using loopback::Parser;

QUORL_DEFINE_ERROR(ErrClientGone, kCanceled, "the client went away")

// What is left of a body that a handler did not read is read and dropped when
// it is at most this large and arrives this soon; otherwise the connection ends
// (and lingers on the I/O threads). The wait is short because it holds a
// handler thread: a client that refused calls leave waiting on slow bodies
// would otherwise take the handlers from everyone else.
constexpr size_t kDiscardLimit = 256u << 10;
constexpr milliseconds kDiscardTime{20};
// Before closing a connection with unread input, what the client still sends
// is read and dropped (so that it sees the answer rather than a reset), this
// much at most, for this long at most.
constexpr size_t kLingerLimit = 1u << 20;
constexpr milliseconds kLingerTime{2000};

bool SafeHeaderText(std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; }

// A write whose client has not read for this long stalls: its thread stops
// counting as a running handler, so that paused streams never take every one.
constexpr milliseconds kStallAfter{200};

// sendfile takes no MSG_NOSIGNAL: SIGPIPE is blocked on this thread around
// it, and one that it raised is taken back before the mask is restored, so a
// closed client is an error here and never a signal to the process.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Told when a write on a handler's thread stalls and when it goes on.
struct StallHooks {
  std::function<void()> stalled;
  std::function<void()> resumed;
};

// Blocking reads and writes on a connected socket from a handler's thread; each
// fails when it makes no progress before its time is up. The socket is in
// non-blocking mode (from its acceptance): every call here returns at once and
// the waits are the polls, so a client that stops reading stalls a write.
class Wire {
 public:
  Wire(int fd, milliseconds timeout, const StallHooks* stalls = nullptr) : fd_(fd), timeout_(timeout), stalls_(stalls) {}

  milliseconds timeout() const { return timeout_; }
  const StallHooks* stalls() const { return stalls_; }

  // Some bytes, or 0 at the end of the input.
  base::Result<size_t> Read(char* buffer, size_t size, milliseconds timeout) {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Errorf("read: %s", std::strerror(errno)));
      QUORL_RETURN_IF_ERROR(Await(POLLIN, timeout));
    }
  }
  base::Result<size_t> Read(char* buffer, size_t size) { return Read(buffer, size, timeout_); }

  base::Result<void> Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Errorf("write: %s", std::strerror(errno)));
      QUORL_RETURN_IF_ERROR(AwaitWritable());
    }
    return base::Ok();
  }

  // Sends the pieces in order with as few calls as the kernel allows.
  base::Result<void> WriteV(std::span<const std::string_view> pieces) {
    // A few pieces (a stream's message) need no room from the heap.
    iovec few[8];
    std::vector<iovec> many;
    if (pieces.size() > std::size(few)) many.resize(pieces.size());
    iovec* io = many.empty() ? few : many.data();
    size_t count = 0;
    for (std::string_view piece : pieces) {
      if (!piece.empty()) io[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    size_t at = 0;
    while (at < count) {
      msghdr msg{};
      msg.msg_iov = io + at;
      msg.msg_iovlen = std::min<size_t>(count - at, IOV_MAX);
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Errorf("write: %s", std::strerror(errno)));
        QUORL_RETURN_IF_ERROR(AwaitWritable());
        continue;
      }
      auto left = static_cast<size_t>(n);
      while (at < count && left >= io[at].iov_len) left -= io[at++].iov_len;
      if (left > 0) {
        io[at].iov_base = static_cast<char*>(io[at].iov_base) + left;
        io[at].iov_len -= left;
      }
    }
    return base::Ok();
  }

  // Sends length bytes of the file fd from offset straight from the kernel;
  // a full send buffer answers EAGAIN, as the socket does not block.
  base::Result<void> SendFile(int fd, int64_t offset, int64_t length) {
    off_t at = static_cast<off_t>(offset);
    while (length > 0) {
      const size_t chunk = static_cast<size_t>(std::min<int64_t>(length, int64_t{1} << 30));
      ssize_t n;
      {
        SigpipeBlocked blocked;
        n = ::sendfile(fd_, fd, &at, chunk);
      }
      if (n > 0) {
        length -= n;
        continue;
      }
      if (n == 0) return base::Fail(base::NewError("sendfile: the file ended early"));
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return base::Fail(base::Errorf("sendfile: %s", std::strerror(errno)));
      QUORL_RETURN_IF_ERROR(AwaitWritable());
    }
    return base::Ok();
  }

 private:
  // Waits for room to write; a client that reads nothing for a moment makes
  // the wait a stall until it reads again or time runs out.
  base::Result<void> AwaitWritable() {
    if (stalls_ == nullptr || timeout_ <= kStallAfter) return Await(POLLOUT, timeout_);
    pollfd p{fd_, POLLOUT, 0};
    int r;
    while ((r = ::poll(&p, 1, static_cast<int>(kStallAfter.count()))) < 0 && errno == EINTR) {
    }
    if (r > 0) return base::Ok();
    if (r < 0) return base::Fail(base::Errorf("poll: %s", std::strerror(errno)));
    stalls_->stalled();
    auto waited = Await(POLLOUT, timeout_ - kStallAfter);
    stalls_->resumed();
    return waited;
  }

  base::Result<void> Await(short events, milliseconds timeout) {
    pollfd p{fd_, events, 0};
    for (;;) {
      const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (r > 0) return base::Ok();
      if (r == 0) return base::Fail(base::NewError("the client made no progress in time"));
      if (errno != EINTR) return base::Fail(base::Errorf("poll: %s", std::strerror(errno)));
    }
  }

  int fd_;
  milliseconds timeout_;
  const StallHooks* stalls_;
};

// A body that starts the hang-up watch once the handler has read it all.
class WatchedBody final : public base::Reader {
 public:
  WatchedBody(std::unique_ptr<base::Reader> inner, std::function<void()> after)
      : inner_(std::move(inner)), after_(std::move(after)) {}
  base::Result<size_t> Read(char* buffer, size_t size) override {
    auto n = inner_->Read(buffer, size);
    after_();
    return n;
  }

 private:
  std::unique_ptr<base::Reader> inner_;
  std::function<void()> after_;
};

// The body of one request, read from the connection as the handler asks.
class RequestBody final : public base::Reader {
 public:
  RequestBody(Connection& conn, Wire& wire, size_t max_bytes, bool expect_continue)
      : conn_(conn), wire_(wire), max_bytes_(max_bytes), expect_continue_(expect_continue) {}

  base::Result<size_t> Read(char* out, size_t size) override {
    if (failed_) return base::Fail(failed_);
    if (size == 0 || done()) return size_t{0};
    if (expect_continue_) {
      // Asked for only now, so a request refused on its head never sends its body.
      expect_continue_ = false;
      if (auto sent = wire_.Write("HTTP/1.1 100 Continue\r\n\r\n"); !sent) return Fail(sent.error());
    }
    Parser& parser = *conn_.parser;
    for (;;) {
      if (parser.is_done()) return size_t{0};
      if (conn_.buffer.size() > 0) {
        parser.get().body().data = out;
        parser.get().body().size = size;
        boost::system::error_code ec;
        const size_t used = parser.put(conn_.buffer.data(), ec);
        conn_.buffer.consume(used);
        const size_t got = size - parser.get().body().size;
        if (ec == http::error::need_buffer || ec == http::error::need_more) ec = {};
        if (ec == http::error::body_limit) {
          return Fail(base::Errorf("the request body is larger than %d bytes", static_cast<uint64_t>(max_bytes_)));
        }
        if (ec) return Fail(base::Errorf("malformed request body: %s", ec.message()));
        if (got > 0) return got;
        if (used > 0) continue;
      }
      auto space = conn_.buffer.prepare(64u << 10);
      auto n = wire_.Read(static_cast<char*>(space.data()), space.size());
      if (!n) return Fail(n.error());
      if (*n == 0) {
        boost::system::error_code ec;
        parser.put_eof(ec);
        if (ec) return Fail(base::NewError("the request body ended early"));
        continue;
      }
      conn_.buffer.commit(*n);
    }
  }

  bool done() const { return conn_.parser->is_done(); }
  bool failed() const { return static_cast<bool>(failed_); }
  // The client was told to wait for a 100 Continue that never came.
  bool continue_pending() const { return expect_continue_; }

  // Reads and drops what is left if that is little and comes soon; true when
  // the connection is then ready for its next request.
  bool Discard() {
    if (failed_ || expect_continue_) return false;
    const auto until = Clock::now() + kDiscardTime;
    char sink[16384];
    size_t dropped = 0;
    Parser& parser = *conn_.parser;
    while (!parser.is_done()) {
      if (dropped > kDiscardLimit || Clock::now() >= until) return false;
      if (conn_.buffer.size() == 0) {
        auto space = conn_.buffer.prepare(sizeof sink);
        auto n = wire_.Read(static_cast<char*>(space.data()), space.size(),
                            std::chrono::duration_cast<milliseconds>(until - Clock::now()) + milliseconds(1));
        if (!n || *n == 0) return false;
        conn_.buffer.commit(*n);
      }
      parser.get().body().data = sink;
      parser.get().body().size = sizeof sink;
      boost::system::error_code ec;
      conn_.buffer.consume(parser.put(conn_.buffer.data(), ec));
      if (ec && ec != http::error::need_buffer && ec != http::error::need_more) return false;
      dropped += sizeof sink - parser.get().body().size;
    }
    return true;
  }

 private:
  base::Result<size_t> Fail(base::Error err) {
    failed_ = std::move(err);
    return base::Fail(failed_);
  }

  Connection& conn_;
  Wire& wire_;
  size_t max_bytes_;
  bool expect_continue_;
  base::Error failed_;
};

// A stream's parts queued while a write of its earlier ones is under way,
// and that write, which the I/O threads make: a handler that sends faster
// than one send a message finds its messages going out many to a write, and
// one that sends now and then finds each going out at once.
struct Outbox {
  // Queued past this, a sender waits for the write under way to end (one
  // part always goes in, however large, when nothing else waits).
  static constexpr size_t kLimit = 128u << 10;

  std::mutex mu;
  std::condition_variable cv;
  std::string queued;   // whole chunks, in order
  std::string writing;  // what the write under way sends, from `at` on
  size_t at = 0;
  bool busy = false;    // a write is under way, or is about to start
  base::Error failed;
  bool dropped = false;  // something queued was forgotten
  bool kept = false;     // the call's end no longer drops anything
  Clock::time_point progress = Clock::now();

  // Forgets what is queued and not yet being written.
  void Drop() {
    std::lock_guard lock(mu);
    DropLocked();
  }

  // The same, as the call ends, unless what it queued is kept.
  void DropOnEnd() {
    std::lock_guard lock(mu);
    if (!kept) DropLocked();
  }

  // False when something queued was dropped already.
  bool Keep() {
    std::lock_guard lock(mu);
    kept = true;
    return !dropped;
  }

 private:
  void DropLocked() {
    if (!queued.empty()) dropped = true;
    queued.clear();
    cv.notify_all();
  }
};

// Writes what the outbox holds, batch after batch, on the connection's
// strand, until nothing is queued; a full socket waits for room there. A
// failed write fails the outbox, drops what it queued, and cancels the
// request (outside the outbox's lock: the cancellation drops the queue too).
void WriteQueued(const std::shared_ptr<Connection>& conn, const std::shared_ptr<Outbox>& box,
                 const base::CancelFunc& cancel) {
  const int fd = conn->socket.native_handle();
  base::Error failed;
  // Other connections get the strand's threads after a few batches.
  for (int batches = 0;;) {
    {
      std::lock_guard lock(box->mu);
      if (box->at == box->writing.size()) {
        box->writing.clear();
        box->at = 0;
        if (box->queued.empty() || box->failed) {
          box->busy = false;
          box->cv.notify_all();
          return;
        }
        if (++batches > 8) {
          net::post(conn->strand, [conn, box, cancel] { WriteQueued(conn, box, cancel); });
          return;
        }
        box->writing.swap(box->queued);
        box->cv.notify_all();
      }
    }
    const ssize_t n = ::send(fd, box->writing.data() + box->at, box->writing.size() - box->at,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      std::lock_guard lock(box->mu);
      box->at += static_cast<size_t>(n);
      box->progress = Clock::now();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      conn->socket.async_wait(tcp::socket::wait_write, [conn, box, cancel](boost::system::error_code ec) {
        if (!ec) return WriteQueued(conn, box, cancel);
        {
          std::lock_guard lock(box->mu);
          box->failed = base::Errorf("write: %s", ec.message());
          box->queued.clear();
          box->busy = false;
          box->cv.notify_all();
        }
        cancel();
      });
      return;
    }
    failed = base::Errorf("write: %s", std::strerror(errno));
    break;
  }
  {
    std::lock_guard lock(box->mu);
    box->failed = failed;
    box->queued.clear();
    box->busy = false;
    box->cv.notify_all();
  }
  cancel();
}

// Writes one response on the connection.
class SocketWriter final : public ResponseWriter,
                           public FileSender,
                           public BodySender,
                           public PartSender,
                           public PartQueue,
                           public LongLivedAnswer {
 public:
  SocketWriter(std::shared_ptr<Connection> conn, Wire& wire, bool http11, bool keep_alive, bool head,
               base::CancelFunc cancel, std::function<void()> long_lived)
      : conn_(std::move(conn)),
        wire_(wire),
        http11_(http11),
        keep_alive_(keep_alive),
        head_(head),
        cancel_(std::move(cancel)),
        long_lived_(std::move(long_lived)) {}

  void MarkLongLived() override { long_lived_(); }

  // Only chunks tell a body cut off from a whole one.
  bool CanCutOff() const override { return http11_ && !head_ && (!header_sent_ || chunked_); }

  base::Result<void> SendPart(std::span<const std::string_view> pieces) override {
    QUORL_RETURN_IF_ERROR(Settle());
    return Part(pieces, [this](std::span<const std::string_view> out) -> base::Result<void> {
      auto sent = wire_.WriteV(out);
      if (!sent) return Broken(sent.error());
      return base::Ok();
    });
  }

  base::Result<void> QueuePart(const base::Context& ctx, std::span<const std::string_view> pieces) override {
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (!box_) {
      box_ = std::make_shared<Outbox>();
      // A call that ends (its client gone, its deadline, the server closing)
      // sends nothing it queued.
      dropped_on_end_ = ctx.OnDone([box = box_] { box->DropOnEnd(); });
    }
    return Part(pieces, [&](std::span<const std::string_view> out) -> base::Result<void> {
      size_t size = 0;
      for (std::string_view piece : out) size += piece.size();
      std::unique_lock lock(box_->mu);
      QUORL_RETURN_IF_ERROR(AwaitBox(lock, [&] {
        return ctx.Done() || box_->queued.empty() || box_->queued.size() + size <= Outbox::kLimit;
      }));
      // A call ended meanwhile drops its message, but not the status and
      // headers framed with it: its end still follows them.
      const bool ended = ctx.Done();
      for (std::string_view piece : ended ? out.first(1) : out) box_->queued.append(piece);
      if (!box_->busy && !box_->queued.empty()) {
        box_->busy = true;
        lock.unlock();
        net::post(conn_->strand, [conn = conn_, box = box_, cancel = cancel_] { WriteQueued(conn, box, cancel); });
      }
      if (ended) return base::Fail(ctx.Err());
      return base::Ok();
    });
  }

  bool KeepQueued() override {
    if (!box_) return true;
    dropped_on_end_.Stop();
    return box_->Keep();
  }

  void DropQueued() {
    if (box_) box_->Drop();
  }

  void CutOff() override {
    DropQueued();
    buffer_.clear();
    keep_alive_ = false;
    if (!failed_) failed_ = base::NewError("the answer was cut off");
  }

  base::Result<void> SendBody(std::span<const std::string_view> pieces) override {
    if (failed_) return base::Fail(failed_);
    if (finished_ || header_sent_) return base::Fail(base::NewError("a whole body after the answer began"));
    uint64_t total = buffer_.size();
    for (std::string_view piece : pieces) total += piece.size();
    header_.Set("Content-Length", std::to_string(total));
    std::vector<std::string_view> out;
    out.reserve(pieces.size() + 2);
    const std::string head = HeaderBlock(std::nullopt);
    out.push_back(head);
    if (!head_) {
      out.push_back(buffer_);
      out.insert(out.end(), pieces.begin(), pieces.end());
    }
    streaming_ = true;
    auto sent = wire_.WriteV(out);
    buffer_.clear();
    if (!sent) {
      failed_ = base::Errorf("%w: %s", ErrClientGone(), sent.error().Message());
      cancel_();
      return base::Fail(failed_);
    }
    sent_body_ += total;
    reusable_ = Finish();
    return base::Ok();
  }

  base::Result<void> SendFile(int fd, int64_t offset, int64_t length) override {
    if (finished_) return base::Fail(base::NewError("write after the answer ended"));
    QUORL_RETURN_IF_ERROR(Settle());
    QUORL_RETURN_IF_ERROR(Flush());
    if (head_ || length <= 0) return base::Ok();
    if (chunked_) {
      QUORL_RETURN_IF_ERROR(Send(base::Sprintf("%x\r\n", static_cast<uint64_t>(length))));
    }
    auto sent = wire_.SendFile(fd, offset, length);
    if (!sent) {
      failed_ = base::Errorf("%w: %s", ErrClientGone(), sent.error().Message());
      cancel_();
      return base::Fail(failed_);
    }
    sent_body_ += static_cast<uint64_t>(length);
    if (chunked_) return Send("\r\n");
    return base::Ok();
  }

  Headers& header() override { return header_; }
  void WriteHeader(int status) override {
    if (!status_set_ && !header_sent_) {
      status_ = status;
      status_set_ = true;
    }
  }
  base::Result<void> Write(std::string_view data) override {
    if (failed_) return base::Fail(failed_);
    if (finished_) return base::Fail(base::NewError("write after the answer ended"));
    buffer_.append(data);
    return base::Ok();
  }
  base::Result<void> Flush() override {
    if (failed_) return base::Fail(failed_);
    if (finished_) return base::Ok();
    std::string out;
    if (!header_sent_) {
      streaming_ = true;
      out = HeaderBlock(std::nullopt);
    }
    AppendBody(out);
    return Send(out);
  }

  // The connection ends after this response.
  void EndConnection() { keep_alive_ = false; }

  // The handler threw: a 500 when nothing was sent yet, else the response is
  // cut off. Either way the connection ends after it.
  void Fail() {
    buffer_.clear();
    keep_alive_ = false;
    if (header_sent_) {
      failed_ = base::NewError("the handler failed");
      return;
    }
    header_ = Headers();
    header_.Set("Content-Type", "text/plain; charset=utf-8");
    status_ = 500;
    buffer_ = "internal server error\n";
  }

  bool header_sent() const { return header_sent_; }

  base::Result<void> Complete() override {
    if (failed_) return base::Fail(failed_);
    if (finished_) return base::Ok();
    reusable_ = Finish();
    if (failed_) return base::Fail(failed_);
    return base::Ok();
  }

  // Ends the response (once: after Complete it only tells what Complete
  // found); false when the connection cannot be used again.
  bool Finish() {
    if (finished_) return reusable_;
    finished_ = true;
    if (failed_) return false;
    std::string out;
    if (!header_sent_) {
      out = HeaderBlock(buffer_.size());
      if (!head_) out += buffer_;
      buffer_.clear();
    } else {
      AppendBody(out);
      // An answer to HEAD has no body, not even the last chunk.
      if (chunked_ && !head_) out += "0\r\n\r\n";
    }
    if (!Send(out)) return false;
    // A body of a declared length is over when that many bytes went out.
    if (declared_) return keep_alive_ && (head_ || sent_body_ == *declared_);
    // A stream without chunks ends only with the connection.
    return keep_alive_ && (!streaming_ || chunked_);
  }

 private:
  std::string HeaderBlock(std::optional<size_t> length) {
    header_sent_ = true;
    std::string out = base::Sprintf("HTTP/1.1 %d %s\r\n", status_, StatusText(status_));
    // A length the handler declares holds for answers to HEAD and for bodies
    // it streams itself (files): those go out unchunked.
    if (auto declared = ContentLengthOf(header_); declared && (head_ || !length)) {
      declared_ = *declared;
      length = *declared;
    } else if (head_) {
      declared_ = length.value_or(0);
    }
    for (const auto& [k, v] : header_.fields()) {
      if (EqualFold(k, "Content-Length") || EqualFold(k, "Transfer-Encoding") || EqualFold(k, "Connection")) continue;
      if (!SafeHeaderText(k) || !SafeHeaderText(v)) continue;
      out += k + ": " + v + "\r\n";
    }
    if (length) {
      out += base::Sprintf("Content-Length: %d\r\n", static_cast<uint64_t>(*length));
    } else if (http11_) {
      chunked_ = true;
      out += "Transfer-Encoding: chunked\r\n";
    } else {
      keep_alive_ = false;
    }
    if (!keep_alive_) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
  }

  void AppendBody(std::string& out) {
    if (head_) buffer_.clear();
    if (buffer_.empty()) return;
    sent_body_ += buffer_.size();
    if (chunked_) {
      out += base::Sprintf("%x\r\n", static_cast<uint64_t>(buffer_.size()));
      out += buffer_;
      out += "\r\n";
    } else {
      out += buffer_;
    }
    buffer_.clear();
  }

  // Frames pieces as one chunk (behind the status and headers the first
  // time, and whatever Write buffered) and hands the framed pieces to send.
  template <typename SendFn>
  base::Result<void> Part(std::span<const std::string_view> pieces, SendFn send) {
    if (failed_) return base::Fail(failed_);
    if (finished_) return base::Fail(base::NewError("write after the answer ended"));
    if (!CanCutOff()) return base::Fail(base::NewError("an answer in parts needs HTTP/1.1 chunks"));
    std::string head;
    if (!header_sent_) {
      streaming_ = true;
      header_.Del("Content-Length");
      head = HeaderBlock(std::nullopt);
    }
    AppendBody(head);
    uint64_t total = 0;
    for (std::string_view piece : pieces) total += piece.size();
    // A part of a few pieces (a stream's message) is framed on the stack.
    std::array<std::string_view, 8> few;
    std::vector<std::string_view> many;
    const size_t count = pieces.size() + 3;
    if (count > few.size()) many.resize(count);
    std::span<std::string_view> out = many.empty() ? std::span<std::string_view>(few) : std::span(many);
    size_t used = 0;
    out[used++] = head;
    // An empty part sends no chunk: that would end the body.
    char size_line_text[24];
    std::string_view size_line;
    if (total > 0) {
      auto [end, ec] = std::to_chars(size_line_text, size_line_text + 20, total, 16);
      *end++ = '\r';
      *end++ = '\n';
      size_line = std::string_view(size_line_text, static_cast<size_t>(end - size_line_text));
    }
    if (total > 0) {
      out[used++] = size_line;
      for (std::string_view piece : pieces) out[used++] = piece;
      out[used++] = "\r\n";
    }
    QUORL_RETURN_IF_ERROR(send(out.first(used)));
    sent_body_ += total;
    return base::Ok();
  }

  // A write failed: the client has gone, and the request ends.
  base::Result<void> Broken(const base::Error& err) {
    failed_ = base::Errorf("%w: %s", ErrClientGone(), err.Message());
    cancel_();
    return base::Fail(failed_);
  }

  // Waits, with the outbox locked, until ready() or its write fails. A wait
  // past a moment counts as a stalled write; one that sees no byte go out
  // for the write timeout fails, as a blocked write does.
  template <typename Ready>
  base::Result<void> AwaitBox(std::unique_lock<std::mutex>& lock, Ready ready) {
    bool stalled = false;
    base::Error failed;
    // Time runs from the last byte written, or from the wait's start when
    // that came later (a stream quiet for long, then a burst).
    const auto began = Clock::now();
    for (;;) {
      if (box_->failed) {
        failed = box_->failed;
        break;
      }
      if (ready()) break;
      const auto last = std::max(box_->progress, began);
      const auto until = last + (stalled || wire_.stalls() == nullptr ? wire_.timeout() : kStallAfter);
      if (Clock::now() < until) {
        box_->cv.wait_until(lock, until);
        continue;
      }
      if (stalled || wire_.stalls() == nullptr) {
        failed = base::NewError("the client made no progress in time");
        break;
      }
      stalled = true;
      lock.unlock();
      wire_.stalls()->stalled();
      lock.lock();
    }
    if (stalled) {
      lock.unlock();
      wire_.stalls()->resumed();
      lock.lock();
    }
    if (!failed) return base::Ok();
    lock.unlock();
    auto broken = Broken(failed);
    lock.lock();
    return broken;
  }

  // Waits for the queued parts to go out, so that what is written next
  // follows them.
  base::Result<void> Settle() {
    if (!box_) return base::Ok();
    std::unique_lock lock(box_->mu);
    if (!box_->busy && box_->queued.empty()) return base::Ok();
    return AwaitBox(lock, [&] { return !box_->busy && box_->queued.empty(); });
  }

  base::Result<void> Send(const std::string& data) {
    if (data.empty()) return base::Ok();
    QUORL_RETURN_IF_ERROR(Settle());
    auto sent = wire_.Write(data);
    if (!sent) {
      failed_ = base::Errorf("%w: %s", ErrClientGone(), sent.error().Message());
      cancel_();
      return base::Fail(failed_);
    }
    return base::Ok();
  }

  std::shared_ptr<Connection> conn_;
  Wire& wire_;
  // Made by the first part queued, on the handler's thread.
  std::shared_ptr<Outbox> box_;
  base::DoneRegistration dropped_on_end_;
  bool http11_;
  bool keep_alive_;
  bool head_;
  base::CancelFunc cancel_;
  std::function<void()> long_lived_;
  Headers header_;
  int status_ = 200;
  bool status_set_ = false;
  bool header_sent_ = false;
  bool finished_ = false;  // the answer has ended (Complete or Finish)
  bool reusable_ = false;  // what ending it found
  bool streaming_ = false;
  bool chunked_ = false;
  std::optional<uint64_t> declared_;
  uint64_t sent_body_ = 0;
  std::string buffer_;
  base::Error failed_;
};

}  // namespace

// --- Request heads, on the I/O threads ---------------------------------------

void LoopbackServer::Impl::ReadHead(const std::shared_ptr<Connection>& conn, bool fresh, milliseconds idle) {
  bool dropping;  // read under the lock: Close sets it from its thread
  {
    std::lock_guard lock(mu);
    conn->running = false;
    if (closing || conn->dropping) conn->dropping = true;
    conn->waiting_since = Clock::now();
    dropping = conn->dropping;
  }
  if (dropping) return Drop(conn);
  NewParser(*conn);
  if (!fresh && conn->buffer.size() == 0) {
    // Idle between requests until the next one begins.
    Arm(conn, idle);
    conn->socket.async_wait(tcp::socket::wait_read,
                            net::bind_executor(conn->strand, [this, conn](boost::system::error_code ec) {
                              if (ec) return Drop(conn);
                              ReadHeadHereOrLater(conn);
                            }));
    return;
  }
  ReadHeadHereOrLater(conn);
}

void LoopbackServer::Impl::NewParser(Connection& conn) const {
  conn.parser.emplace();
  conn.parser->header_limit(64 * 1024);
  conn.parser->body_limit(options.max_body_bytes);
}

void LoopbackServer::Impl::ReadHeadHereOrLater(const std::shared_ptr<Connection>& conn) {
  if (TakeHead(*conn, /*read_first=*/true)) {
    Disarm(*conn);
    return Dispatch(conn);
  }
  NewParser(*conn);
  ReadHeadNow(conn);
}

bool LoopbackServer::Impl::TakeHead(Connection& conn, bool read_first) {
  if (read_first) {
    auto space = conn.buffer.prepare(16384);
    const ssize_t n = ::recv(conn.socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (n > 0) conn.buffer.commit(static_cast<size_t>(n));
  }
  if (conn.buffer.size() == 0) return false;
  NewParser(conn);
  boost::system::error_code ec;
  const size_t used = conn.parser->put(conn.buffer.data(), ec);
  if (ec || !conn.parser->is_header_done()) return false;
  conn.buffer.consume(used);
  return true;
}

void LoopbackServer::Impl::ReadHeadNow(const std::shared_ptr<Connection>& conn) {
  Arm(conn, options.header_timeout);
  http::async_read_header(conn->socket, conn->buffer, *conn->parser,
                          net::bind_executor(conn->strand, [this, conn](boost::system::error_code ec, size_t) {
                            Disarm(*conn);
                            if (ec == http::error::body_limit) return RefuseTooLarge(conn);
                            if (ec == http::error::bad_value) return ReadHeadWithoutControls(conn);
                            if (ec) return Drop(conn);
                            Dispatch(conn);
                          }));
}

void LoopbackServer::Impl::Arm(const std::shared_ptr<Connection>& conn, milliseconds timeout) {
  const uint64_t deadline = ++conn->deadline;
  conn->timer.expires_after(timeout);
  conn->timer.async_wait(net::bind_executor(conn->strand, [conn, deadline](boost::system::error_code ec) {
    // A deadline replaced or ended meanwhile is not this one.
    if (ec || deadline != conn->deadline) return;
    boost::system::error_code ignored;
    conn->socket.cancel(ignored);
    conn->socket.shutdown(tcp::socket::shutdown_both, ignored);
  }));
}

void LoopbackServer::Impl::Disarm(Connection& conn) {
  ++conn.deadline;
  conn.timer.cancel();
}

void LoopbackServer::Impl::ReadHeadWithoutControls(const std::shared_ptr<Connection>& conn) {
  const auto data = conn->buffer.data();
  const std::string_view rest(static_cast<const char*>(data.data()), data.size());
  const size_t end = rest.find("\r\n\r\n");
  if (end == std::string_view::npos) return RefuseMalformed(conn);
  auto has_control = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return (u < 0x20 && u != '\t') || u == 0x7f;
    });
  };
  const auto& parsed = conn->parser->get();
  std::string head = std::string(parsed.method_string()) + " " + std::string(parsed.target()) + " HTTP/" +
                     std::to_string(parsed.version() / 10) + "." + std::to_string(parsed.version() % 10) + "\r\n";
  for (const auto& field : parsed) {
    head += std::string(field.name_string()) + ": " + std::string(field.value()) + "\r\n";
  }
  for (size_t at = 0; at < end + 2;) {
    const size_t eol = rest.find("\r\n", at);
    const std::string_view line = rest.substr(at, eol - at);
    at = eol + 2;
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && has_control(line.substr(colon + 1))) {
      if (!EqualFold(line.substr(0, colon), "Authorization")) return RefuseMalformed(conn);
      head += "Authorization: Invalid\r\n";
      continue;
    }
    head += line;
    head += "\r\n";
  }
  head += "\r\n";
  conn->buffer.consume(end + 4);
  conn->parser.emplace();
  conn->parser->header_limit(64 * 1024);
  conn->parser->body_limit(options.max_body_bytes);
  boost::system::error_code ec;
  conn->parser->put(net::buffer(head), ec);
  if (ec == http::error::need_more || ec == http::error::need_buffer) ec = {};
  if (ec == http::error::body_limit) return RefuseTooLarge(conn);
  if (ec || !conn->parser->is_header_done()) return RefuseMalformed(conn);
  Dispatch(conn);
}

void LoopbackServer::Impl::RefuseMalformed(const std::shared_ptr<Connection>& conn) {
  static constexpr std::string_view kMalformed =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 25\r\n"
      "Connection: close\r\n\r\nthe request is malformed\n";
  Arm(conn, options.io_timeout);
  net::async_write(conn->socket, net::buffer(kMalformed),
                   net::bind_executor(conn->strand, [this, conn](boost::system::error_code ec, size_t) {
                     Disarm(*conn);
                     if (ec) return Drop(conn);
                     Linger(conn);
                   }));
}

void LoopbackServer::Impl::RefuseTooLarge(const std::shared_ptr<Connection>& conn) {
  static constexpr std::string_view kTooLarge =
      "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 24\r\n"
      "Connection: close\r\n\r\nthe request is too large";
  Arm(conn, options.io_timeout);
  net::async_write(conn->socket, net::buffer(kTooLarge),
                   net::bind_executor(conn->strand, [this, conn](boost::system::error_code ec, size_t) {
                     Disarm(*conn);
                     if (ec) return Drop(conn);
                     Linger(conn);
                   }));
}

void LoopbackServer::Impl::Linger(const std::shared_ptr<Connection>& conn) {
  boost::system::error_code ignored;
  conn->socket.shutdown(tcp::socket::shutdown_send, ignored);
  conn->buffer.clear();
  Arm(conn, kLingerTime);
  DrainSome(conn, 0);
}

void LoopbackServer::Impl::DrainSome(const std::shared_ptr<Connection>& conn, size_t drained) {
  if (drained >= kLingerLimit) return Drop(conn);
  auto space = conn->buffer.prepare(16384);
  conn->socket.async_read_some(space, net::bind_executor(conn->strand, [this, conn, drained](
                                                                           boost::system::error_code ec, size_t n) {
                                 if (ec) return Drop(conn);
                                 conn->buffer.clear();
                                 DrainSome(conn, drained + n);
                               }));
}

void LoopbackServer::Impl::RefuseBusy(const std::shared_ptr<Connection>& conn) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 18\r\n"
      "Connection: close\r\n\r\nthe server is busy";
  Arm(conn, options.io_timeout);
  net::async_write(conn->socket, net::buffer(kBusy),
                   net::bind_executor(conn->strand, [this, conn](boost::system::error_code ec, size_t) {
                     Disarm(*conn);
                     if (ec) return Drop(conn);
                     Linger(conn);
                   }));
}

// --- Serving a request, on the pool ------------------------------------------

LoopbackServer::Impl::After LoopbackServer::Impl::ServeOne(const std::shared_ptr<Connection>& shared) {
  Connection& conn = *shared;
  const StallHooks stalls{[this, &conn] { Stall(conn); }, [this, &conn] { Resume(conn); }};
  Wire wire(conn.socket.native_handle(), options.io_timeout, &stalls);
  auto& head = conn.parser->get();
  HttpRequest request;
  request.method = std::string(head.method_string());
  std::string_view target(head.target().data(), head.target().size());
  auto q = target.find('?');
  request.raw_path = std::string(target.substr(0, q));
  request.path = PercentDecode(request.raw_path);
  if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
  for (const auto& field : head) request.header.Add(std::string(field.name_string()), std::string(field.value()));
  request.host = std::string(request.header.GetOr("Host"));
  auto expect = head[http::field::expect];
  auto body_owner = std::make_unique<RequestBody>(
      conn, wire, options.max_body_bytes, EqualFold(std::string_view(expect.data(), expect.size()), "100-continue"));
  RequestBody& body = *body_owner;
  request.body = std::move(body_owner);
  request.remote_address = conn.remote;
  auto [req_ctx, cancel_req] = base::WithCancel(ctx);
  request.context = req_ctx;
  bool keep_alive = head.keep_alive();
  {
    std::lock_guard lock(mu);
    keep_alive = keep_alive && !closing;
  }
  SocketWriter writer(shared, wire, head.version() >= 11, keep_alive, request.method == "HEAD", cancel_req,
                      [this, &shared] {
                        Last(*shared);
                        WatchNow(shared);
                      });

  auto watch = std::make_shared<HangupWatch>();
  watch->cancel = cancel_req;
  {
    std::lock_guard lock(mu);
    conn.watch = watch;
  }
  auto body_read = [&body, watch] {
    if (body.done()) watch->body_read = true;
  };
  body_read();
  request.body = std::make_unique<WatchedBody>(std::move(request.body), body_read);

  try {
    handler->ServeHTTP(request, writer);
  } catch (...) {
    writer.Fail();
  }
  EndLast(conn);
  {
    std::lock_guard lock(watch->mu);
    watch->cancel = nullptr;
  }
  {
    std::lock_guard lock(mu);
    conn.watch.reset();
  }

  // Whatever of the body the handler left is dropped if it is little, else
  // the connection ends after this response.
  bool unread = !body.done();
  if (unread && !writer.header_sent() && !body.Discard()) writer.EndConnection();
  bool again = writer.Finish();
  if (unread && again && !body.done() && !body.Discard()) again = false;
  cancel_req();
  {
    std::lock_guard lock(mu);
    if (closing) return After::kClose;
  }
  if (again) return After::kNextRequest;
  return body.done() ? After::kClose : After::kLinger;
}

}  // namespace quorl::shared::protocol::connect
