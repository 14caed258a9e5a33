/*
 * Runs a completion or a chat in three steps: check the call's options and look up its limit, hand
 * the request to the gateway, then mark the address and model as served. A failure in the first
 * two steps returns early, so only a successful gateway call is marked.
 */
#include "connections-llm/backend/usecase/completion/completion.h"

#include "connections-llm/backend/domain/failure/failure.h"
#include "connections-llm/backend/domain/reasoning/reasoning.h"

namespace quorl::plugins::connections_llm::backend::usecase::completion {

base::Result<std::unique_ptr<Completion>> Completion::New(ports::Gateway* gateway, domain::limits::Limits* limits) {
  if (gateway == nullptr || limits == nullptr) {
    return base::Fail(base::NewError("completion: a gateway and limits are required"));
  }
  return std::unique_ptr<Completion>(new Completion(*gateway, *limits));
}

// The reasoning check comes first, so an unsupported level ends as an invalid request before the
// gateway is asked. The limit depends on the operation too, so "complete" and "chat" are looked up
// separately.
base::Result<std::chrono::nanoseconds> Completion::Limit(const messages::Call& call,
                                                         std::string_view operation) const {
  const std::string model = call.Option("model");
  if (!domain::reasoning::IsSupported(call.Type, model, call.Option("reasoning"))) {
    return base::Fail(domain::failure::NewStopError(domain::failure::Reason::kInvalidRequest));
  }
  return limits_.Get(call.Type, call.Field("baseUrl"), model, operation);
}

base::Result<messages::CompleteResult> Completion::Complete(const base::Context& ctx, const messages::Call& call,
                                                            const messages::CompleteRequest& request) {
  QUORL_ASSIGN_OR_RETURN(auto limit, Limit(call, "complete"));
  QUORL_ASSIGN_OR_RETURN(auto result, gateway_.Complete(ctx, call, limit, request));
  limits_.MarkServed(call.Field("baseUrl"), call.Option("model"));
  return result;
}

// Frames go straight from the gateway to emit and are not collected here, so an error result does
// not tell whether emit already received some.
base::Result<messages::ChatFinish> Completion::Chat(const base::Context& ctx, const messages::Call& call,
                                                    const messages::ChatRequest& request,
                                                    const ports::FrameFunc& emit) {
  QUORL_ASSIGN_OR_RETURN(auto limit, Limit(call, "chat"));
  QUORL_ASSIGN_OR_RETURN(auto finish, gateway_.Chat(ctx, call, limit, request, emit));
  limits_.MarkServed(call.Field("baseUrl"), call.Option("model"));
  return finish;
}

}  // namespace quorl::plugins::connections_llm::backend::usecase::completion
