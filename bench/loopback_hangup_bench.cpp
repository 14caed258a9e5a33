// How soon a server stream's handler hears that its client hung up: the time
// from the client's close to the cancellation of the handler's context, on
// the loopback server and, as the floor, on a bare socket whose far end a
// thread waits on in poll.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "latency.h"
#include "quorl/v1/quorlv1connect/logs.connect.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::bench {
namespace {

namespace connect = shared::protocol::connect;
namespace v1 = ::quorl::v1;
namespace q1c = ::quorl::v1::quorlv1connect;
using Clock = std::chrono::steady_clock;

// Tells when something happened, once per round.
class Moment {
 public:
  void Mark() {
    std::lock_guard lock(mu_);
    at_ = Clock::now();
    cv_.notify_all();
  }
  std::optional<Clock::time_point> Await(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, bound, [&] { return at_.has_value(); });
    auto at = at_;
    at_.reset();
    return at;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> at_;
};

// Sends one message, then waits for its call to end and marks when it did.
class Waiting final : public q1c::UnimplementedLogServiceHandler {
 public:
  Moment cancelled;
  base::Result<void> WatchLogs(const base::Context& ctx, const connect::Request<v1::WatchLogsRequest>&,
                               connect::ServerStream<v1::WatchLogsResponse>& stream) override {
    v1::WatchLogsResponse msg;
    msg.add_entries()->set_message("first");
    QUORL_RETURN_IF_ERROR(stream.Send(msg));
    ctx.Wait();
    cancelled.Mark();
    return base::Ok();
  }
};

// A connected pair of loopback TCP sockets.
bool TcpPair(int* client, int* server) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bool ok = listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
            ::listen(listener, 1) == 0 && ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  *client = ok ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  ok = ok && *client >= 0 && ::connect(*client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  *server = ok ? ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) ::close(listener);
  return ok && *server >= 0;
}

void BM_LoopbackHangupCancelsStream(benchmark::State& state) {
  auto waiting = std::make_shared<Waiting>();
  auto server = connect::LoopbackServer::Start(q1c::NewLogServiceHandler(waiting).second);
  if (!server) {
    state.SkipWithError(server.error().Message().c_str());
    return;
  }
  auto logs = q1c::NewLogServiceClient(connect::NewCurlClient(), (*server)->BaseUrl());
  const auto bound = std::chrono::seconds(10);

  auto ours = [&]() -> base::Result<double> {
    auto stream = logs->WatchLogs(base::Context::Background(), connect::Request<v1::WatchLogsRequest>());
    if (!stream || !(*stream)->Receive()) return base::Fail(base::NewError("the stream did not start"));
    const auto closed = Clock::now();
    (*stream)->Close();
    auto at = waiting->cancelled.Await(bound);
    if (!at) return base::Fail(base::NewError("the handler was not cancelled"));
    return std::chrono::duration<double, std::milli>(*at - closed).count();
  };
  auto floor = [&]() -> base::Result<double> {
    int client = -1;
    int peer = -1;
    if (!TcpPair(&client, &peer)) {
      if (client >= 0) ::close(client);
      if (peer >= 0) ::close(peer);
      return base::Fail(base::NewError("no socket pair"));
    }
    Moment polling;
    Moment heard;
    std::thread watcher([&] {
      pollfd p{peer, POLLIN | POLLRDHUP, 0};
      polling.Mark();
      ::poll(&p, 1, 10'000);
      heard.Mark();
    });
    polling.Await(bound);
    const auto closed = Clock::now();
    ::close(client);
    auto at = heard.Await(bound);
    watcher.join();
    ::close(peer);
    if (!at) return base::Fail(base::NewError("the close was not heard"));
    return std::chrono::duration<double, std::milli>(*at - closed).count();
  };
  // Each side is timed from its close to its wake, not by the loop's clock.
  std::vector<double> a;
  std::vector<double> b;
  for (auto _ : state) {
    auto mine = ours();
    if (!mine) {
      state.SkipWithError(mine.error().Message().c_str());
      return;
    }
    auto bare = floor();
    if (!bare) {
      state.SkipWithError(bare.error().Message().c_str());
      return;
    }
    a.push_back(*mine);
    b.push_back(*bare);
  }
  SetPairedCounters(state, a, b);
}
BENCHMARK(BM_LoopbackHangupCancelsStream)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorl::bench
