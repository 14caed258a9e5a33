// Misuse that every MCP server of ours must survive the same way, over raw
// HTTP: messages that are no JSON-RPC 2.0 request get JSON-RPC's errors and
// leave the session usable; many calls at once on one session are all
// answered.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
