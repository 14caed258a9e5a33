// The built-in profiles document ("profiles.json"), compiled in.
#pragma once

#include <string_view>

namespace quorl::plugins::engines_embeddings::backend::domain::model {

extern const std::string_view kProfilesJson;

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
