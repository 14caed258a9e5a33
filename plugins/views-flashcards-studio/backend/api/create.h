// The create methods' request and answer (decks, card models and presets
// alike): the note's title and folder in, its path, a code and the index
// flag out.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorl::plugins::views_flashcards_studio::api {

struct CreateRequest {
  std::string Title;
  std::string Path;  // the folder, vault-relative; empty for the root
  std::vector<std::string> Fields;  // card models only
};

struct CreateResponse {
  std::string Path;   // empty when a code is set
  std::string Error;  // the code; left out when empty
  bool IsIndexOutdated = false;
};

void from_json(const nlohmann::json& j, CreateRequest& r);
void to_json(nlohmann::json& j, const CreateResponse& r);

}  // namespace quorl::plugins::views_flashcards_studio::api
