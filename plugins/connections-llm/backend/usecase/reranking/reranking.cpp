/*
 * Sends a rerank request through the gateway under the limits found for the call's type, base URL
 * and model, and tells the limits once the gateway has answered. The object holds references only,
 * so the gateway and limits handed to New must outlive it.
 */
#include "connections-llm/backend/usecase/reranking/reranking.h"

namespace quorl::plugins::connections_llm::backend::usecase::reranking {

base::Result<std::unique_ptr<Reranking>> Reranking::New(ports::Gateway* gateway, domain::limits::Limits* limits) {
  if (gateway == nullptr || limits == nullptr) {
    return base::Fail(base::NewError("reranking: a gateway and limits are required"));
  }
  return std::unique_ptr<Reranking>(new Reranking(*gateway, *limits));
}

base::Result<std::vector<float>> Reranking::Rerank(const base::Context& ctx, const messages::Call& call,
                                                   const std::string& query, const std::string& instruction,
                                                   const std::vector<std::string>& documents) {
  if (documents.empty()) {
    // An empty list does not reach the gateway or the limits, yet a context that is already done
    // still fails rather than giving an empty success.
    if (ctx.Done()) return base::Fail(ctx.Err());
    return std::vector<float>{};
  }
  const std::string base_url = call.Field("baseUrl");
  const std::string model = call.Option("model");
  QUORL_ASSIGN_OR_RETURN(auto scores, gateway_.Rerank(ctx, call, limits_.Get(call.Type, base_url, model, "rerank"),
                                                      query, instruction, documents));
  limits_.MarkServed(base_url, model);
  return scores;
}

}  // namespace quorl::plugins::connections_llm::backend::usecase::reranking
