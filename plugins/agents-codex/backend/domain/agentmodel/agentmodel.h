// A model of the Codex program as connections offer it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/agents/reasoning/reasoning.h"

namespace quorl::plugins::agents_codex::backend::agentmodel {

struct Model {
  std::string Name;   // the value of the connection option "model"
  std::string Title;  // shown to the user
  bool IsDefault = false;
  std::vector<plugin::agents::reasoning::Level> Reasoning;  // least effort first
  std::string DefaultReasoning;                             // a level's name, or empty
  friend bool operator==(const Model&, const Model&) = default;
};

// Levels from the efforts (trimmed, lowered, the first of a name kept,
// sorted by effort); efforts that are no known level are left out, since
// the command line passes only known ones. The default only when a level is
// named exactly so.
Model New(std::string name, std::string title, bool is_default, const std::vector<std::string>& efforts,
          std::string_view default_effort);

}  // namespace quorl::plugins::agents_codex::backend::agentmodel
