// The connection types this plugin answers.
#pragma once

#include <string_view>

namespace quorl::plugins::connections_llm::backend::domain::servicetype {

// Names the connection types as exact, case-sensitive strings; IsKnown accepts these three and
// nothing else, so "OpenAI" or an empty type is unknown.
inline constexpr std::string_view kOpenAI = "openai";
inline constexpr std::string_view kOpenRouter = "openrouter";
inline constexpr std::string_view kCompatible = "openai-compatible";

inline bool IsKnown(std::string_view type) { return type == kOpenAI || type == kOpenRouter || type == kCompatible; }

}  // namespace quorl::plugins::connections_llm::backend::domain::servicetype
