// What every splice must keep, for the fuzz target and the seeded tests: a
// change that is made reads back as the old document with exactly the one
// value set, and a member added where none was keeps every old byte in order.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::core::kernel::adapter::settings::testing {

// Empty when ApplySetting kept its promise (or refused), else what broke.
std::string CheckSplice(std::string_view text, const std::vector<std::string>& path, std::string_view value_json);

// A random JSON object laid out in one of several ways, a path partly through
// its names, and a value.
struct SpliceCase {
  std::string text;
  std::vector<std::string> path;
  std::string value;
};
SpliceCase RandomSpliceCase(std::mt19937& random);

}  // namespace quorl::core::kernel::adapter::settings::testing
