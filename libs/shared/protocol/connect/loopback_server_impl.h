// The inside of the loopback server, shared by its three parts: the
// connection scheduling, the I/O threads and the handler pool
// (loopback_server.cpp), the HTTP framing of heads, bodies, answers and
// refusals (loopback_server_framing.cpp), and the wait of a handler's thread
// on its kept connection for the next request (loopback_server_kept.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/context.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::shared::protocol::connect {
namespace loopback {

using Clock = std::chrono::steady_clock;
using tcp = boost::asio::ip::tcp;
using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Cancels a request when its client closes the connection, once the request's
// body has been read (before that, readable input is the body itself). Only a
// handler that runs a while, or whose answer lasts, is watched: quick ones end
// before it would matter.
struct HangupWatch {
  std::mutex mu;
  base::CancelFunc cancel;  // null once the request ended
  std::atomic<bool> body_read = false;
  Clock::time_point started = Clock::now();
  bool armed = false;  // guarded by the server's mutex
};

// One connection. Between requests it belongs to the I/O threads (through its
// strand); while a handler runs it belongs to that handler's pool thread, and
// nothing else reads from it, writes to it or closes it then, but for the
// writes of the messages its server stream queued, which its strand makes
// while the handler's thread writes nothing.
struct Connection {
  explicit Connection(boost::asio::io_context& ioc)
      : strand(boost::asio::make_strand(ioc)), socket(strand), timer(strand) {}

  boost::asio::strand<boost::asio::io_context::executor_type> strand;
  tcp::socket socket;
  // The one deadline of what the connection waits for; a new one replaces it.
  boost::asio::steady_timer timer;
  uint64_t deadline = 0;
  boost::beast::flat_buffer buffer;
  std::optional<Parser> parser;
  std::string remote;

  // Guarded by the server's mutex.
  uint64_t id = 0;
  bool running = false;   // a handler's thread has it
  // Its handler's thread does not count against max_handlers while its write
  // stalls, or while it serves a long-lived answer.
  bool stalled = false;
  bool lasting = false;
  // Its handler's thread waits on it for the next request (and does not
  // count against max_handlers meanwhile).
  bool kept = false;
  std::shared_ptr<HangupWatch> watch;  // of the running request
  bool dropping = false;  // to be closed: evicted, or the server closes
  bool dropped = false;   // closed and forgotten
  Clock::time_point waiting_since = Clock::now();
};

}  // namespace loopback

struct LoopbackServer::Impl : std::enable_shared_from_this<LoopbackServer::Impl> {
  using Clock = loopback::Clock;
  using Connection = loopback::Connection;
  using HangupWatch = loopback::HangupWatch;
  using tcp = loopback::tcp;
  using milliseconds = std::chrono::milliseconds;

  // An idle pool thread ends after this.
  static constexpr auto kPoolIdle = std::chrono::seconds(30);

  std::shared_ptr<HttpHandler> handler;
  Options options;
  boost::asio::io_context ioc;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{ioc.get_executor()};
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand{boost::asio::make_strand(ioc)};
  tcp::acceptor acceptor{accept_strand};
  boost::asio::steady_timer accept_timer{accept_strand};
  boost::asio::steady_timer scan_timer{accept_strand};
  tcp::endpoint endpoint;
  base::Context ctx = base::Context::Background();
  base::CancelFunc cancel;
  std::vector<std::thread> io_threads;
  std::once_flag close_once;

  std::mutex mu;
  std::condition_variable pool_cv;
  bool closing = false;
  std::map<uint64_t, std::shared_ptr<Connection>> connections;
  uint64_t next_id = 0;
  bool accept_paused = false;
  bool stopped_serving = false;
  milliseconds accept_backoff{0};
  // The handler pool: requests whose head has arrived, and the threads.
  std::deque<std::shared_ptr<Connection>> queue;
  size_t pool_threads = 0;
  size_t pool_idle = 0;
  // Handlers whose write waits for a client that does not read, oldest first;
  // their threads do not count against max_handlers.
  std::deque<Connection*> stalled;
  // Handlers of long-lived answers whose threads do not count either.
  size_t lasting_threads = 0;
  // Pool threads whose handler is stalled or long-lived, or both, or that
  // wait on their kept connection.
  size_t uncounted = 0;
  size_t kept_waits = 0;

  // The pool threads that count against max_handlers. Under mu.
  size_t Running() const { return pool_threads - uncounted; }

  // Changes whether a connection's handler stalls or lasts, keeping the count
  // of threads that do not count. Under mu.
  template <typename Change>
  void Recount(Connection& conn, Change change) {
    const bool before = conn.stalled || conn.lasting || conn.kept;
    change();
    const bool after = conn.stalled || conn.lasting || conn.kept;
    if (!before && after) ++uncounted;
    if (before && !after) --uncounted;
  }

  // --- Accepting (loopback_server.cpp) ---------------------------------------

  void Accept();
  void OnAccept(boost::system::error_code ec, const std::shared_ptr<Connection>& conn);

  // The server stopped accepting by itself: the owner hears of it once.
  void StopServing(const base::Error& err);

  // Closes the connection and forgets it. Runs on the connection's strand; a
  // connection that a handler has is left to that handler's thread.
  void Drop(const std::shared_ptr<Connection>& conn);

  // --- Request heads, on the I/O threads (loopback_server_framing.cpp) -------

  // idle: how long the connection may still wait for its next request (less
  // than the idle timeout when a pool thread has waited on it already).
  void ReadHead(const std::shared_ptr<Connection>& conn, bool fresh, milliseconds idle);
  void NewParser(Connection& conn) const;

  // A head that is here whole is taken on this thread, straight from the
  // socket: read through Asio it would come back by way of the scheduler's
  // queue, often waking the other I/O thread, before it reached the handler
  // pool. Anything else (a part of a head, a head the parser refuses) goes
  // the asynchronous way, which meets it with a fresh parser and the bytes
  // read here still in the buffer.
  void ReadHeadHereOrLater(const std::shared_ptr<Connection>& conn);

  // Parses a whole head out of the buffer (after one read of what the socket
  // holds, when asked); false, with nothing consumed, when there is none or
  // the parser refuses it.
  bool TakeHead(Connection& conn, bool read_first);
  void ReadHeadNow(const std::shared_ptr<Connection>& conn);

  // Ends what the connection waits for when time runs out on it.
  void Arm(const std::shared_ptr<Connection>& conn, milliseconds timeout);
  static void Disarm(Connection& conn);

  // The parser refuses a head with control characters in a field value (a
  // NUL in a bearer token, say). An Authorization value that holds them is
  // replaced by one that names no token, so the call is answered 401 like any
  // bad token; such characters in any other field get a 400. The parser has
  // taken the start line and the fields before the refused one; the rest of
  // the head is still in the buffer.
  void ReadHeadWithoutControls(const std::shared_ptr<Connection>& conn);
  void RefuseMalformed(const std::shared_ptr<Connection>& conn);

  // Answers 413 and ends the connection.
  void RefuseTooLarge(const std::shared_ptr<Connection>& conn);

  // Answers 503 (no thread to be had) and ends the connection.
  void RefuseBusy(const std::shared_ptr<Connection>& conn);

  // Ends a connection whose client may still be sending: stops sending, then
  // reads and drops a bounded amount for a bounded time before closing.
  void Linger(const std::shared_ptr<Connection>& conn);
  void DrainSome(const std::shared_ptr<Connection>& conn, size_t drained);

  // --- Watching running requests, on the I/O threads (loopback_server.cpp) ---

  // Starts watching the connections of requests that have run a while, and
  // looks at those watched already: the wait on a connection wakes once,
  // and one spent before its client went (or a readiness the reactor never
  // passed on) would leave the request running for good, and whatever it
  // holds (a turn of the work queue) held.
  void ScanRunning();

  // A long-lived answer is watched at once: what waits on its end (a turn
  // held over a stream) should not wait for the next scan as well.
  void WatchNow(const std::shared_ptr<Connection>& conn);

  // Waits, on the I/O threads, for the connection of a running request to
  // turn readable, and cancels the request when that is its client's end.
  void WatchHangup(const std::shared_ptr<Connection>& conn);

  // Whether the connection of a running request has ended from its client's
  // side: readable with nothing to read, or broken. Data waiting is the
  // start of a next request, which is for later.
  static bool ClientGone(Connection& conn);

  // --- Handlers, on the pool (loopback_server.cpp) ---------------------------

  void Dispatch(const std::shared_ptr<Connection>& conn);
  void StartWorker();

  // A thread stopped counting: a request that waits gets a thread of its own.
  // Under mu; true when the caller is to start it with StartSpare.
  bool SpareWanted();
  void StartSpare();

  // A handler's write stalled: its thread stops counting, a waiting request
  // gets a thread of its own, and past the cap the longest stall is ended.
  void Stall(Connection& conn);
  void Resume(Connection& conn);

  // A handler tells that its answer lasts (a server stream, waiting on its
  // thread between messages): up to max_streams such threads do not count,
  // so that idle streams leave the handler threads to other requests.
  void Last(Connection& conn);
  void EndLast(Connection& conn);

  // A pool thread: serves the queued requests, ends after kPoolIdle idle.
  void Work();

  // --- Serving a request, on the pool (loopback_server_framing.cpp) ----------

  // What becomes of a connection after its request was answered.
  enum class After { kNextRequest, kLinger, kClose };
  // Reads one request whose head is in, runs its handler and writes its answer.
  After ServeOne(const std::shared_ptr<Connection>& shared);

  // --- Kept connections, on the pool (loopback_server_kept.cpp) ---------------

  // Serves the connection's request, and its next ones while they come soon,
  // then hands it back to the I/O threads.
  void Serve(const std::shared_ptr<Connection>& conn);

  struct NextHead {
    bool here = false;  // its whole head is in, to be served on this thread
    // What is left of the connection's idle timeout when it is not.
    milliseconds idle{0};
  };

  // Waits on this thread for the whole head of a next request: a moment, then,
  // when few threads wait so, for the connection to turn readable. One that is
  // not here is left, with whatever of it has arrived, to the I/O threads.
  NextHead NextHeadHere(Connection& conn);
  milliseconds RestOfIdle(Clock::time_point start) const;

  // Reads what arrives on the connection until a whole head is in or the
  // time is up; false when no whole head came, or the input ended or broke.
  bool WaitForHead(Connection& conn, Clock::time_point until);

  // Whether the connection turned readable (or ended, or broke) before until.
  static bool WaitReadable(Connection& conn, Clock::time_point until);

  // Whether this thread may go on waiting on its kept connection; it then
  // stops counting as running, and the connection counts as idle from now
  // (for making room).
  bool KeepWaiting(Connection& conn);

  // The wait has ended: the thread counts again. False when the connection
  // is to go (dropped or the server closing), or when serving it here would
  // take the running threads past max_handlers: the I/O threads then queue
  // its request like any other.
  bool StopWaiting(Connection& conn);
};

}  // namespace quorl::shared::protocol::connect
