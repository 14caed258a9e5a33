// The real books the set-up fetches into build/samples/ (scripts/setup).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::readers_epub::backend::epub::testing {

// The bytes of build/samples/<name>; a missing sample fails the calling
// test with the way to fetch it, never skips it.
std::string ReadSample(std::string_view name);
std::string SamplePath(std::string_view name);

// The standard output of testing/html5lib_oracle.py with the arguments
// (each quoted for the shell); a failed run throws.
std::string RunOracle(const std::vector<std::string>& args);

}  // namespace quorl::plugins::readers_epub::backend::epub::testing
