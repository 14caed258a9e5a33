/*
 * Exercises a served endpoint over real loopback HTTP: a test opens one with Server::Serve, points
 * a test client at its URL and token, and compares what the client reads with what the Invoke
 * behind it saw. Fixture holds the usual setup, four tools and an Invoke that records its calls,
 * and a test may hand it an Invoke of its own. The Invoke runs on the endpoint's side while the
 * test thread goes on, so what both touch sits behind a mutex or an atomic. The cancellation tests
 * share one shape: block inside the Invoke until its context ends, wait for a started flag, then
 * end the call from outside.
 */
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "shared/mcp/testing/client.h"
#include "shared/mcp/testing/guards.h"
#include "shared/mcp/testing/misuse.h"
#include "shared/protocol/connect/http.h"

namespace quorl::plugin::sdk::mcpendpoint {
namespace {

using shared::mcp::testing::Client;
using Json = nlohmann::json;
namespace connect = shared::protocol::connect;

// Two opposite declarations: the first has oddly spaced schemas that must survive as written, the
// second an array schema that must be rewritten and an address-opening requirement that must show
// in its annotations.
std::vector<tools::ToolInfo> SampleTools() {
  return {
      {.Name = "note_read",
       .Title = "Read Note",
       .Description = "Reads a note",
       .InputSchema = R"({ "type" : "object", "properties": {"path": {"type":"string"}} })",
       .OutputSchema = R"({"type":"object"})",
       .Effect = tools::Effect::kReadOnly},
      {.Name = "link_open", .InputSchema = R"({"type":"array","items":{}})", .Effect = tools::Effect::kReadWrite,
       .Requires = {"link:open"}},
  };
}

// Members end in reverse order, so served goes first and closes the endpoint while mu and calls,
// which the default Invoke reaches through this, still exist.
struct Fixture {
  std::mutex mu;
  std::vector<std::string> calls;  // name and arguments
  std::unique_ptr<ServedTools> served;

  explicit Fixture(Invoke invoke = {}) {
    if (!invoke) {
      invoke = [this](const base::Context&, std::string_view name,
                      std::string_view arguments) -> base::Result<tools::CallResponse> {
        {
          std::lock_guard lock(mu);
          calls.push_back(std::string(name) + " " + std::string(arguments));
        }
        // One tool name for each way a call can end: a failed Invoke, the two error codes, and
        // below them a plain result for other names.
        if (name == "link_open") return base::Fail(base::NewError("the host is gone"));
        if (name == "gone") return tools::CallResponse{.Error = tools::ErrorCode::kUnknownTool};
        if (name == "bad") return tools::CallResponse{.Error = tools::ErrorCode::kBadArguments};
        return tools::CallResponse{.Result = tools::CallResult{.Structured = R"({"n":1})"}};
      };
    }
    auto tools = SampleTools();
    // Declared with no schema at all, so they are listed with the bare object schema; with the two
    // samples they make four tools.
    tools.push_back({.Name = "gone"});
    tools.push_back({.Name = "bad"});
    // The Server is a temporary: the endpoint it returns keeps its own token and MCP server and
    // needs nothing from it afterwards.
    auto made = Server().Serve(base::Context::Background(), tools, std::move(invoke));
    EXPECT_TRUE(made) << made.error().Message();
    served = std::move(*made);
  }
  Client NewClient() { return Client(served->GetURL(), served->GetToken()); }
};

TEST(Endpoint, AddressAndFreshTokens) {
  Fixture a, b;
  EXPECT_TRUE(std::regex_match(a.served->GetURL(), std::regex(R"(http://127\.0\.0\.1:[0-9]+/mcp)")))
      << a.served->GetURL();
  // 32 random bytes written as two hexadecimal digits each give the 64.
  EXPECT_TRUE(std::regex_match(a.served->GetToken(), std::regex("^[0-9a-f]{64}$")));
  EXPECT_NE(a.served->GetToken(), b.served->GetToken());
  // The address may be shown or logged by whoever holds it, so the token must travel apart from
  // it.
  EXPECT_EQ(a.served->GetURL().find(a.served->GetToken()), std::string::npos);
}

TEST(Endpoint, ListsToolsWithSchemasAsGiven) {
  Fixture f;
  Client client = f.NewClient();
  Json init = client.Initialize("2025-06-18");
  ASSERT_FALSE(client.session.empty()) << init.dump();
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-06-18");
  EXPECT_EQ(init["result"]["serverInfo"]["name"], "quorl");
  // Serve sets just a name and a version in its server options, so no instructions are sent.
  EXPECT_FALSE(init["result"].contains("instructions"));

  // Posted raw, because a parsed answer would lose the spacing that the next check looks for.
  auto raw = client.Post(client.Message("tools/list", Json::object()).dump());
  ASSERT_EQ(raw.status, 200) << raw.body;
  // Byte for byte: the schema's own spacing survives.
  EXPECT_NE(raw.body.find(R"("inputSchema":{ "type" : "object", "properties": {"path": {"type":"string"}} })"),
            std::string::npos)
      << raw.body;
  Json tools = raw.Json()["result"]["tools"];
  ASSERT_EQ(tools.size(), 4u);
  EXPECT_EQ(tools[0]["name"], "note_read");
  EXPECT_EQ(tools[0]["annotations"], Json::parse(R"({"readOnlyHint":true,"idempotentHint":true,
      "destructiveHint":false,"openWorldHint":false})"));
  // The array type is replaced by "object", and the rewrite puts "items" before "type".
  EXPECT_EQ(tools[1]["inputSchema"], Json::parse(R"({"items":{},"type":"object"})"));
  // The read-only and idempotent hints are absent here, not false, while the first tool spells out
  // false for the destructive and open-world ones.
  EXPECT_EQ(tools[1]["annotations"], Json::parse(R"({"destructiveHint":true,"openWorldHint":true})"));
  EXPECT_FALSE(tools[1].contains("outputSchema"));
}

TEST(Endpoint, CallsBecomeResultsNeverRequestFailures) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  struct Case {
    std::string tool;
    Json want;
  };
  // A structured answer without text of its own is repeated as text. The three failures carry a
  // text and isError, with no structuredContent.
  const std::vector<Case> cases = {
      {"note_read", Json::parse(R"({"content":[{"type":"text","text":"{\"n\":1}"}],
          "structuredContent":{"n":1},"isError":false})")},
      {"link_open", Json::parse(R"({"content":[{"type":"text","text":"the host is gone"}],"isError":true})")},
      {"gone", Json::parse(R"({"content":[{"type":"text","text":"unknown tool: gone"}],"isError":true})")},
      {"bad", Json::parse(R"({"content":[{"type":"text","text":"the arguments are not a JSON object"}],
          "isError":true})")},
  };
  for (const auto& c : cases) {
    Json answer = client.CallTool(c.tool, {{"path", "a.md"}});
    EXPECT_EQ(answer["result"], c.want) << c.tool << ": " << answer.dump();
  }
  // The session stays usable after failing calls.
  EXPECT_EQ(client.Call("ping")["result"], Json::object());
  std::lock_guard lock(f.mu);
  // The cases run one after another, so the first record belongs to note_read; the arguments reach
  // the Invoke as JSON text.
  EXPECT_EQ(f.calls.front(), R"(note_read {"path":"a.md"})");
}

TEST(Endpoint, RefusesBadMessagesWithJsonRpcErrors) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  shared::mcp::testing::ExpectJsonRpcErrors(client);
}

TEST(Endpoint, KeepsTheTransportRules) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  shared::mcp::testing::ExpectTransportRules(client);
}

// The guards in front of MCP: origin first, then the token, then Host; the
// body limit only after them.
TEST(Endpoint, Guards) {
  Fixture f;
  const std::string token = f.served->GetToken();
  const std::string port = f.served->GetURL().substr(17, f.served->GetURL().size() - 17 - 4);
  shared::mcp::testing::ExpectGuards(f.served->GetURL(), shared::mcp::testing::GuardCases(token, port));
  shared::mcp::testing::ExpectBodyLimitAfterTheChecks(static_cast<uint16_t>(std::stoi(port)), "/mcp", token);
}

TEST(Endpoint, HostCallsCarryTheTask) {
  // Declared ahead of the endpoint below and so destroyed after it, as InvokeHost keeps only a
  // reference to the client.
  class Host final : public tools::Client {
   public:
    base::Result<tools::CallResponse> InvokeTool(const base::Context&, const tools::Call& call) override {
      seen = call;
      return tools::CallResponse{.Result = tools::CallResult{.Text = "done"}};
    }
    base::Result<tools::Listing> ListTools(const base::Context&) override { return tools::Listing{}; }
    tools::Call seen;
  } host;
  auto made = Server().Serve(base::Context::Background(), SampleTools(),
                             InvokeHost(host, {.Context = {{"task", "t1"}}, .VaultID = "v1", .ConnectionID = "c1"}));
  ASSERT_TRUE(made);
  Client client((*made)->GetURL(), (*made)->GetToken());
  client.Initialize();
  EXPECT_EQ(client.CallTool("note_read", {{"path", "a.md"}})["result"]["content"][0]["text"], "done");
  // Name and arguments come from the MCP call; context, vault and connection come from the
  // TaskCall fixed when the endpoint was opened.
  EXPECT_EQ(host.seen.Name, "note_read");
  EXPECT_EQ(host.seen.Arguments, R"({"path":"a.md"})");
  EXPECT_EQ(host.seen.Context, (std::map<std::string, std::string>{{"task", "t1"}}));
  EXPECT_EQ(host.seen.VaultID, "v1");
  EXPECT_EQ(host.seen.ConnectionID, "c1");
}

TEST(Endpoint, AcceptsTokenTrimsTheValueOnly) {
  const std::string token(64, 'f');
  struct Case {
    std::string value;
    bool want;
  };
  // Space around the whole value is trimmed, but the prefix is case-sensitive and ends after one
  // space: with two, the second counts as part of the token and the comparison fails.
  const std::vector<Case> cases = {
      {"Bearer " + token, true},          {" \tBearer " + token + "  ", true}, {"bearer " + token, false},
      {"Bearer  " + token, false},        {token, false},                      {"Bearer " + token.substr(1), false},
      {"Bearer " + token + "f", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AcceptsToken(c.value, token), c.want) << c.value;
  // An empty token is refused before any comparison, so it can't match an empty credential.
  EXPECT_FALSE(AcceptsToken("Bearer ", ""));
}

TEST(Endpoint, RefusesOversizedBodies) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":")";
  // Fills up to one byte past 4 MiB, keeping 3 for the closing characters: the opening is 55
  // bytes, so 4194305 - 55 - 3 = 4194247 letters are added.
  body += std::string((4u << 20) + 1 - body.size() - 3, 'a');
  body += "\"}}";
  ASSERT_EQ(body.size(), (4u << 20) + 1);
  auto reply = client.Post(body);
  EXPECT_EQ(reply.status, 413) << reply.body;
}

TEST(Endpoint, UnknownSessionIs404AndDeleteEndsOne) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  auto ended = client.Send(base::Context::Background(), "DELETE", "");
  EXPECT_EQ(ended.status, 200);
  // After the DELETE the same client gets 404, not a session opened anew on its behalf.
  auto reply = client.Post(client.Message("ping", Json::object()).dump());
  EXPECT_EQ(reply.status, 404) << reply.body;
}

TEST(Endpoint, ManyCallsAtOnceAllAnswered) {
  Fixture f;
  Client client = f.NewClient();
  client.Initialize();
  constexpr int kCalls = 1000;
  EXPECT_EQ(shared::mcp::testing::CallAtOnce(client, f.served->GetURL(), f.served->GetToken(), "note_read", kCalls),
            kCalls);
  std::lock_guard lock(f.mu);
  // Counting on the Invoke's side too shows that no call was run twice or answered without being
  // run.
  EXPECT_EQ(f.calls.size(), static_cast<size_t>(kCalls));
}

TEST(Endpoint, ClientGoingAwayCancelsTheCall) {
  // These locals stand before the fixture so that they outlive the endpoint, whose Invoke refers
  // to them.
  std::atomic<bool> started{false};
  base::Context seen = base::Context::Background();
  std::mutex mu;
  Fixture f([&](const base::Context& ctx, std::string_view, std::string_view) -> base::Result<tools::CallResponse> {
    {
      std::lock_guard lock(mu);
      seen = ctx;
    }
    // Set after the context is stored, so the test can't cancel before there is a call to watch.
    started = true;
    ctx.Wait();
    return base::Fail(ctx.Err());
  });
  Client client = f.NewClient();
  client.Initialize();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread caller([&, ctx = ctx] { (void)client.Call(ctx, "tools/call", {{"name", "note_read"}}); });
  while (!started) std::this_thread::yield();
  cancel();
  caller.join();
  std::lock_guard lock(mu);
  // Returns once the server has noticed the lost client and ended the call's context; were it not
  // to, the test would hang here. The Invoke gave up mu before it began to wait, so holding it now
  // blocks nobody.
  seen.Wait();
  EXPECT_TRUE(seen.Done());
}

TEST(Endpoint, CancelledNotificationCancelsTheCall) {
  std::atomic<bool> started{false};
  Fixture f([&](const base::Context& ctx, std::string_view, std::string_view) -> base::Result<tools::CallResponse> {
    started = true;
    ctx.Wait();
    return base::Fail(ctx.Err());
  });
  Client client = f.NewClient();
  client.Initialize();
  Json answer;
  int64_t id = 0;
  Json message = client.Message("tools/call", {{"name", "note_read"}});
  // Read before the message is sent, since the notification must name the request while that is
  // still unanswered.
  id = message["id"].get<int64_t>();
  std::thread caller([&] { answer = client.Post(message.dump()).Json(); });
  while (!started) std::this_thread::yield();
  auto note = client.Post(
      Json{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}}.dump());
  EXPECT_EQ(note.status, 202);
  // The other thread writes answer, so it may be read only after the join.
  caller.join();
  // The Invoke returns the context's error, which Serve's handler turns into an error result, so
  // even a cancelled request is answered.
  EXPECT_EQ(answer["result"]["isError"], true) << answer.dump();
}

TEST(Endpoint, CloseActsOnceAndFreesThePort) {
  Fixture f;
  ASSERT_TRUE(f.served->Close(base::Context::Background()));
  // The second call finds the once-flag used, closes nothing and returns success as well.
  ASSERT_TRUE(f.served->Close(base::Context::Background()));
  Client client = f.NewClient();
  auto reply = client.Post(client.Message("ping", Json::object()).dump());
  // 0 is no HTTP status: nothing answered at the old address, which the endpoint still reports
  // after its end.
  EXPECT_EQ(reply.status, 0);
}

TEST(Endpoint, CloseEndsARunningCall) {
  std::atomic<bool> started{false};
  Fixture f([&](const base::Context& ctx, std::string_view, std::string_view) -> base::Result<tools::CallResponse> {
    started = true;
    ctx.Wait();
    return base::Fail(ctx.Err());
  });
  Client client = f.NewClient();
  client.Initialize();
  std::thread caller([&] { (void)client.CallTool("note_read", Json::object()); });
  while (!started) std::this_thread::yield();
  // Close has to cancel the context the Invoke waits on; otherwise the Invoke would stay blocked
  // in its wait.
  EXPECT_TRUE(f.served->Close(base::Context::Background()));
  caller.join();
}

}  // namespace
}  // namespace quorl::plugin::sdk::mcpendpoint
