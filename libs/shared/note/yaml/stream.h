// The reader behind Decode and DecodeMapping: values straight from libyaml's
// events, equal in every answer to DecodeNode over Parse.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shared/note/yaml/value.h"

namespace quorl::shared::note::yaml::internal {

// The value of a text (mapping: as DecodeMapping reads it, else as Decode).
base::Result<Value> ReadValue(std::string_view text, bool mapping);

// The same through Parse and DecodeNode: the plain reading the one above
// must agree with, kept for tests.
base::Result<Value> DecodeThroughTree(std::string_view text, bool mapping);

}  // namespace quorl::shared::note::yaml::internal
