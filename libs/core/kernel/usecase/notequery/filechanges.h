// Pages of a vault's change feed for followers that keep a cursor between
// calls (plugins through the host vault service).
#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "core/kernel/port/filechange/feed.h"
#include "core/kernel/port/notequery/errors.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::notequery {

using port::notequery::ErrInvalidFileChangeQuery;

// The largest page, and the page a limit of 0 asks for.
inline constexpr int kMaxFileChangePage = 1000;

// Refuses a limit below 0 or above the largest page, an empty list of
// events, and an event the feed does not keep (naming the first one).
base::Result<void> CheckFileChangeQuery(const domain::filechange::Query& query);

class ListFileChanges {
 public:
  explicit ListFileChanges(std::shared_ptr<port::filechange::FileChangeFeed> feed) : feed_(std::move(feed)) {}

  // The changes after query.Since up to the feed's head as it was when the
  // call began. A cursor that names no feed or another feed, or stands
  // below the trimmed number, gets a reset page: no changes and the head as
  // Next, from which the follower reads everything again.
  base::Result<domain::filechange::Page> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                 const domain::filechange::Query& query) const;

 private:
  std::shared_ptr<port::filechange::FileChangeFeed> feed_;
};

}  // namespace quorl::core::kernel::usecase::notequery
