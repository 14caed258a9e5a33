// A longest-common-subsequence line diff written as a unified diff with
// three lines of context, for previewing an edit the agent proposes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugins::agents_tools_window::backend::diff {

struct Unified {
  std::string Text;  // empty when the texts differ in nothing but line breaks
  int Additions = 0;
  int Deletions = 0;
};

struct Counts {
  int Additions = 0;
  int Deletions = 0;
};

// The LCS table holds (n+1)x(m+1) four-byte counts; past this many cells
// (64 MiB) the comparison is refused rather than let it exhaust memory.
inline constexpr std::size_t kMaxTableCells = std::size_t{16} * 1024 * 1024;

// The diff of original against proposed, both headers naming path. Fails
// with "the note and the proposal are too long to compare" past the bound.
base::Result<Unified> CreateUnified(std::string_view path, std::string_view original, std::string_view proposed);

// Counts the added and removed lines of a unified diff, skipping the
// "---"/"+++" header lines.
Counts CountChanges(std::string_view diff);

}  // namespace quorl::plugins::agents_tools_window::backend::diff
