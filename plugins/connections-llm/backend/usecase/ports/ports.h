// What the use cases need of the outside: one model service reached through
// a connection call.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "connections-llm/backend/domain/messages/messages.h"

namespace quorl::plugins::connections_llm::backend::usecase::ports {

namespace messages = domain::messages;

// Receives each chat frame in order; an error stops the chat.
using FrameFunc = std::function<base::Result<void>(const messages::ChatFrame& frame)>;

// Every error is the caller's context error, a frame callback's error, or a
// connection failure (domain/failure).
class Gateway {
 public:
  virtual ~Gateway() = default;
  virtual base::Result<messages::CompleteResult> Complete(const base::Context& ctx, const messages::Call& call,
                                                          std::chrono::nanoseconds limit,
                                                          const messages::CompleteRequest& request) = 0;
  virtual base::Result<messages::ChatFinish> Chat(const base::Context& ctx, const messages::Call& call,
                                                  std::chrono::nanoseconds limit,
                                                  const messages::ChatRequest& request, const FrameFunc& emit) = 0;
  virtual base::Result<std::vector<std::vector<float>>> Embed(const base::Context& ctx, const messages::Call& call,
                                                              std::chrono::nanoseconds limit,
                                                              const std::vector<std::string>& texts) = 0;
  virtual base::Result<std::vector<messages::Option>> ListModels(const base::Context& ctx,
                                                                 const messages::Call& call,
                                                                 std::chrono::nanoseconds limit,
                                                                 const std::vector<std::string>& operations) = 0;
  virtual base::Result<std::vector<float>> Rerank(const base::Context& ctx, const messages::Call& call,
                                                  std::chrono::nanoseconds limit, const std::string& query,
                                                  const std::string& instruction,
                                                  const std::vector<std::string>& documents) = 0;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::ports

namespace quorl::plugins::connections_llm::backend::usecase::ports {

// Turns an API key into the text that stands for it in a list key: never
// the key itself, nor a plain digest that a guessed key could be checked
// against.
class KeyDigest {
 public:
  virtual ~KeyDigest() = default;
  virtual std::string Digest(std::string_view key) const = 0;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::ports
