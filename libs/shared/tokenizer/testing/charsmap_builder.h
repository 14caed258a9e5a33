// Small compiled character maps for tests: the keys and replacements
// given, laid out as a double-array trie the way the files carry them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorl::shared::tokenizer::testing {

// The decoded bytes of a charsmap mapping each key to its replacement
// (keys non-empty; the last string of the blob has no NUL after it).
std::string BuildCharsmap(const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace quorl::shared::tokenizer::testing
