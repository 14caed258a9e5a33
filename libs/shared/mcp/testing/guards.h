// The requests both of our MCP servers must refuse, or serve, before MCP
// itself is reached: origin, token and Host checks, as one table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shared/mcp/testing/client.h"
#include "shared/protocol/connect/testing/raw_connection.h"

namespace quorl::shared::mcp::testing {

struct GuardCase {
  std::string what;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 200;
  std::string body;  // checked unless status is 200
};

// token: the one in force; port: the listener's. (Blanks around the whole
// header value never reach a server: HTTP drops them while parsing.)
inline std::vector<GuardCase> GuardCases(const std::string& token, const std::string& port) {
  const std::string good = "Bearer " + token;
  return {
      {"no token", {}, 401, "unauthorized"},
      {"wrong token", {{"Authorization", "Bearer " + std::string(token.size(), 'a')}}, 401, "unauthorized"},
      {"prefix of the token", {{"Authorization", "Bearer " + token.substr(0, token.size() / 2)}}, 401, "unauthorized"},
      {"token and more", {{"Authorization", good + "0"}}, 401, "unauthorized"},
      {"lower-case scheme", {{"Authorization", "bearer " + token}}, 401, "unauthorized"},
      {"two blanks", {{"Authorization", "Bearer  " + token}}, 401, "unauthorized"},
      {"token alone", {{"Authorization", token}}, 401, "unauthorized"},
      {"foreign origin before the token", {{"Origin", "http://evil.example"}}, 403, "forbidden"},
      {"foreign origin with the token", {{"Origin", "http://evil.example"}, {"Authorization", good}}, 403,
       "forbidden"},
      {"null origin", {{"Origin", "null"}, {"Authorization", good}}, 403, "forbidden"},
      {"file origin", {{"Origin", "file://localhost"}, {"Authorization", good}}, 403, "forbidden"},
      {"look-alike origin", {{"Origin", "http://localhost.evil.example"}, {"Authorization", good}}, 403, "forbidden"},
      {"two origins", {{"Origin", "http://localhost"}, {"Origin", "http://localhost"}, {"Authorization", good}}, 403,
       "forbidden"},
      {"foreign host", {{"Host", "attacker.example:" + port}, {"Authorization", good}}, 403,
       "Forbidden: invalid Host header \"attacker.example:" + port + "\""},
      {"loopback origin", {{"Origin", "https://127.3.4.5:9"}, {"Authorization", good}}, 200, ""},
      {"localhost origin", {{"Origin", "http://localhost:5173"}, {"Authorization", good}}, 200, ""},
      {"ipv6 origin", {{"Origin", "http://[::1]:80"}, {"Authorization", good}}, 200, ""},
      {"localhost host", {{"Host", "localhost:" + port}, {"Authorization", good}}, 200, ""},
  };
}

// Sends an initialize request per case to url and checks the answer.
inline void ExpectGuards(const std::string& url, const std::vector<GuardCase>& cases) {
  for (const auto& c : cases) {
    Client client(url, "");
    protocol::connect::Headers header;
    for (const auto& [k, v] : c.headers) header.Add(k, v);
    auto reply = client.Post(client.Message("initialize", {{"protocolVersion", "2025-11-25"}}).dump(), header);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body << reply.error;
    if (c.status != 200) {
      EXPECT_EQ(reply.body, c.body) << c.what;
    }
    if (c.status == 401) {
      EXPECT_EQ(reply.header.GetOr("WWW-Authenticate"), "Bearer realm=\"quorl\"") << c.what;
    }
  }
}

// A body declared past the 4 MiB limit meets the origin and token checks
// first, on any path, and the limit only once they pass. The requests ask
// for "100-continue", as curl does for large bodies, so no body follows.
inline void ExpectBodyLimitAfterTheChecks(uint16_t port, const std::string& path, const std::string& token) {
  struct Case {
    std::string what;
    std::string path;
    std::string headers;
    int status;
  };
  const std::string good = "Authorization: Bearer " + token + "\r\n";
  const std::vector<Case> cases = {
      {"no token", path, "", 401},
      {"no token on an unknown path", "/elsewhere", "", 401},
      {"foreign origin", path, "Origin: http://evil.example\r\n" + good, 403},
      {"the token", path, good, 413},
  };
  for (const auto& c : cases) {
    protocol::connect::testing::RawConnection conn(port);
    ASSERT_TRUE(conn.connected()) << c.what;
    ASSERT_TRUE(conn.Send("POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\n" +
                          c.headers + "Content-Length: " + std::to_string((4u << 20) + 1) +
                          "\r\nExpect: 100-continue\r\n\r\n"))
        << c.what;
    std::string got;
    while (got.find("\r\n") == std::string::npos && conn.ReadSome(&got)) {
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 " + std::to_string(c.status) + " ")) << c.what << ": " << got;
  }
}

}  // namespace quorl::shared::mcp::testing
