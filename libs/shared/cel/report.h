// The text of a list of issues as CEL tools print it: one entry per issue,
// "ERROR: <input>:line:column: message", then the line of the text and a caret
// under the place.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shared/cel/ast.h"

namespace quorl::shared::cel {

std::string FormatIssues(std::string_view text, std::span<const Issue> issues);

}  // namespace quorl::shared::cel
