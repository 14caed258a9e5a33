// The models the Antigravity program lists ("<id><TAB><title>" lines) and
// their folding into families of reasoning levels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents-antigravity/backend/domain/reasoning/reasoning.h"

namespace quorl::plugins::agents_antigravity::backend::model {

struct Model {
  std::string Name;   // the program's model id
  std::string Title;
  friend bool operator==(const Model&, const Model&) = default;
};
// Kept in the model cache, on disk too, under "name" and "title".
void to_json(nlohmann::json& json, const Model& model);
void from_json(const nlohmann::json& json, Model& model);

// The longest listing line read; a longer one ends the listing.
inline constexpr size_t kLineLimit = 64 * 1024;

// One model per line of an id, then a tab or two spaces, then a title;
// other lines (headers, notices, blank lines) are no model.
std::vector<Model> Parse(std::string_view output);
std::vector<domain::reasoning::Family> Fold(const std::vector<Model>& models);

}  // namespace quorl::plugins::agents_antigravity::backend::model
