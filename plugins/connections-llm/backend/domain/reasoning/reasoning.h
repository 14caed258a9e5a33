// Which reasoning levels a model of a connection type accepts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::connections_llm::backend::domain::reasoning {

struct Level {
  std::string Value;
  std::string Title;
  friend bool operator==(const Level&, const Level&) = default;
};

std::vector<Level> GetLevels(std::string_view type, std::string_view model);
// An empty level always; otherwise one of the model's level values exactly.
bool IsSupported(std::string_view type, std::string_view model, std::string_view level);

}  // namespace quorl::plugins::connections_llm::backend::domain::reasoning
