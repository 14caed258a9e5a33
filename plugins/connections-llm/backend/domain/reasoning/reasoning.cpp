/*
 * Decides by connection type first and by model name second: the OpenAI type has levels just for
 * model names with a listed prefix, OpenRouter for any name, and other types have none.
 * IsSupported asks GetLevels, so the offered list and the check cannot disagree.
 */
#include "connections-llm/backend/domain/reasoning/reasoning.h"

#include "base/unicode.h"
#include "connections-llm/backend/domain/servicetype/servicetype.h"

namespace quorl::plugins::connections_llm::backend::domain::reasoning {

namespace {

std::vector<Level> ListLevels() { return {{"low", "Low"}, {"medium", "Medium"}, {"high", "High"}}; }

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::vector<Level> GetLevels(std::string_view type, std::string_view model) {
  if (type == servicetype::kOpenAI) {
    const std::string id = Lower(base::TrimSpace(model));
    // A prefix match on the trimmed, lowered name: "  GPT-5-mini " becomes "gpt-5-mini" and
    // matches "gpt-5", while "gpt-4o" matches none.
    for (std::string_view family : {"o1", "o3", "o4", "gpt-5"}) {
      if (id.starts_with(family)) return ListLevels();
    }
    return {};
  }
  if (type == servicetype::kOpenRouter) return ListLevels();
  return {};
}

bool IsSupported(std::string_view type, std::string_view model, std::string_view level) {
  if (level.empty()) return true;
  for (const Level& l : GetLevels(type, model)) {
    if (l.Value == level) return true;
  }
  return false;
}

}  // namespace quorl::plugins::connections_llm::backend::domain::reasoning
