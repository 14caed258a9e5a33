// How the view API reads its requests on top of the SDK's JSON routes. A
// request key matches a record key exactly or, failing that, without regard
// to letter case; keys that match nothing are ignored; an empty body and the
// literal null are the zero request; anything but an object is refused, and
// the SDK answers 400 "invalid_argument" with the decoder's text.
//
// Answers need no filling of absent lists and maps: records hold them as
// containers, which the JSON writer always writes, an empty one as [] or {}.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorl::plugins::views_flashcards_studio::wire::rpcwire {

// The member of object named key: the exact key first, else the first key
// equal to it without regard to ASCII case; null when none.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view key);

// True when j holds members to read; false for null. Throws the decoder's
// type error for any other kind of value.
bool IsRequestObject(const nlohmann::json& j, std::string_view record);

// Reads key into into when present and not null; a value of the wrong JSON
// kind throws the decoder's type error.
template <typename T>
void ReadKey(const nlohmann::json& object, std::string_view key, T& into) {
  if (const nlohmann::json* v = Member(object, key); v != nullptr && !v->is_null()) v->get_to(into);
}

// A type error with the decoder's wording, for readers of their own.
[[noreturn]] void ThrowTypeError(const nlohmann::json& at, const std::string& what);

}  // namespace quorl::plugins::views_flashcards_studio::wire::rpcwire
