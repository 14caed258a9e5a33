// The JSON records of the media viewer's API. Keys are read without regard
// to case; "content" is standard Base64 text, kept undecoded here so that
// its size can be checked before it is decoded.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "plugin/sdk/server/api.h"

namespace quorl::plugins::views_media_viewer::backend::api {

struct SaveRequest {
  std::string StartedAt;
  std::string VaultID;
  std::string Folder;
  std::string MediaType;
  std::string Content;  // Base64
};

struct SaveResponse {
  std::string Path;
};

inline void from_json(const nlohmann::json& j, SaveRequest& r) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a recording is a JSON object", &j);
  namespace server = plugin::sdk::server;
  auto text = [&j](const char* key, std::string& out) {
    if (const nlohmann::json* v = server::FindMember(j, key); v && !v->is_null()) v->get_to(out);
  };
  text("startedAt", r.StartedAt);
  text("vaultId", r.VaultID);
  text("folder", r.Folder);
  text("mediaType", r.MediaType);
  text("content", r.Content);
}

inline void to_json(nlohmann::json& j, const SaveResponse& r) { j = nlohmann::json{{"path", r.Path}}; }

}  // namespace quorl::plugins::views_media_viewer::backend::api
