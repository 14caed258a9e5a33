// JSON read into the values of frontmatter by base's JSON reader, every
// number kept as the literal it was written with, so that the reader decides
// what a number becomes (or writes it back with its own digits).
#pragma once

#include <string_view>

#include "base/result.h"
#include "shared/note/yaml/value.h"

namespace quorl::core::kernel::adapter::index::note {

// The one JSON value of text; white space may stand around it.
base::Result<shared::note::yaml::Value> ReadLiteralJson(std::string_view text);

// The first JSON value of text; whatever follows it is not looked at.
base::Result<shared::note::yaml::Value> ReadFirstLiteralJson(std::string_view text);

}  // namespace quorl::core::kernel::adapter::index::note
