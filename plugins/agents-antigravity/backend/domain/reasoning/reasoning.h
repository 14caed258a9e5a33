// Antigravity lists each reasoning variant of a model as a model of its
// own, titled "Name (Level)". Folding gathers the variants into families
// that offer one model with a choice of level; resolving turns a family
// and a level back into the program's model id.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plugin/agents/reasoning/reasoning.h"

namespace quorl::plugins::agents_antigravity::backend::domain::reasoning {

using Level = plugin::agents::reasoning::Level;

struct Listed {
  std::string Name;   // the program's model id
  std::string Title;  // as listed
};

struct Family {
  std::string Name;  // offered to users
  std::string Title;
  std::vector<Level> Levels;  // in level order
  std::string Default;        // empty for a model without levels

  // The program's model id for a level name; empty when none.
  std::string GetVariant(std::string_view level) const;

  std::map<std::string, std::string, std::less<>> variants;  // level name -> model id
};

// "Flash (High)" -> {"Flash", "high"}; a title without a known level in
// final parentheses -> {the trimmed title, ""}.
std::pair<std::string, std::string> SplitTitle(std::string_view title);
std::vector<Family> Fold(const std::vector<Listed>& listed);
// "medium" when present, else the first (lowest) level; empty for none.
std::string GetDefault(const std::vector<Level>& levels);
// The asked level when the family has it, else the default.
std::string Normalize(const std::vector<Level>& levels, std::string_view asked, std::string_view fallback);
// The model id of the family named model at that level; model itself when
// no family has that name.
std::string ResolveModel(const std::vector<Family>& families, std::string_view model, std::string_view level);

}  // namespace quorl::plugins::agents_antigravity::backend::domain::reasoning
