// Reading a vault's change feed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::filechange {

class FileChangeFeed {
 public:
  virtual ~FileChangeFeed() = default;
  // The feed's newest state; a zero head for a vault without a feed.
  virtual base::Result<domain::filechange::Head> GetHead(const base::Context& ctx,
                                                         const shared::note::domain::VaultID& vault) = 0;
  // The changes of the given events numbered above since and at most up_to,
  // in order, at most limit of them.
  virtual base::Result<std::vector<domain::filechange::Change>> ListFileChanges(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::vector<std::string>& events,
      int64_t since, int64_t up_to, int limit) = 0;
};

}  // namespace quorl::core::kernel::port::filechange
