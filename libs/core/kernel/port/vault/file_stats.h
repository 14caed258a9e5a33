// What the index holds of a vault's notes, for the scans to compare with
// the folder.
#pragma once

#include <map>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::vault {

class FileStats {
 public:
  virtual ~FileStats() = default;
  // The stored stat (path, size, modification time) of every note, by path.
  virtual base::Result<std::map<std::string, shared::note::domain::FileStat>> GetFileStats(
      const base::Context& ctx, const shared::note::domain::VaultID& vault) = 0;
};

}  // namespace quorl::core::kernel::port::vault
