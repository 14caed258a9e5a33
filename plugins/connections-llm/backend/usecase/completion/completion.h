// Completions and chats: the reasoning level is checked against the model
// before any request, the time limit chosen, and a pair that answered is
// remembered.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "connections-llm/backend/domain/limits/limits.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::usecase::completion {

namespace messages = domain::messages;

class Completion {
 public:
  // Both lent; "completion: a gateway and limits are required" when one is missing.
  static base::Result<std::unique_ptr<Completion>> New(ports::Gateway* gateway, domain::limits::Limits* limits);

  base::Result<messages::CompleteResult> Complete(const base::Context& ctx, const messages::Call& call,
                                                  const messages::CompleteRequest& request);
  base::Result<messages::ChatFinish> Chat(const base::Context& ctx, const messages::Call& call,
                                          const messages::ChatRequest& request, const ports::FrameFunc& emit);

 private:
  Completion(ports::Gateway& gateway, domain::limits::Limits& limits) : gateway_(gateway), limits_(limits) {}
  base::Result<std::chrono::nanoseconds> Limit(const messages::Call& call, std::string_view operation) const;

  ports::Gateway& gateway_;
  domain::limits::Limits& limits_;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::completion
