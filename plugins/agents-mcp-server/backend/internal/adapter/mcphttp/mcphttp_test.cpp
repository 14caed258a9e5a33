/*
 * Runs the HTTP server on a real loopback socket and talks to it as MCP clients do. Each test
 * builds its own Fixture, which joins a fake clock, an MCP server with two tools and a listening
 * socket, and starts serving at once. The "wait" tool blocks until its context is cancelled and
 * publishes that context, so that tests can act while a call is running; "echo" counts its calls.
 * Tests change the token, the time or the connection and then look at the status or the reply.
 */
#include "agents-mcp-server/backend/internal/adapter/mcphttp/mcphttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/hash.h"
#include "base/testing/fake_clock.h"
#include "shared/mcp/testing/client.h"
#include "shared/mcp/testing/guards.h"
#include "shared/mcp/testing/misuse.h"

namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp {
namespace {

using shared::mcp::testing::Client;
using Json = nlohmann::json;

// Exactly 32 characters, the shortest length SetToken accepts.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// A listening socket as the plugin server opens it for a named listener.
struct Listener {
  int fd = -1;
  int port = 0;
  // The port in the address stays 0, so the system picks a free one; getsockname then reads back
  // which.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, SOMAXCONN), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() {
    // -1 means a test has closed the descriptor itself.
    if (fd >= 0) ::close(fd);
  }
  std::string Url(std::string path = "/mcp") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// The server refers to the clock, the MCP server and the listener's descriptor, so it is declared
// after them and destroyed before them.
struct Fixture {
  base::testing::FakeClock clock;
  shared::mcp::Server mcp{{.implementation = {.name = "quorl", .version = "1.0.0"}}};
  Listener listener;
  std::unique_ptr<Server> server;
  std::atomic<bool> started{false};
  std::atomic<int> echoed{0};
  // Guards waited, which a server thread writes and the test thread reads.
  std::mutex mu;
  base::Context waited = base::Context::Background();  // of the last "wait" call

  explicit Fixture(std::string token = kToken) {
    EXPECT_TRUE(mcp.AddTool({.name = "wait", .input_schema = R"({"type":"object"})"},
                            [this](const base::Context& ctx, std::string_view) -> base::Result<shared::mcp::ToolResult> {
                              {
                                std::lock_guard lock(mu);
                                waited = ctx;
                              }
                              // Set only after the context is stored, so a test that sees started
                              // also finds the context of that call in waited.
                              started = true;
                              // Returns only on cancellation; a test that starts this tool must
                              // close the server or cancel the client.
                              ctx.Wait();
                              return base::Fail(ctx.Err());
                            }));
    EXPECT_TRUE(mcp.AddTool({.name = "echo", .input_schema = R"({"type":"object"})"},
                            [this](const base::Context&, std::string_view arguments)
                                -> base::Result<shared::mcp::ToolResult> {
                              ++echoed;
                              return shared::mcp::ToolResult{.texts = {std::string(arguments)}};
                            }));
    // The idle limit keeps its default of 30 minutes; only the clock is replaced.
    server = std::make_unique<Server>(mcp, std::move(token), Options{.clock = &clock});
    EXPECT_TRUE(server->Serve(listener.fd));
  }
};

TEST(McpHttp, Guards) {
  Fixture f;
  shared::mcp::testing::ExpectGuards(f.listener.Url(),
                                     shared::mcp::testing::GuardCases(kToken, std::to_string(f.listener.port)));
  shared::mcp::testing::ExpectBodyLimitAfterTheChecks(static_cast<uint16_t>(f.listener.port), "/mcp", kToken);
}

// The last case pairs an unknown path with a wrong token: 401 shows that the token is checked
// before the route.
TEST(McpHttp, RoutesAfterTheChecks) {
  Fixture f;
  struct Case {
    std::string path;
    std::string token;
    int status;
  };
  const std::vector<Case> cases = {
      {"/mcp", kToken, 200},  {"/mcp/x/y", kToken, 200}, {"/", kToken, 200},
      {"/other", kToken, 404}, {"/mcpx", kToken, 404},   {"/other", "wrong-token-wrong-token-wrong-token", 401},
  };
  for (const auto& c : cases) {
    Client client(f.listener.Url(c.path), c.token);
    auto reply = client.Post(client.Message("initialize", {{"protocolVersion", "2025-03-26"}}).dump());
    EXPECT_EQ(reply.status, c.status) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(reply.body, "404 page not found\n") << c.path;
    }
  }
}

// One server goes through the steps in order, so each push also has to undo the one before: after
// the 39-character token has been served, a push of blanks leaves no token in force and the same
// client gets 401.
TEST(McpHttp, TokenInForce) {
  Fixture f("");
  struct Step {
    std::string pushed;  // what the configuration push sets
    std::string sent;    // what the client sends
    int status;
  };
  // Begins with the whole of kToken, so the step that sends kToken shows that a matching start is
  // not enough.
  const std::string longer = kToken + "-longer";
  const std::vector<Step> steps = {
      {"", "", 401},
      {"", kToken, 401},
      {"  " + kToken + "\t", kToken, 200},
      {"short-token", "short-token", 401},  // refused: too short to be safe
      {longer, kToken, 401},
      {longer, longer, 200},
      {"   ", longer, 401},
      // The settings hold the token's digest: the token is served, the
      // digest itself (what a reader of the settings sees) is not.
      {"sha256:" + base::Sha256Hex(kToken), kToken, 200},
      {" sha256:" + base::Sha256Hex(kToken) + "\n", kToken, 200},
      {"sha256:" + base::Sha256Hex(kToken), "sha256:" + base::Sha256Hex(kToken), 401},
      {"sha256:" + base::Sha256Hex(kToken), base::Sha256Hex(kToken), 401},
      {"sha256:" + base::Sha256Hex(longer), kToken, 401},
      {"sha256:" + base::Sha256Hex(kToken).substr(2), kToken, 401},  // not a digest
      {"sha256:not-hexadecimal-not-hexadecimal-not-hexadecimal-not-hexadecim", kToken, 401},
      {"sha256:", "", 401},
  };
  for (const auto& s : steps) {
    f.server->SetToken(s.pushed);
    Client client(f.listener.Url(), s.sent);
    // A new client sends "initialize" in each step, so the status does not depend on an earlier
    // session.
    auto reply = client.Post(client.Message("initialize", Json::object()).dump());
    EXPECT_EQ(reply.status, s.status) << "pushed '" << s.pushed << "' sent '" << s.sent << "'";
  }
}

// Both sessions start at minute 0. The ping at minute 20 renews only the busy one, so at minute 31
// it has been idle for 11 minutes and the other for 31, over the limit of 30.
TEST(McpHttp, IdleSessionsAreDropped) {
  Fixture f;
  Client idle(f.listener.Url(), kToken), busy(f.listener.Url(), kToken);
  idle.Initialize();
  busy.Initialize();
  f.clock.Advance(std::chrono::minutes(20));
  EXPECT_EQ(busy.Call("ping")["result"], Json::object());
  f.clock.Advance(std::chrono::minutes(11));
  EXPECT_EQ(busy.Call("ping")["result"], Json::object());
  auto reply = idle.Post(idle.Message("ping", Json::object()).dump());
  // The token is still good; 404 is the answer for a session that is gone.
  EXPECT_EQ(reply.status, 404) << reply.body;
}

TEST(McpHttp, CloseEndsRunningCallsAndSilentConnections) {
  Fixture f;
  // A connection that never sends a request.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(f.listener.port));
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  Client client(f.listener.Url(), kToken);
  client.Initialize();
  // On a thread of its own, because the call gets no answer before the server closes.
  std::thread caller([&] { (void)client.CallTool("wait", Json::object()); });
  while (!f.started) std::this_thread::yield();
  // As at the plugin's shutdown: the listener's own descriptor goes first.
  ::close(f.listener.fd);
  // Keeps the Listener's destructor from closing the number again, which could belong to another
  // descriptor by then.
  f.listener.fd = -1;
  EXPECT_TRUE(f.server->Close());
  // Comes back only if Close ended the running call.
  caller.join();
  char byte = 0;
  // 0 is the end of the stream, -1 a reset; a positive count would mean that the server had sent
  // something.
  EXPECT_LE(::read(silent, &byte, 1), 0);  // closed (or reset) by the server
  ::close(silent);
  EXPECT_TRUE(f.server->Close());  // a second Close does nothing
  // The temporary Listener lives to the end of this statement, so the socket is open during the
  // call and the refusal comes from the closed state alone.
  auto again = f.server->Serve(Listener().fd);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "server is closed");
}

TEST(McpHttp, RefusesBadMessagesWithJsonRpcErrors) {
  Fixture f;
  Client client(f.listener.Url(), kToken);
  client.Initialize();
  shared::mcp::testing::ExpectJsonRpcErrors(client);
}

TEST(McpHttp, KeepsTheTransportRules) {
  Fixture f;
  Client client(f.listener.Url(), kToken);
  client.Initialize();
  shared::mcp::testing::ExpectTransportRules(client);
}

TEST(McpHttp, ManyCallsAtOnceAllAnswered) {
  Fixture f;
  Client client(f.listener.Url(), kToken);
  client.Initialize();
  constexpr int kCalls = 1000;
  // Counts the answers on the client's side; the next line counts the runs on the server's side,
  // so a call that was lost or run twice would show.
  EXPECT_EQ(shared::mcp::testing::CallAtOnce(client, f.listener.Url(), kToken, "echo", kCalls), kCalls);
  EXPECT_EQ(f.echoed.load(), kCalls);
}

// Cancelling the client's context ends its request, and the server has to pass that on to the
// context the tool was given.
TEST(McpHttp, ClientGoingAwayCancelsTheCall) {
  Fixture f;
  Client client(f.listener.Url(), kToken);
  client.Initialize();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // ctx is copied into the thread's closure; cancel still reaches the copy, since both stand for
  // the same context.
  std::thread caller([&, ctx = ctx] { (void)client.Call(ctx, "tools/call", {{"name", "wait"}}); });
  while (!f.started) std::this_thread::yield();
  cancel();
  caller.join();
  std::lock_guard lock(f.mu);
  // The server may notice the lost client after the caller has returned, so this waits for it. If
  // the cancellation never came, the test would hang here instead of failing.
  f.waited.Wait();
  EXPECT_TRUE(f.waited.Done());
}

}  // namespace
}  // namespace quorl::plugins::agents_mcp_server::backend::internal::adapter::mcphttp
