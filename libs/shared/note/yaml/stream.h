// The reader behind Decode and DecodeMapping: values straight from libyaml's
// events, equal in every answer to DecodeNode over Parse.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shared/note/yaml/value.h"

namespace quorl::shared::note::yaml::internal {

// The value of a scalar read with this tag (an unknown tag reads as a
// text); a value its tag does not allow is an error naming the line. Both
// readings go through it so they agree on every scalar.
base::Result<Value> ScalarValue(int line, std::string value, std::string_view tag);

// The value of a text (mapping: as DecodeMapping reads it, else as Decode).
base::Result<Value> ReadValue(std::string_view text, bool mapping);

// The same through Parse and DecodeNode: the plain reading the one above
// must agree with, kept for tests.
base::Result<Value> DecodeThroughTree(std::string_view text, bool mapping);

}  // namespace quorl::shared::note::yaml::internal
