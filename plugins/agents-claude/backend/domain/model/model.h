// The models Claude Code offers, as it answers the control request
// "initialize".
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/result.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/reasoning/reasoning.h"

namespace quorl::plugins::agents_claude::backend::model {

struct Model {
  std::string Value;        // "value": passed to the program
  std::string DisplayName;  // "displayName"
  bool SupportsEffort = false;            // "supportsEffort"
  std::vector<std::string> EffortLevels;  // "supportedEffortLevels"
  friend bool operator==(const Model&, const Model&) = default;
  // The model's levels, least effort first; none without effort support.
  std::vector<plugin::agents::reasoning::Level> GetLevels() const;
};

void to_json(nlohmann::json& json, const Model& model);
void from_json(const nlohmann::json& json, Model& model);

// The most bytes one answer line may take, the bound of every adapter.
inline constexpr size_t kAnswerLineLimit = plugin::agents::process::kOutputLineLimit;
inline constexpr char kRequestID[] = "quorl-models";

// The one control line the listing writes on the program's input.
std::string ListingRequest();

// The models of the control answer with request_id; other lines skipped.
base::Result<std::vector<Model>> Parse(base::Reader& output, std::string_view request_id);

// sonnet, opus, haiku: what is offered when the program cannot say.
std::vector<Model> GetFallback();

}  // namespace quorl::plugins::agents_claude::backend::model
