/*
 * Turns a JSON selector into its typed form, all or nothing: one key of the wrong type gives the
 * empty selector, while absent, null and unknown keys are passed over.
 */
#include "tools-saved-search/backend/textplace/textplace.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quorl::plugins::tools_saved_search::backend::textplace {

Selector GetSelector(std::string_view text) {
  if (text.empty()) return {};
  const auto parsed = base::ParseJson(text);
  if (!parsed || !parsed->is_object()) return {};
  const nlohmann::json& j = *parsed;
  Selector s;
  if (auto it = j.find("page"); it != j.end() && !it->is_null()) {
    // A page such as 3.5 fails this test just as a string does, so nothing is rounded.
    if (!it->is_number_integer()) return {};
    s.Page = it->get<int64_t>();
  }
  if (auto it = j.find("cfi"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return {};
    s.CFI = it->get<std::string>();
  }
  if (auto it = j.find("t"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return {};
    for (const auto& v : *it) {
      if (!v.is_number()) return {};
      s.Times.push_back(v.get<double>());
    }
  }
  return s;
}

}  // namespace quorl::plugins::tools_saved_search::backend::textplace
