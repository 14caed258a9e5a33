// Calls to a host endpoint over loopback in the Connect JSON form, as a
// plugin makes them, for the tests of the endpoint and its services.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/io.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint::testing {

struct Answer {
  int status = 0;
  std::string body;
  std::string code;  // the Connect code, "" on success
};

inline std::string Envelope(uint8_t flags, const std::string& payload) {
  std::string out(1, static_cast<char>(flags));
  const uint32_t n = static_cast<uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
  return out + payload;
}

// One call; streams in the Connect stream form (the answer's body is then
// every frame). A transport failure fails the test and answers status 0.
inline Answer Call(int port, const std::string& procedure, const std::optional<std::string>& authorization,
                   const std::string& json = "{}", bool stream = false,
                   shared::protocol::connect::Headers extra = {}) {
  auto client = shared::protocol::connect::NewCurlClient();
  shared::protocol::connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(port) + procedure;
  request.header = std::move(extra);
  request.header.Set("Content-Type", stream ? "application/connect+json" : "application/json");
  request.header.Set("Connect-Protocol-Version", "1");
  if (authorization) request.header.Set("Authorization", *authorization);
  request.body = stream ? Envelope(0, json) : json;
  auto response = client->Do(base::Context::Background(), std::move(request));
  EXPECT_TRUE(response) << response.error().Message();
  if (!response) return {};
  Answer answer;
  answer.status = (*response)->status;
  answer.body = base::ReadAll(**response, 1 << 20).value_or("");
  std::smatch m;
  if (std::regex_search(answer.body, m, std::regex("\"code\":\"([a-z_]+)\""))) answer.code = m[1];
  return answer;
}

}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint::testing
