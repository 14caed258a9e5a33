// The link reads of the query language: links and backlinks of many notes at
// once, the notes a written target could mean, the indexed files that are not
// notes, and the links that name a file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::port::search {

// Links by note path; a path with none is absent.
using LinksByPath = std::unordered_map<std::string, std::vector<shared::note::domain::ResolvedLink>>;
// One list per asked path, in the order asked; null where a path has none.
// The lists are never changed and may be shared with other holders.
using SharedLinkLists = std::vector<std::shared_ptr<const std::vector<shared::note::domain::ResolvedLink>>>;

// Each asked path's list out of an answer by path, in the order asked; a
// path asked twice shares one list.
inline SharedLinkLists ListsByPlace(LinksByPath by, const std::vector<std::string>& paths) {
  SharedLinkLists out(paths.size());
  std::unordered_map<std::string_view, size_t> first;
  for (size_t k = 0; k < paths.size(); ++k) {
    if (auto [at, added] = first.try_emplace(paths[k], k); !added) {
      out[k] = out[at->second];
      continue;
    }
    if (auto it = by.find(paths[k]); it != by.end()) {
      out[k] = std::make_shared<const std::vector<shared::note::domain::ResolvedLink>>(std::move(it->second));
    }
  }
  return out;
}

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
  // GetLinksOf and GetBacklinksOf without copying what a reader already
  // holds, for callers that walk many notes' links and keep none of them.
  // Unless a reader shares its lists, they are copied from the two above.
  virtual base::Result<SharedLinkLists> GetSharedLinksOf(const base::Context& ctx,
                                                         const shared::note::domain::VaultID& vault,
                                                         const std::vector<std::string>& paths) {
    QUORL_ASSIGN_OR_RETURN(LinksByPath got, GetLinksOf(ctx, vault, paths));
    return ListsByPlace(std::move(got), paths);
  }
  virtual base::Result<SharedLinkLists> GetSharedBacklinksOf(const base::Context& ctx,
                                                             const shared::note::domain::VaultID& vault,
                                                             const std::vector<std::string>& paths) {
    QUORL_ASSIGN_OR_RETURN(LinksByPath got, GetBacklinksOf(ctx, vault, paths));
    return ListsByPlace(std::move(got), paths);
  }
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
