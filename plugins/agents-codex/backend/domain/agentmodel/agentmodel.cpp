#include "agents-codex/backend/domain/agentmodel/agentmodel.h"

#include <algorithm>

namespace quorl::plugins::agents_codex::backend::agentmodel {

namespace reasoning = plugin::agents::reasoning;

Model New(std::string name, std::string title, bool is_default, const std::vector<std::string>& efforts,
          std::string_view default_effort) {
  Model model{std::move(name), std::move(title), is_default, {}, {}};
  for (const auto& effort : efforts) {
    reasoning::Level level = reasoning::NewLevel(effort);
    // A level the command line would not pass (it passes known ones only)
    // would be an option that changes nothing.
    if (level.Name.empty() || !reasoning::IsKnown(level.Name)) continue;
    const bool seen = std::any_of(model.Reasoning.begin(), model.Reasoning.end(),
                                  [&](const reasoning::Level& l) { return l.Name == level.Name; });
    if (!seen) model.Reasoning.push_back(std::move(level));
  }
  reasoning::Sort(model.Reasoning);
  for (const auto& level : model.Reasoning) {
    if (level.Name == default_effort) model.DefaultReasoning = level.Name;
  }
  return model;
}

}  // namespace quorl::plugins::agents_codex::backend::agentmodel
