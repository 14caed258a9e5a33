// The classic backtracking matcher of ignore patterns, step for step the
// algorithm of git's own matcher, kept as the reference the real matcher's
// verdicts are checked against. It tries every star inside every other star,
// which takes time exponential in the number of stars, so it gives up after
// budget steps and then has no verdict.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig::testing {

std::optional<bool> ReferenceWildMatch(std::string_view pattern, std::string_view text, bool pathname,
                                       size_t budget = 1'000'000);

}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig::testing
