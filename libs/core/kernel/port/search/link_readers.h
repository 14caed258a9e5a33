// The link reads of the query language: links and backlinks of many notes at
// once, the notes a written target could mean, the indexed files that are not
// notes, and the links that name a file.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

// Links by note path; a path with none is absent.
using LinksByPath = std::unordered_map<std::string, std::vector<shared::note::domain::ResolvedLink>>;

// A vault the index does not hold is never an error: each read answers its
// empty value.
class LinkReaders {
 public:
  virtual ~LinkReaders() = default;
  // The resolved links written in each of the notes.
  virtual base::Result<LinksByPath> GetLinksOf(const base::Context& ctx, const shared::note::domain::VaultID& vault,
                                               const std::vector<std::string>& paths) = 0;
  // The resolved links into each of the notes.
  virtual base::Result<LinksByPath> GetBacklinksOf(const base::Context& ctx,
                                                   const shared::note::domain::VaultID& vault,
                                                   const std::vector<std::string>& paths) = 0;
  // Every note the target could mean, ascending, without choosing: for a
  // name its candidates, for an identifier the notes that carry it.
  virtual base::Result<std::vector<std::string>> GetNoteCandidates(const base::Context& ctx,
                                                                   const shared::note::domain::VaultID& vault,
                                                                   const shared::note::domain::Address& target) = 0;
  // The vault's indexed files that are not notes, ascending.
  virtual base::Result<std::vector<std::string>> ListFilePaths(const base::Context& ctx,
                                                               const shared::note::domain::VaultID& vault) = 0;
  // The links whose last target segment folds to folded (the caller folds),
  // unresolved, by source path and then in written order.
  virtual base::Result<std::vector<shared::note::domain::ResolvedLink>> ListLinksByName(
      const base::Context& ctx, const shared::note::domain::VaultID& vault, const std::string& folded) = 0;
};

}  // namespace quorl::core::kernel::port::search
