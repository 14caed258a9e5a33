// Note queries over the read pool and the shared note query cache.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

class Queries {
 public:
  // cache may be null: then every question reads the database.
  Queries(platform::sqlite::DB read, std::shared_ptr<Cache> cache) : db_(std::move(read)), cache_(std::move(cache)) {}

  // The links written in the note at path, resolved and without
  // duplicates, in the order they stand in the note; unresolved links stay.
  // A path that holds no note, or a vault the index does not hold, has none.
  base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context& ctx, const VaultID& vault,
                                                   const std::string& path);

  // The given addresses, written in the note at path, that resolve, each
  // under its text exactly as given.
  base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(const base::Context& ctx,
                                                                           const VaultID& vault,
                                                                           const std::string& path,
                                                                           const std::vector<std::string>& addresses);

 protected:
  platform::sqlite::DB db_;
  std::shared_ptr<Cache> cache_;
};

}  // namespace quorl::core::kernel::adapter::index::note
