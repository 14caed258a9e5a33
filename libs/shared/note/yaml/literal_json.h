// JSON read into generic values by base's JSON reader, every number kept as
// the literal it was written with, so that the reader decides what a number
// becomes (or writes it back with its own digits). The one reader of JSON
// into values: frontmatter in the index, settings values and manifests.
//
// A key repeated within one object keeps its first place and its last value.
// Nesting deeper than base::kMaxJsonDepth is refused in reading (by base's
// reader) and in writing, so hostile input ends in an error rather than a
// deep stack, and what is written can be read again.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "shared/note/yaml/value.h"

namespace quorl::shared::note::yaml {

// The one JSON value of text; white space may stand around it.
base::Result<Value> ReadLiteralJson(std::string_view text);

// The first JSON value of text; whatever follows it is not looked at.
base::Result<Value> ReadFirstLiteralJson(std::string_view text);

// The first JSON value of text and the offset just after it.
struct LiteralJsonPrefix {
  Value value;
  size_t end = 0;
};
base::Result<LiteralJsonPrefix> ReadLiteralJsonPrefix(std::string_view text);

// Writes the value as compact JSON: numbers as their literal when it is a
// JSON number, else in JSON's form of it (Value::JsonNumber), strings with base's escapes, map members in the
// order held, or in ascending byte order of their keys with sort_keys. Fails
// for a number JSON cannot say (an infinity or NaN made in code).
base::Result<void> AppendLiteralJson(std::string& out, const Value& value, bool sort_keys = false);

}  // namespace quorl::shared::note::yaml
