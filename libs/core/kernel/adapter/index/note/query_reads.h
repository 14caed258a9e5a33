// The reads of the query language and the related-notes views: links and
// backlinks of many notes at once (answered from the vault graph when the
// cache holds it, and by the statements while a large vault's graph
// loads), the notes a written target could mean, the indexed files that
// are not notes, and the links that name a file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/adapter/index/note/graph.h"
#include "core/kernel/domain/frontmatter/frontmatter.h"
#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/link_readers.h"
#include "core/kernel/port/search/note_contents.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

using shared::note::domain::Address;

// Links by note path; a path with none is absent.
using LinksByPath = port::search::LinksByPath;

// Reads only. A vault the index does not hold is never an error: each
// operation answers its empty value.
class QueryReads : public port::search::LinkReaders, public port::search::NoteContents {
 public:
  // cache may be null: then every question reads the database. graph: how
  // the link batches load the vault graph into the cache.
  QueryReads(platform::sqlite::DB read, std::shared_ptr<Cache> cache, GraphLoadOptions graph = {})
      : db_(std::move(read)), cache_(std::move(cache)), graph_(graph) {}

  // The same reads over the same pool with another cache.
  QueryReads WithCache(std::shared_ptr<Cache> cache) const { return QueryReads(db_, std::move(cache), graph_); }

  // The links written in each note, resolved and without duplicates, as
  // Queries::GetLinks answers them one by one.
  base::Result<LinksByPath> GetLinksOf(const base::Context& ctx, const VaultID& vault,
                                       const std::vector<std::string>& paths) override;
  // The backlinks of each note, as Queries::GetBacklinks answers them one
  // by one.
  base::Result<LinksByPath> GetBacklinksOf(const base::Context& ctx, const VaultID& vault,
                                           const std::vector<std::string>& paths) override;

  // The same two reads handing out the cached lists themselves.
  base::Result<port::search::SharedLinkLists> GetSharedLinksOf(const base::Context& ctx, const VaultID& vault,
                                                               const std::vector<std::string>& paths) override;
  base::Result<port::search::SharedLinkLists> GetSharedBacklinksOf(const base::Context& ctx, const VaultID& vault,
                                                                   const std::vector<std::string>& paths) override;

  // Every note the target could mean, without choosing, ascending: for a
  // name its candidates, for an identifier the notes of this vault that
  // carry it; none for any other scheme.
  base::Result<std::vector<std::string>> GetNoteCandidates(const base::Context& ctx, const VaultID& vault,
                                                           const Address& target) override;
  // The vault's indexed files that are not notes, ascending.
  base::Result<std::vector<std::string>> ListFilePaths(const base::Context& ctx, const VaultID& vault) override;
  // The links of the vault's notes whose last target segment folds to
  // folded (the caller folds), as written and unresolved, by source path
  // and then in the order they stand there.
  base::Result<std::vector<ResolvedLink>> ListLinksByName(const base::Context& ctx, const VaultID& vault,
                                                          const std::string& folded) override;

  // The frontmatter of the vault's notes in ascending path order after
  // query.After, at most query.Limit of them (none for a limit below 1):
  // every note, or those at query.Paths (repeated paths and paths without a
  // note are passed over and do not count). Numbers keep the literal they
  // were stored with; with query.Keys only those keys a note has are kept.
  // A stored frontmatter that is not a JSON object fails the listing with
  // "<path>: read the stored frontmatter: ...".
  base::Result<std::vector<domain::frontmatter::Note>> ListFrontmatter(const base::Context& ctx,
                                                                       const VaultID& vault,
                                                                       const domain::frontmatter::Query& query);

  // The value of the top-level frontmatter key (compared whole: a dot is no
  // path) of every note that has it, in ascending path order. Reads the
  // database every time.
  base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValues(const base::Context& ctx,
                                                                                   const VaultID& vault,
                                                                                   std::string_view key) override;
  // The same rows, of the notes whose value at the key is, or lists, one of
  // the texts, and of any note whose frontmatter holds an escape (its texts
  // are then compared after decoding only).
  base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValuesAmong(
      const base::Context& ctx, const VaultID& vault, std::string_view key,
      const std::vector<std::string>& texts) override;
  // The same, left further to the notes whose frontmatter may also hold one
  // of also (four at most are looked for; more leave none out).
  base::Result<std::vector<domain::searchquery::PropertyEntry>> ListPropertyValuesAmongBoth(
      const base::Context& ctx, const VaultID& vault, std::string_view key, const std::vector<std::string>& texts,
      const std::vector<std::string>& also) override;
  // The headings whose words may hold the phrase, found by the heading
  // full-text table; every heading of the vault when the phrase holds no
  // word. In note path order; the order within one note is not fixed.
  base::Result<std::vector<domain::searchquery::HeadingEntry>> FindHeadings(const base::Context& ctx,
                                                                            const VaultID& vault,
                                                                            std::string_view phrase) override;
  // How many of the vault's notes have a frontmatter that could not be read.
  base::Result<int64_t> CountUnreadableFrontmatter(const base::Context& ctx, const VaultID& vault) override;

 protected:
  platform::sqlite::DB db_;
  std::shared_ptr<Cache> cache_;
  GraphLoadOptions graph_;
};

}  // namespace quorl::core::kernel::adapter::index::note
