// Pages of stored frontmatter for readers that walk every note (plugins
// through the host vault service), each page tied to the change feed's place
// taken before it was read.
#pragma once

#include <cstdint>
#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/frontmatter/frontmatter.h"
#include "core/kernel/port/filechange/feed.h"
#include "core/kernel/port/notequery/errors.h"
#include "core/kernel/port/frontmatter/pages.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::usecase::notequery {

using port::notequery::ErrInvalidFrontmatterQuery;

struct FrontmatterLimits {
  int64_t PageSize = 0;  // the largest page, and the page a limit of 0 asks for
  int64_t MaxPaths = 0;
  int64_t MaxKeys = 0;
};

// The limits of the host vault service.
inline constexpr FrontmatterLimits kHostFrontmatterLimits{.PageSize = 1000, .MaxPaths = 1000, .MaxKeys = 64};

class ReadFrontmatter {
 public:
  ReadFrontmatter(std::shared_ptr<port::frontmatter::FrontmatterPages> pages,
                  std::shared_ptr<port::filechange::FileChangeFeed> feed, FrontmatterLimits limits)
      : pages_(std::move(pages)), feed_(std::move(feed)), limits_(limits) {}

  // One page in path order after query.After. The page's After is the last
  // path when the page is full (more may follow) and empty otherwise; its
  // Cursor is the feed's head read before the notes, from which the reader
  // follows later changes.
  base::Result<domain::frontmatter::Page> Execute(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                                  const domain::frontmatter::Query& query) const;

 private:
  std::shared_ptr<port::frontmatter::FrontmatterPages> pages_;
  std::shared_ptr<port::filechange::FileChangeFeed> feed_;
  FrontmatterLimits limits_;
};

}  // namespace quorl::core::kernel::usecase::notequery
