/*
 * Looks a model id up in a fixed table after trimming and lowering it, and returns a copy of the
 * matching entry's numbers and pooling.
 */
#include "connections-llm/backend/domain/embeddingmodel/embeddingmodel.h"

#include <initializer_list>

#include "base/unicode.h"

namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel {

namespace {

struct Known {
  std::initializer_list<std::string_view> names;
  int32_t width;
  int32_t max_tokens;
  std::string_view pooling;
};

// Names must be written in lower case, since Find lowers the id but not the table.
const Known kEntries[] = {
    {{"openai/text-embedding-3-small", "text-embedding-3-small"}, 1536, 8191, "cls"},
    {{"openai/text-embedding-3-large", "text-embedding-3-large"}, 3072, 8191, "cls"},
    {{"openai/text-embedding-ada-002", "text-embedding-ada-002"}, 1536, 8191, "cls"},
    {{"baai/bge-m3"}, 1024, 8192, "cls"},
    {{"qwen/qwen3-embedding-8b"}, 4096, 32768, "cls"},
};

}  // namespace

std::optional<Entry> Find(std::string_view model) {
  std::string id(base::TrimSpace(model));
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const Known& k : kEntries) {
    for (std::string_view name : k.names) {
      // The whole id has to match: "baai/bge-m3" is found, a bare "bge-m3" is not.
      if (name == id) return Entry{k.width, k.max_tokens, std::string(k.pooling)};
    }
  }
  return std::nullopt;
}

}  // namespace quorl::plugins::connections_llm::backend::domain::embeddingmodel
