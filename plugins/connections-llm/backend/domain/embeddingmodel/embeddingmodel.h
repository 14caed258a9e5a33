// The vector width, token limit and pooling of a few well-known embedding
// models, so that their profile needs no request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel {

struct Entry {
  int32_t Width = 0;
  int32_t MaxTokens = 0;
  std::string Pooling;
};

// The id is trimmed and compared without case.
std::optional<Entry> Find(std::string_view model);

}  // namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel
