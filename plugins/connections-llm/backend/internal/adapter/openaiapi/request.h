// What the gateway and its chat share: the target of a call, the opening of
// one exchange pinned to a checked address, reports, and the classification
// of transport errors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "connections-llm/backend/domain/address/address.h"
#include "connections-llm/backend/domain/messages/messages.h"
#include "connections-llm/backend/internal/adapter/openaiapi/gateway.h"
#include "connections-llm/backend/internal/adapter/openaiapi/transport.h"

namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi {

struct Target {
  domain::address::Parsed base;
  std::string key;
  bool loopback_only = false;
};

// The answer bounds of a completion or chat body, added to body.
void AddAnswerBounds(nlohmann::ordered_json& body, const messages::Call& call, int32_t max_tokens);

struct Gateway::Impl {
  base::Clock* clock = nullptr;
  std::unique_ptr<base::Resolver> own_resolver;
  base::Resolver* resolver = nullptr;
  std::unique_ptr<Pool> general;
  std::unique_ptr<Pool> loopback_only;
  FailureReporter reporter;
  size_t max_chat_answer = kMaxChatAnswer;
  std::chrono::nanoseconds max_chat_time = kMaxChatTime;

  base::Result<Target> ReadTarget(const base::Context& ctx, const messages::Call& call) const;
  // Resolves and checks the host, then starts the exchange on the pool of the
  // target's policy. Errors are transport errors (ClassifyTransportError).
  base::Result<std::unique_ptr<Exchange>> Open(const base::Context& request_ctx, const Target& target,
                                               std::string_view method, std::string_view operation,
                                               std::optional<std::string> body);
  void Report(const base::Context& ctx, std::string_view operation, std::string_view kind, int status) const;
  // One request whose JSON answer is read whole, within the limit.
  base::Result<nlohmann::json> Send(const base::Context& ctx, const messages::Call& call,
                                    std::chrono::nanoseconds limit, std::string_view method,
                                    std::string_view operation, const std::optional<nlohmann::ordered_json>& body);
  base::Result<messages::ChatFinish> Chat(const base::Context& ctx, const messages::Call& call,
                                          std::chrono::nanoseconds limit, const messages::ChatRequest& request,
                                          const usecase::ports::FrameFunc& emit);
};

// The caller's context error when it is done; a refused address stops the
// call as an invalid request; anything else lets the host try its next row.
base::Error ClassifyTransportError(const base::Context& ctx, const base::Error& err);
// "timeout" for a time limit, else "transport".
std::string_view TransportKind(const base::Error& err);

}  // namespace quorl::plugins::connections_llm::backend::internal::adapter::openaiapi
