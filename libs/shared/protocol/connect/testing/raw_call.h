// One HTTP request straight to a handler through the in-memory transport, for
// tests that look at the status, headers and bytes a request gets back.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/io.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/memory_transport.h"

namespace quorl::shared::protocol::connect::testing {

struct RawResponse {
  int status = 0;
  Headers header;
  std::string body;
};

// A transport failure fails the calling test and answers status 0. An empty
// content type sends no Content-Type header.
inline RawResponse SendRaw(const std::shared_ptr<HttpHandler>& handler, std::string method, std::string path,
                           std::string content_type, std::string body, Headers header = {}) {
  auto client = NewInMemoryClient(handler);
  HttpClientRequest request;
  request.method = std::move(method);
  request.url = "http://memory" + path;
  request.header = std::move(header);
  if (!content_type.empty()) request.header.Set("Content-Type", std::move(content_type));
  request.body = std::move(body);
  auto response = client->Do(base::Context::Background(), std::move(request));
  EXPECT_TRUE(response) << response.error().Message();
  if (!response) return {};
  RawResponse out;
  out.status = (*response)->status;
  out.header = (*response)->header;
  out.body = base::ReadAll(**response, 1 << 20).value_or("");
  return out;
}

}  // namespace quorl::shared::protocol::connect::testing
