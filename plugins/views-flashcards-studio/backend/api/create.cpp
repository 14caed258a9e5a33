/*
 * Reads a create request from JSON key by key, and writes an answer that has its path and index
 * flag each time but an error only when a code is set.
 */
#include "views-flashcards-studio/backend/api/create.h"

#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::api {

void from_json(const nlohmann::json& j, CreateRequest& r) {
  // On false, r keeps the values it came with.
  if (!wire::rpcwire::IsRequestObject(j, "CreateRequest")) return;
  wire::rpcwire::ReadKey(j, "title", r.Title);
  wire::rpcwire::ReadKey(j, "path", r.Path);
  wire::rpcwire::ReadKey(j, "fields", r.Fields);
}

void to_json(nlohmann::json& j, const CreateResponse& r) {
  j = nlohmann::json{{"path", r.Path}, {"isIndexOutdated", r.IsIndexOutdated}};
  if (!r.Error.empty()) j["error"] = r.Error;
}

}  // namespace quorl::plugins::views_flashcards_studio::api
