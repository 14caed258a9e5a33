// Misuse that every MCP server of ours must survive the same way, over raw
// HTTP: messages that are no JSON-RPC 2.0 request get JSON-RPC's errors and
// leave the session usable; requests the transport refuses get its statuses;
// many calls at once on one session are all answered.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/testing/deep_json.h"
#include "shared/mcp/testing/client.h"

namespace quorl::shared::mcp::testing {

// client holds an initialized session.
inline void ExpectJsonRpcErrors(Client& client) {
  struct Case {
    std::string body;
    int code;
  };
  const std::vector<Case> cases = {
      {"{not json", -32700},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600},
      {R"({"id":1,"method":"ping"})", -32600},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601},
  };
  for (const auto& c : cases) {
    auto reply = client.Post(c.body);
    EXPECT_EQ(reply.Json()["error"]["code"], c.code) << c.body << " -> " << reply.status << " " << reply.body;
  }
  // Params nested far past what any reader takes (200 kB, far under the
  // body limit) are refused as unreadable, not followed down the stack.
  for (const bool arrays : {true, false}) {
    const std::string deep = base::testing::NestedJson(arrays, 100'000);
    for (const std::string method : {"tools/list", "tools/call", "initialize"}) {
      auto reply = client.Post(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{"a":)" + deep + "}}");
      EXPECT_EQ(reply.status, 400) << method << (arrays ? " arrays" : " objects") << reply.error;
      EXPECT_EQ(reply.Json()["error"]["code"], -32700) << method << ": " << reply.body.substr(0, 200);
    }
  }
  // Nested as deep as a reader takes, less the message around it, is served.
  const std::string within = base::testing::NestedJson(false, base::kMaxJsonDepth - 2);
  auto reply = client.Post(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"a":)" + within + "}}");
  EXPECT_EQ(reply.Json()["result"], nlohmann::json::object()) << reply.body.substr(0, 200);
  EXPECT_EQ(client.Call("ping")["result"], nlohmann::json::object());
}

// What the streamable-HTTP transport and the methods' params require, on the
// initialized session of client: the content type (415), what the client
// accepts (406), and params of the wrong shape (JSON-RPC's -32602).
inline void ExpectTransportRules(Client& client) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, std::string>> headers;
    nlohmann::json params = nlohmann::json::object();
    std::string method = "tools/list";
    int status = 200;
    int code = 0;  // the JSON-RPC error's; 0: a result
  };
  // An empty value sends no such header at all.
  const std::vector<Case> cases = {
      {"plain text", {{"Content-Type", "text/plain"}}, {}, "tools/list", 415},
      {"no content type", {{"Content-Type", ""}}, {}, "tools/list", 415},
      {"a form", {{"Content-Type", "application/x-www-form-urlencoded"}}, {}, "tools/list", 415},
      {"JSON with a charset", {{"Content-Type", "application/json; charset=utf-8"}}},
      {"JSON in capitals", {{"Content-Type", "Application/JSON"}}},
      {"accepts JSON only", {{"Accept", "application/json"}}, {}, "tools/list", 406},
      {"accepts events only", {{"Accept", "text/event-stream"}}, {}, "tools/list", 406},
      {"accepts nothing named", {{"Accept", ""}}, {}, "tools/list", 406},
      {"accepts anything", {{"Accept", "*/*"}}},
      {"accepts with weights", {{"Accept", "application/json;q=0.9, text/event-stream;q=0.5"}}},
      {"accepts in two headers", {{"Accept", "application/json"}, {"Accept", "text/event-stream"}}},
      {"cursor as a number", {}, {{"cursor", 5}}, "tools/list", 200, -32602},
      {"cursor as an object", {}, {{"cursor", nlohmann::json::object()}}, "tools/list", 200, -32602},
      {"cursor as text", {}, {{"cursor", "abc"}}},
      {"cursor null", {}, {{"cursor", nullptr}}},
      {"params as a list", {}, nlohmann::json::array(), "tools/list", 200, -32602},
      {"params as a number", {}, 3, "ping", 200, -32602},
      {"params null", {}, nullptr, "ping"},
  };
  for (const auto& c : cases) {
    protocol::connect::Headers header;
    for (const auto& [k, v] : c.headers) header.Add(k, v);
    auto reply = client.Post(client.Message(c.method, c.params).dump(), header);
    const std::string shown = reply.body.substr(0, 200) + reply.error;
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << shown;
    if (reply.status != 200) continue;
    const nlohmann::json answer = reply.Json();
    const nlohmann::json error = answer.is_object() ? answer.value("error", nlohmann::json()) : nlohmann::json();
    EXPECT_EQ(error.is_object() ? error.value("code", 0) : 0, c.code) << c.what << ": " << shown;
    EXPECT_EQ(answer.is_object() && answer.contains("result"), c.code == 0) << c.what << ": " << shown;
  }
  protocol::connect::Headers json_only;
  json_only.Set("Accept", "application/json");
  // An event stream served anyway would never end: the deadline ends it.
  auto [bounded, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(10));
  EXPECT_EQ(client.Send(bounded, "GET", "", json_only).status, 406);
  cancel();
  EXPECT_EQ(client.Call("ping")["result"], nlohmann::json::object());
}

// Calls tool n times at once on the initialized session of client, each on
// a connection of its own; gives how many were answered without an error.
inline int CallAtOnce(const Client& client, const std::string& url, const std::string& token, const std::string& tool,
                      int n) {
  std::atomic<int> ok{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      Client mine(url, token);
      mine.session = client.session;
      ++ready;
      while (!go) std::this_thread::yield();
      nlohmann::json answer = mine.CallTool(tool, {{"i", t}});
      if (answer["result"]["isError"] == false) ++ok;
    });
  }
  while (ready < n) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  return ok.load();
}

}  // namespace quorl::shared::mcp::testing
