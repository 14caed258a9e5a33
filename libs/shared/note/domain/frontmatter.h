// The decoded frontmatter of a note, key by key: texts, numbers, booleans,
// lists, maps and null as the YAML reader gives them.
#pragma once

#include <map>
#include <string>

#include "shared/note/yaml/value.h"

namespace quorl::shared::note::domain {

using Frontmatter = std::map<std::string, yaml::Value>;

}  // namespace quorl::shared::note::domain
