/*
 * Looks up request members and refuses bodies of the wrong kind: a record's from_json asks
 * IsRequestObject whether there is anything to read, then ReadKey finds each key through Member.
 */
#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

namespace quorl::plugins::views_flashcards_studio::wire::rpcwire {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const nlohmann::json* Member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  // The pointer leads into object itself, so it holds only while object lives unchanged.
  if (auto it = object.find(key); it != object.end()) return &*it;
  // nlohmann keeps members in key order, so "the first" is by bytes: the
  // same however the request happened to order them.
  for (auto it = object.begin(); it != object.end(); ++it) {
    // With "PATH" and "Path" both present and "path" asked for, "PATH" wins, since "A" sorts
    // before "a".
    if (EqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

void ThrowTypeError(const nlohmann::json& at, const std::string& what) {
  // 302 is nlohmann's own id for a value of the wrong type.
  throw nlohmann::json::type_error::create(302, what, &at);
}

bool IsRequestObject(const nlohmann::json& j, std::string_view record) {
  if (j.is_null()) return false;
  if (!j.is_object()) ThrowTypeError(j, std::string(record) + " must be an object, not " + j.type_name());
  return true;
}

}  // namespace quorl::plugins::views_flashcards_studio::wire::rpcwire
