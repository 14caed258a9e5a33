// How the readers' API records read a request: keys without regard to case,
// a null value as no value, and an object or nothing.
#pragma once

#include <nlohmann/json.hpp>

#include "plugin/sdk/server/api.h"

namespace quorl::plugin::readers::records {

// Reads the member key into out when it is there and not null.
template <typename T>
void Get(const nlohmann::json& j, const char* key, T& out) {
  if (const nlohmann::json* v = sdk::server::FindMember(j, key); v && !v->is_null()) v->get_to(out);
}

// Fails the decoding of anything but an object.
inline void RequireObject(const nlohmann::json& j) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "the request is not a JSON object", &j);
}

}  // namespace quorl::plugin::readers::records
