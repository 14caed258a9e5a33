#include "core/kernel/internal/adapter/plugin/portproxy/portproxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/testing/errors.h"

namespace quorl::core::kernel::internal::adapter::plugin::portproxy {
namespace {

using base::testing::Eventually;
using ::testing::HasSubstr;

// A plain loopback socket, closed with its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_in Loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return addr;
}

// A listening socket on a port the system picks.
Fd Listen(int* port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = Loopback(0);
  EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(s.fd, 64), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return s;
}

// A port that was free a moment ago.
int FreePort() {
  int port = 0;
  (void)Listen(&port);
  return port;
}

Fd Dial(int port) {
  Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto addr = Loopback(port);
  EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return s;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    ASSERT_GT(n, 0);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// A target server that reads each request to the client's half close and
// then answers with the byte count and a long body.
class SinkServer {
 public:
  static constexpr size_t kBody = 1 << 20;
  SinkServer() : listener_(Listen(&port_)) {
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mu_);
        serving_.emplace_back([c] {
          Fd conn(c);
          const std::string request = ReadAll(c);
          WriteAll(c, base::Sprintf("got %d\n", request.size()) + std::string(kBody, 'z'));
        });
      }
    });
  }
  ~SinkServer() {
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    std::lock_guard lock(mu_);
    for (auto& t : serving_) t.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  Fd listener_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::thread> serving_;
};

// The errors a proxy reported.
struct Recorder {
  const domain::plugin::ErrorReport* Handler() const { return &errors; }
  std::vector<std::string> Get() const { return errors.Messages(); }
  domain::plugin::testing::ReportedErrors errors;
};

std::string At(int port) { return base::Sprintf("127.0.0.1:%d", port); }

TEST(PortProxyTest, HalfClosedRequestGetsTheWholeAnswerAndReleasesOnce) {
  SinkServer server;
  Network network;
  Recorder errors;
  std::atomic<int> calls{0}, releases{0};
  auto proxy = Proxy::Open(base::Context::Background(), network, "127.0.0.1:0",
                           [&](const base::Context&) -> base::Result<Destination> {
                             ++calls;
                             return Destination{At(server.port()), [&] { ++releases; }};
                           },
                           errors.Handler());
  ASSERT_TRUE(proxy) << proxy.error().Message();
  EXPECT_EQ((*proxy)->Address(), At((*proxy)->Port()));

  // Several at once, each larger than a copy buffer both ways.
  std::vector<std::thread> clients;
  std::atomic<int> whole{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      Fd c = Dial((*proxy)->Port());
      WriteAll(c.fd, std::string(300 * 1024, 'q'));
      ::shutdown(c.fd, SHUT_WR);
      if (ReadAll(c.fd) == "got 307200\n" + std::string(SinkServer::kBody, 'z')) ++whole;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(whole, 8);
  EXPECT_TRUE(Eventually([&] { return releases == 8; }));
  EXPECT_EQ(calls, 8);
  EXPECT_TRUE((*proxy)->Close());
  EXPECT_TRUE((*proxy)->Close());  // a second close does nothing
  EXPECT_EQ(releases, 8);
  EXPECT_THAT(errors.Get(), ::testing::IsEmpty());
}

TEST(PortProxyTest, TargetFailuresAreReportedUnlessMarkedAsRepeats) {
  struct Case {
    const char* name;
    bool markRepeats;
    size_t reports;
  };
  for (const Case& c : {Case{"every failure", false, 3}, Case{"repeats marked", true, 1}}) {
    SCOPED_TRACE(c.name);
    Network network;
    Recorder errors;
    std::atomic<int> calls{0};
    const base::Error refused = base::NewError("plugin refused");
    auto proxy = Proxy::Open(base::Context::Background(), network, "127.0.0.1:0",
                             [&](const base::Context&) -> base::Result<Destination> {
                               if (++calls > 1 && c.markRepeats) {
                                 return base::Fail(base::Errorf("%w: %w", ErrTargetReported(), refused));
                               }
                               return base::Fail(refused);
                             },
                             errors.Handler());
    ASSERT_TRUE(proxy);
    for (int i = 0; i < 3; ++i) {
      Fd client = Dial((*proxy)->Port());
      EXPECT_EQ(ReadAll(client.fd), "");  // closed without an answer
    }
    ASSERT_TRUE(Eventually([&] { return calls == 3; }));
    ASSERT_TRUE((*proxy)->Close());
    const auto got = errors.Get();
    ASSERT_EQ(got.size(), c.reports);
    EXPECT_EQ(got[0], "open the target of a connection to " + (*proxy)->Address() + ": plugin refused");
  }
}

TEST(PortProxyTest, FailedDialIsReportedAndReleased) {
  Network network;
  Recorder errors;
  std::atomic<int> releases{0};
  const int closedPort = FreePort();
  auto proxy = Proxy::Open(base::Context::Background(), network, "127.0.0.1:0",
                           [&](const base::Context&) -> base::Result<Destination> {
                             return Destination{At(closedPort), [&] { ++releases; }};
                           },
                           errors.Handler());
  ASSERT_TRUE(proxy);
  Fd client = Dial((*proxy)->Port());
  EXPECT_EQ(ReadAll(client.fd), "");
  ASSERT_TRUE(Eventually([&] { return releases == 1; }));
  ASSERT_EQ(errors.Get().size(), 1u);
  EXPECT_THAT(errors.Get()[0], HasSubstr("dial " + At(closedPort) + ": connect " + At(closedPort) + ": "));
}

TEST(PortProxyTest, CloseEndsAConnectionWaitingForItsTargetWithoutAReport) {
  Network network;
  Recorder errors;
  std::atomic<bool> waiting{false};
  auto proxy = Proxy::Open(base::Context::Background(), network, "127.0.0.1:0",
                           [&](const base::Context& ctx) -> base::Result<Destination> {
                             waiting = true;
                             ctx.Wait();  // a plugin that takes its time to start
                             return base::Fail(base::Errorf("start plugin: %w", ctx.Err()));
                           },
                           errors.Handler());
  ASSERT_TRUE(proxy);
  Fd client = Dial((*proxy)->Port());
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  ASSERT_TRUE((*proxy)->Close());
  EXPECT_EQ(ReadAll(client.fd), "");
  EXPECT_THAT(errors.Get(), ::testing::IsEmpty());
}

TEST(PortProxyTest, ClosedProxyPortBindsAgainAtOnce) {
  Network network;
  const int port = FreePort();
  auto target = [&](const base::Context&) -> base::Result<Destination> { return base::Fail(ErrTargetReported()); };
  auto first = Proxy::Open(base::Context::Background(), network, At(port), target, nullptr);
  ASSERT_TRUE(first) << first.error().Message();
  // The proxy ends this connection first, which leaves its side of it in
  // TIME_WAIT on the port.
  {
    Fd client = Dial(port);
    EXPECT_EQ(ReadAll(client.fd), "");
  }
  ASSERT_TRUE((*first)->Close());

  auto again = Proxy::Open(base::Context::Background(), network, At(port), target, nullptr);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ((*again)->Port(), port);
}

TEST(PortProxyTest, OpenRefusesAPortInUseAndBadAddresses) {
  Network network;
  int busy = 0;
  Fd holder = Listen(&busy);
  auto target = [](const base::Context&) -> base::Result<Destination> { return base::Fail(base::NewError("x")); };
  auto taken = Proxy::Open(base::Context::Background(), network, At(busy), target, nullptr);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(),
            base::Sprintf("listen on %s: bind %s: Address already in use", At(busy), At(busy)));
  for (const char* bad : {"127.0.0.1", "localhost:8080", "127.0.0.1:70000", "127.0.0.1:x"}) {
    auto opened = Proxy::Open(base::Context::Background(), network, bad, target, nullptr);
    ASSERT_FALSE(opened) << bad;
    EXPECT_THAT(opened.error().Message(), HasSubstr(std::string("listen on ") + bad + ": "));
  }
}

TEST(PortProxyTest, AcceptFailuresWaitLongerEachTimeUntilOneSucceeds) {
  Network network;
  Recorder errors;
  base::testing::FakeClock clock;
  std::atomic<int> faults{10}, asked{0};
  Options options;
  options.clock = &clock;
  options.acceptFault = [&]() -> std::error_code {
    ++asked;
    if (faults > 0) {
      --faults;
      return std::make_error_code(std::errc::too_many_files_open);
    }
    return {};
  };
  auto proxy = Proxy::Open(base::Context::Background(), network, "127.0.0.1:0",
                           [](const base::Context&) -> base::Result<Destination> {
                             return base::Fail(ErrTargetReported());
                           },
                           errors.Handler(), options);
  ASSERT_TRUE(proxy);
  // Each failure is reported, then waited for, in time with the fake clock.
  auto expectWait = [&](std::chrono::milliseconds wait, size_t reportsBefore) {
    ASSERT_TRUE(Eventually([&] { return errors.Get().size() == reportsBefore && clock.PendingTimers() == 1; }));
    clock.Advance(wait - std::chrono::milliseconds(1));
    ASSERT_EQ(clock.PendingTimers(), 1u) << "waited less than " << wait.count() << " ms";
    clock.Advance(std::chrono::milliseconds(1));
  };
  const int waits[] = {5, 10, 20, 40, 80, 160, 320, 640, 1000, 1000};
  for (size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(waits[i]);
    expectWait(std::chrono::milliseconds(waits[i]), i + 1);
  }
  // One success starts the waits again at 5 ms.
  ASSERT_TRUE(Eventually([&] { return asked == 11; }));  // accepting again
  faults = 1;
  { Fd client = Dial((*proxy)->Port()); }
  expectWait(std::chrono::milliseconds(5), 11);
  EXPECT_THAT(errors.Get()[0], HasSubstr("accept on " + (*proxy)->Address() + ": accept "));
  EXPECT_THAT(errors.Get()[0], HasSubstr("Too many open files"));
  // A wait under way ends with Close.
  ASSERT_TRUE(Eventually([&] { return asked == 13; }));
  faults = 1;
  { Fd client = Dial((*proxy)->Port()); }
  ASSERT_TRUE(Eventually([&] { return errors.Get().size() == 12 && clock.PendingTimers() == 1; }));
  EXPECT_TRUE((*proxy)->Close());
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::portproxy
