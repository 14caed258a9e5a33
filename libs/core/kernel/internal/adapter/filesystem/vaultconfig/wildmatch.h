// Glob matching with the rules of ignore files: "*" and "?" stay within one
// path element, "**" between slashes crosses any number of them, "[...]"
// classes (with "!" or "^" to negate, ranges and "[:alpha:]"-style names),
// and "\" taking the next character literally.
#pragma once

#include <string_view>

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {

// True when text matches pattern as a whole. With pathname set, wildcards other
// than "**" between slashes never match "/"; without it every "*" and "?" does.
bool WildMatch(std::string_view pattern, std::string_view text, bool pathname);

// The same verdicts, always by the tables that bound the time of patterns
// with many stars (WildMatch turns to them when trying runs long): for tests
// and benchmarks.
bool WildMatchByTables(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
