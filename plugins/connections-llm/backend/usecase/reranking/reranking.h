// Reranking documents against a query.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "connections-llm/backend/domain/limits/limits.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::usecase::reranking {

namespace messages = domain::messages;

class Reranking {
 public:
  // "reranking: a gateway and limits are required" when one is missing.
  static base::Result<std::unique_ptr<Reranking>> New(ports::Gateway* gateway, domain::limits::Limits* limits);

  // One score per document, in the documents' order.
  base::Result<std::vector<float>> Rerank(const base::Context& ctx, const messages::Call& call,
                                          const std::string& query, const std::string& instruction,
                                          const std::vector<std::string>& documents);

 private:
  Reranking(ports::Gateway& gateway, domain::limits::Limits& limits) : gateway_(gateway), limits_(limits) {}

  ports::Gateway& gateway_;
  domain::limits::Limits& limits_;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::reranking
