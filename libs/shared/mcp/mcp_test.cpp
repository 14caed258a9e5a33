/*
 * Checks the MCP server mostly as a client sees it: a loopback HTTP server wraps a
 * StreamableHandler, and the test client drives it and reads status codes, headers and JSON
 * answers. The hook, tool result and loopback name tests skip HTTP and call the code directly. A
 * client has to initialize before it sends pings or tool calls, because the session id it gets
 * then is what those requests carry. Tools are added on the Server object itself while the handler
 * serves it, so the tests also cover changes that reach sessions already open.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/testing/fake_clock.h"
#include "shared/mcp/handler.h"
#include "shared/mcp/server.h"
#include "shared/mcp/testing/client.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::shared::mcp {
namespace {

using Json = nlohmann::json;
using testing::Client;

// The member order matters: handler keeps a reference to mcp, and http serves handler. Members are
// destroyed in reverse, so the Server goes last.
struct Served {
  Server mcp{{.implementation = {.name = "n", .version = "1"}, .instructions = "Be kind."}};
  std::shared_ptr<StreamableHandler> handler = std::make_shared<StreamableHandler>(mcp, HandlerOptions{});
  std::unique_ptr<protocol::connect::LoopbackServer> http;
  Served() {
    auto started = protocol::connect::LoopbackServer::Start(handler);
    EXPECT_TRUE(started);
    http = std::move(*started);
  }
  // A destructor body runs before the members are destroyed, so the listener closes while handler
  // and mcp still exist.
  ~Served() { http->Close(); }
  Client NewClient() { return Client(http->BaseUrl() + "/mcp", ""); }
};

// Hands back the raw argument text as the single text item, which lets a test read exactly what
// CallTool passed to the handler.
ToolHandler Echo() {
  return [](const base::Context&, std::string_view arguments) -> base::Result<ToolResult> {
    return ToolResult{.texts = {std::string(arguments)}};
  };
}

TEST(Server, NegotiatesTheProtocolVersion) {
  Served s;
  struct Case {
    std::string asked, want;
  };
  // The first three versions are served and come back unchanged. "2024-11-05" and the empty string
  // are not in the list, so the answer falls back to the newest, 2025-11-25.
  const std::vector<Case> cases = {
      {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
      {"2024-11-05", "2025-11-25"}, {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    Client client = s.NewClient();
    Json init = client.Initialize(c.asked);
    EXPECT_EQ(init["result"]["protocolVersion"], c.want) << c.asked;
    EXPECT_EQ(init["result"]["instructions"], "Be kind.");
    EXPECT_EQ(init["result"]["capabilities"]["tools"]["listChanged"], true);
  }
  Client client = s.NewClient();
  client.Initialize();
  protocol::connect::Headers header;
  // The version header is also checked after initialize: an unknown version gets 400 even though
  // the session is valid, while a supported one passes.
  header.Set("MCP-Protocol-Version", "1999-01-01");
  EXPECT_EQ(client.Post(client.Message("ping", Json::object()).dump(), header).status, 400);
  header.Set("MCP-Protocol-Version", "2025-06-18");
  EXPECT_EQ(client.Post(client.Message("ping", Json::object()).dump(), header).status, 200);
}

TEST(Server, DiscoverNeedsNoSession) {
  Served s;
  Client client = s.NewClient();
  // No Initialize comes first, so this call carries no session id. The answer is the initialize
  // result with supportedVersions added, hence serverInfo in it.
  Json answer = client.Call("server/discover");
  EXPECT_EQ(answer["result"]["supportedVersions"], Json::parse(R"(["2025-03-26","2025-06-18","2025-11-25"])"));
  EXPECT_EQ(answer["result"]["serverInfo"]["name"], "n");
}

TEST(Server, SessionRules) {
  Served s;
  Client client = s.NewClient();
  EXPECT_EQ(client.Post(client.Message("ping", Json::object()).dump()).status, 400);  // no session yet
  // A missing session id gives 400, but an id that no session has gives 404, the status that tells
  // an MCP client to initialize anew.
  client.session = "feed";
  EXPECT_EQ(client.Post(client.Message("ping", Json::object()).dump()).status, 404);
  // A refused initialize opens no session.
  auto refused = client.Post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})");
  // The params are an array, so Dispatch refuses them with kInvalidParams. The missing header and
  // the count of 0 show that no session is left behind.
  EXPECT_EQ(refused.Json()["error"]["code"], kInvalidParams) << refused.body;
  EXPECT_FALSE(refused.header.Has("Mcp-Session-Id"));
  EXPECT_EQ(s.handler->SessionCount(), 0u);
  client.Initialize();
  // A notification of an unknown method and a message that carries only a result are both accepted
  // with 202, since neither is a request waiting for an answer.
  EXPECT_EQ(client.Post(R"({"jsonrpc":"2.0","method":"notifications/whatever"})").status, 202);
  EXPECT_EQ(client.Post(R"({"jsonrpc":"2.0","id":7,"result":{}})").status, 202);
  EXPECT_EQ(client.Send(base::Context::Background(), "PUT", "").status, 405);
  EXPECT_EQ(s.handler->SessionCount(), 1u);
  EXPECT_EQ(client.Send(base::Context::Background(), "DELETE", "").status, 200);
  EXPECT_EQ(s.handler->SessionCount(), 0u);
}

TEST(Server, SessionsAreCappedOldestFirst) {
  Server mcp({.implementation = {.name = "n", .version = "1"}});
  base::testing::FakeClock clock;
  auto handler = std::make_shared<StreamableHandler>(mcp, HandlerOptions{.max_sessions = 2, .clock = &clock});
  auto http = protocol::connect::LoopbackServer::Start(handler);
  ASSERT_TRUE(http);
  std::deque<Client> clients;  // a client cannot move
  // With the clock starting at 0 s, client 0 opens at 0 s and client 1 at 1 s, and client 0 pings
  // at 2 s. When client 2 needs room, client 1 is the one unused longest, so it is dropped
  // although client 0 is older.
  for (int i = 0; i < 3; ++i) {
    clients.emplace_back((*http)->BaseUrl() + "/mcp", "");
    clients.back().Initialize();
    // The fake clock moves only here; without the step every use would carry the same time and the
    // order of last use could not be told apart.
    clock.Advance(std::chrono::seconds(1));
    if (i == 1) {
      EXPECT_EQ(clients[0].Call("ping")["result"], Json::object());  // the first is used again
    }
  }
  EXPECT_EQ(handler->SessionCount(), 2u);
  EXPECT_EQ(clients[0].Call("ping")["result"], Json::object());
  EXPECT_EQ(clients[1].Post(clients[1].Message("ping", Json::object()).dump()).status, 404);
  EXPECT_EQ(clients[2].Call("ping")["result"], Json::object());
  (*http)->Close();
}

TEST(Server, ToolsAreAddedReplacedAndRemovedWhileServing) {
  Served s;
  ASSERT_TRUE(s.mcp.AddTool({.name = "a", .input_schema = R"({"type":"object"})"}, Echo()));
  ASSERT_TRUE(s.mcp.AddTool({.name = "b", .input_schema = R"({"type":"object"})"}, Echo()));
  // An empty array is valid JSON but no object, so the schema is refused. In the next call the
  // schema "{}" is fine and the empty name is what fails.
  EXPECT_FALSE(s.mcp.AddTool({.name = "c", .input_schema = "[]"}, Echo()));
  EXPECT_FALSE(s.mcp.AddTool({.name = "", .input_schema = "{}"}, Echo()));
  Client client = s.NewClient();
  client.Initialize();
  auto names = [&] {
    std::vector<std::string> out;
    const Json listed = client.Call("tools/list");
    for (const auto& t : listed["result"]["tools"]) out.push_back(t["name"]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  // Adding a name again replaces the tool in its place, so "a" stays first and only its
  // description changes.
  ASSERT_TRUE(s.mcp.AddTool({.name = "a", .description = "new", .input_schema = R"({"type":"object"})"}, Echo()));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(client.Call("tools/list")["result"]["tools"][0]["description"], "new");
  const std::vector<std::string> gone = {"a"};
  s.mcp.RemoveTools(gone);
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  // An unknown tool name comes back as a normal result with isError set, while a call that has no
  // name at all is a JSON-RPC error.
  EXPECT_EQ(client.CallTool("a", Json::object())["result"],
            Json::parse(R"({"content":[{"type":"text","text":"unknown tool: a"}],"isError":true})"));
  EXPECT_EQ(client.Call("tools/call", {{"arguments", Json::object()}})["error"]["code"], kInvalidParams);
  EXPECT_EQ(client.CallTool("b", {{"k", 1}})["result"]["content"][0]["text"], R"({"k":1})");
}

TEST(Server, EventStreamAnnouncesListChanges) {
  Served s;
  Client client = s.NewClient();
  client.Initialize();
  // The GET is built by hand so that the response can stay open while the test changes the tool
  // list.
  protocol::connect::HttpClientRequest request;
  request.method = "GET";
  request.url = s.http->BaseUrl() + "/mcp";
  request.header.Set("Mcp-Session-Id", client.session);
  request.header.Set("Accept", "text/event-stream");
  auto http = protocol::connect::NewCurlClient();
  auto response = http->Do(base::Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Message();
  EXPECT_EQ((*response)->status, 200);
  EXPECT_EQ((*response)->header.GetOr("Content-Type"), "text/event-stream");
  // Added only once the stream has answered, so that the change happens while a listener is there
  // to hear it.
  ASSERT_TRUE(s.mcp.AddTool({.name = "a", .input_schema = R"({"type":"object"})"}, Echo()));
  std::string seen;
  char buffer[512];
  // One read may return only part of an event, so the loop collects bytes until the blank line
  // that ends it. The assertion inside stops the test if the stream ends or fails first.
  while (seen.find("\n\n") == std::string::npos) {
    auto n = (*response)->Read(buffer, sizeof buffer);
    ASSERT_TRUE(n && *n > 0);
    seen.append(buffer, *n);
  }
  EXPECT_EQ(seen, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n\n");
  (*response)->Close();
}

TEST(Server, HooksWrapEveryRequestInOrder) {
  Server mcp({.implementation = {.name = "n", .version = "1"}});
  std::vector<std::string> seen;
  for (std::string tag : {"outer", "inner"}) {
    // The tag is captured by value because the loop variable is gone by the time the hook runs;
    // seen outlives the calls and is shared by reference.
    mcp.AddHook([&seen, tag](const base::Context& ctx, const Request& r, const Server::Next& next) -> Outcome {
      seen.push_back(tag + " " + r.method);
      return next(ctx, r);
    });
  }
  // Added last, so it is the innermost hook. It answers ping without calling next, yet both outer
  // hooks have already recorded the request.
  mcp.AddHook([](const base::Context& ctx, const Request& r, const Server::Next& next) -> Outcome {
    if (r.method == "ping") return std::string(R"({"hooked":true})");
    return next(ctx, r);
  });
  EXPECT_EQ(mcp.Handle(base::Context::Background(), {.method = "ping"}).value(), R"({"hooked":true})");
  EXPECT_EQ(mcp.Handle(base::Context::Background(), {.method = "nope"}).error().code, kMethodNotFound);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer ping", "inner ping", "outer nope", "inner nope"}));
}

TEST(WriteToolResult, DropsStructuredContentThatIsNoObject) {
  // "[1]" is valid JSON but no object, so it is left out and the text stays. The second case shows
  // that content is written as an empty array when there are no texts.
  EXPECT_EQ(WriteToolResult({.texts = {"a"}, .structured = "[1]"}),
            R"({"content":[{"type":"text","text":"a"}],"isError":false})");
  EXPECT_EQ(WriteToolResult({.structured = R"({"n":1})", .is_error = true}),
            R"({"content":[],"structuredContent":{"n":1},"isError":true})");
}

TEST(Access, LoopbackHostsAndOrigins) {
  for (std::string host : {"127.0.0.1:80", "localhost", "localhost:1", "[::1]:9", "127.9.9.9", "::1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  // A name that merely begins with "localhost" does not count, and after the closing bracket only
  // a port may follow, so "[::1]x" fails.
  for (std::string host : {"", "example.com", "localhost.example:80", "10.0.0.1", "[::2]:1", "[::1]x"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
  for (std::string origin : {"http://localhost", "https://127.0.0.2:8443", "http://[::1]"}) {
    EXPECT_TRUE(IsLoopbackOrigin(origin)) << origin;
  }
  // "null" is what browsers send for an origin they do not disclose. The last name starts with a
  // loopback address but is an ordinary host name.
  for (std::string origin : {"null", "ftp://localhost", "http://evil.example", "http://127.0.0.1.evil", ""}) {
    EXPECT_FALSE(IsLoopbackOrigin(origin)) << origin;
  }
}

}  // namespace
}  // namespace quorl::shared::mcp
