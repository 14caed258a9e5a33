// Reading agent messages with nlohmann::json the way the protocol's
// structures decode: a missing or null key leaves the default, a key of
// another type fails the whole decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace quorl::plugins::agents_acp::backend::domain::acp::wire {

using nlohmann::json;

// A value, or none for text that is not JSON.
inline std::optional<json> Parse(std::string_view text) {
  auto value = base::ParseJson(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// An object member: null when missing; false when obj is neither null nor
// an object.
inline bool Member(const json& obj, const char* key, const json*& out) {
  static const json kNull;
  out = &kNull;
  if (obj.is_null()) return true;
  if (!obj.is_object()) return false;
  if (auto it = obj.find(key); it != obj.end()) out = &*it;
  return true;
}

inline bool Text(const json& obj, const char* key, std::string& out) {
  const json* value = nullptr;
  if (!Member(obj, key, value)) return false;
  if (value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Present means sent and not null.
inline bool OptionalText(const json& obj, const char* key, std::optional<std::string>& out) {
  const json* value = nullptr;
  if (!Member(obj, key, value)) return false;
  if (value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

inline bool Bool(const json& obj, const char* key, bool& out) {
  const json* value = nullptr;
  if (!Member(obj, key, value)) return false;
  if (value->is_null()) return true;
  if (!value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

// The value written back as compact JSON; empty for a missing member.
inline std::string Raw(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quorl::plugins::agents_acp::backend::domain::acp::wire
