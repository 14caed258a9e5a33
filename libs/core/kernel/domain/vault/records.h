// Records of vault writes and imports.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::domain::vault {

// What a vault write gives: the new stat (path as asked, size, modification
// time, hash, and the write counter also in its Version) and the counter.
struct WriteResult {
  shared::note::domain::FileStat Stat;
  uint64_t Version = 0;

  friend bool operator==(const WriteResult&, const WriteResult&) = default;
};

// One outside entry that could not be brought into the vault.
struct ImportFailure {
  std::string Name;
  base::Error Why;
};

// The outcome of bringing several outside files or folders in.
struct ImportResult {
  std::vector<std::string> Imported;  // vault paths, in the order brought
  std::vector<ImportFailure> Errors;

  // The imported paths that lie directly in folder ("" for the vault's top).
  std::vector<std::string> DirectChildren(std::string_view folder) const;
  // "name: why" for the first three failures joined by "; ", then "and N
  // more" when there are more; "" when none failed.
  std::string DescribeFailures() const;
};

}  // namespace quorl::core::kernel::domain::vault
