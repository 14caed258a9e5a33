// Embeddings, and the embedding profile: known models from the table, any
// other by the width of one probe vector.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "connections-llm/backend/domain/limits/limits.h"
#include "connections-llm/backend/usecase/ports/ports.h"

namespace quorl::plugins::connections_llm::backend::usecase::embedding {

namespace messages = domain::messages;

class Embedding {
 public:
  // "embedding: a gateway and limits are required" when one is missing.
  static base::Result<std::unique_ptr<Embedding>> New(ports::Gateway* gateway, domain::limits::Limits* limits);

  base::Result<std::vector<std::vector<float>>> Embed(const base::Context& ctx, const messages::Call& call,
                                                      const std::vector<std::string>& texts);
  base::Result<messages::Profile> GetProfile(const base::Context& ctx, const messages::Call& call);

 private:
  Embedding(ports::Gateway& gateway, domain::limits::Limits& limits) : gateway_(gateway), limits_(limits) {}

  ports::Gateway& gateway_;
  domain::limits::Limits& limits_;
};

}  // namespace quorl::plugins::connections_llm::backend::usecase::embedding
