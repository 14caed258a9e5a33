/*
 * Answers links and backlinks for a batch of note paths, and gives one vault's name candidates,
 * file paths and links by name. The copying batches go through ReadBatch, which takes what the
 * cache holds, reads the rest in one resolution run and stores it under the generation seen at the
 * split. The shared batches sit on top of them and hand over only the paths the cache misses, so a
 * miss is read and stored by one route. The remaining reads each do one lookup inside a resolution
 * run, with an empty list as its fallback.
 */
#include "core/kernel/adapter/index/note/query_reads.h"

#include <functional>
#include <unordered_set>

#include "base/json.h"
#include "core/kernel/adapter/index/note/graph.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/rows.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::ForEach;
using platform::sqlite::Rows;
using shared::note::domain::kSchemeName;
using shared::note::domain::kSchemeNote;
using Links = std::vector<ResolvedLink>;

using LinkSplit = Split<Links>;
using SplitFunc = LinkSplit (*)(const Cache*, const VaultID&, const std::vector<std::string>&);
using StoreFunc = void (*)(Cache*, uint64_t, const VaultID&, const std::vector<std::string>&, const LinksByPath&);
using ReadFunc = base::Result<LinksByPath> (*)(const base::Context&, Resolution&, const std::vector<std::string>&);

// Gives the links as written. The batch readers still have to pass them through PrefetchCandidates
// and Resolve, while ListLinksByName returns them as they are. The args must stand in the order
// the named statement binds them.
base::Result<Links> ReadLinkRows(const base::Context& ctx, Resolution& r, internal::StatementName statement,
                                 const platform::sqlite::Args& args) {
  QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement(statement), args));
  return internal::ReadLinksAsWritten(rows);
}

// The links written in the notes at the paths, resolved and without
// duplicates, each path with its own list.
base::Result<LinksByPath> GetLinksOfPaths(const base::Context& ctx, Resolution& r,
                                          const std::vector<std::string>& paths) {
  QUORL_ASSIGN_OR_RETURN(Links all, ReadLinkRows(ctx, r, "links_at", {r.vault, base::JsonArray(paths)}));
  // Runs once over the whole list, and before the loop below, which moves the links out of it.
  QUORL_RETURN_IF_ERROR(PrefetchCandidates(ctx, r, all));
  // The rows come by path, so each note's links are one run of the list.
  LinksByPath answer;
  // Rows from a, a, b give the runs [0, 2) and [2, 3). The grouping matters: if a path came back
  // in a second run, emplace would keep the first list and drop the later one.
  for (size_t begin = 0; begin < all.size();) {
    size_t end = begin;
    while (end < all.size() && all[end].From == all[begin].From) ++end;
    if (ctx.Done()) return base::Fail(ctx.Err());
    // Copied before the move below empties all[begin]. The next pass starts at end, so it never
    // compares against a moved-from link.
    const std::string from = all[begin].From;
    Links links(std::make_move_iterator(all.begin() + begin), std::make_move_iterator(all.begin() + end));
    for (ResolvedLink& link : links) QUORL_RETURN_IF_ERROR(Resolve(ctx, r, from, link));
    links = Dedupe(std::move(links));
    if (!links.empty()) answer.emplace(from, std::move(links));
    begin = end;
  }
  return answer;
}

// The backlinks of the notes at the paths, each resolved from the note it
// stands in, in source path and then position order.
base::Result<LinksByPath> GetBacklinksOfPaths(const base::Context& ctx, Resolution& r,
                                              const std::vector<std::string>& paths) {
  QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement("addressing_at"),
                                                              {r.vault, base::JsonArray(paths)}));
  // How each note found can be addressed.
  std::unordered_map<std::string, std::string> identifier_of;
  // Doubles as the set of notes found: a path without a row here cannot receive backlinks below.
  std::unordered_map<std::string, std::string> folded_of;
  std::vector<std::string> identifiers;
  std::vector<std::string> folded_names;
  std::unordered_set<std::string> seen_identifiers;
  std::unordered_set<std::string> seen_folded;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    std::string identifier;
    std::string folded;
    QUORL_RETURN_IF_ERROR(rows.Scan(path, identifier, folded));
    // An empty identifier is not searched for. Two notes sharing a folded name put it in the query
    // once, yet both keep their own entry in the maps.
    if (!identifier.empty() && seen_identifiers.insert(identifier).second) identifiers.push_back(identifier);
    if (seen_folded.insert(folded).second) folded_names.push_back(folded);
    // The moves come last, since the lists above copy from the same strings.
    identifier_of[path] = std::move(identifier);
    folded_of[path] = std::move(folded);
    return base::Ok();
  }));
  LinksByPath answer;
  if (folded_of.empty()) return answer;
  // Binds two pairs, the identifiers with the vault and the folded names with the vault. The
  // result is only a set of candidates, because a matching name may still resolve to a different
  // note.
  QUORL_ASSIGN_OR_RETURN(Links candidates, ReadLinkRows(ctx, r, "backlink_candidates_at",
                                                        {base::JsonArray(identifiers), r.vault,
                                                         base::JsonArray(folded_names), r.vault}));
  QUORL_RETURN_IF_ERROR(PrefetchCandidates(ctx, r, candidates));
  for (ResolvedLink& link : candidates) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    // A copy, because Resolve gets link itself to write to.
    const std::string from = link.From;
    QUORL_RETURN_IF_ERROR(Resolve(ctx, r, from, link));
    // Another vault can hold a note at the same path, so the vault is compared before the path is
    // looked up.
    if (link.ToVault != r.vaultID) continue;
    auto folded = folded_of.find(link.To);
    // Past this check identifier_of has the key as well, since both maps are filled from the same
    // rows, so the operator[] below never inserts.
    if (folded == folded_of.end()) continue;
    // A candidate asked for by another note of the list counts only when it
    // names this note itself, as the one-note form reads them.
    const bool addresses =
        link.Target.Scheme == kSchemeNote
            ? !identifier_of[link.To].empty() && identifier_of[link.To] == link.Target.Value
            : shared::note::domain::FoldName(shared::note::domain::LinkName(link.Target.Value)) == folded->second;
    if (!addresses) continue;
    std::string to = link.To;
    // Appending keeps each list in candidate order. No Dedupe runs here, unlike in
    // GetLinksOfPaths, so several candidates from one source note can stand side by side.
    answer[to].push_back(std::move(link));
  }
  return answer;
}

// The shape of both batches: what the cache answers (from the vault graph
// once it is loaded), and the rest read in one resolution run and stored.
// A large vault's graph loads beside the batch rather than before it.
base::Result<LinksByPath> ReadBatch(const base::Context& ctx, platform::sqlite::DB& db, Cache* cache,
                                    const GraphLoadOptions& options, const VaultID& vault,
                                    const std::vector<std::string>& paths, SplitFunc split_of, StoreFunc store,
                                    ReadFunc read) {
  if (paths.empty()) return LinksByPath();
  // Comes before the split, so that a graph loaded by this call can already answer it.
  QUORL_RETURN_IF_ERROR(PrepareGraph(ctx, db, cache, vault, options));
  LinkSplit split = split_of(cache, vault, paths);
  if (split.missing.empty()) return std::move(split.hits);
  QUORL_ASSIGN_OR_RETURN(LinksByPath found,
                         RunResolution<LinksByPath>(
                             ctx, db, cache, vault,
                             [&](Resolution& r) -> base::Result<LinksByPath> { return read(ctx, r, split.missing); },
                             LinksByPath()));
  // The store gets the missing paths beside the lists found, because a note without links is
  // absent from found: with a and b missing and only a found, b was read and has none. The
  // generation is the one from before the read. This has to precede the loop below, which moves
  // the lists out of found.
  store(cache, split.generation, vault, split.missing, found);
  LinksByPath answer = std::move(split.hits);
  for (auto& [path, links] : found) answer.insert_or_assign(path, std::move(links));
  return answer;
}

// The shape of both shared batches: the lists the cache holds as they are
// stored, and the rest read and stored by read, the copying form.
base::Result<port::search::SharedLinkLists> ReadSharedBatch(
    const base::Context& ctx, platform::sqlite::DB& db, Cache* cache, const GraphLoadOptions& options,
    const VaultID& vault, const std::vector<std::string>& paths,
    SharedSplit<SharedLinks> (*split_of)(const Cache*, const VaultID&, const std::vector<std::string>&),
    const std::function<base::Result<LinksByPath>(const std::vector<std::string>&)>& read) {
  if (paths.empty()) return port::search::SharedLinkLists();
  QUORL_RETURN_IF_ERROR(PrepareGraph(ctx, db, cache, vault, options));
  // split.found is positional: place k belongs to paths[k], and a null there marks a path still to
  // be read.
  SharedSplit<SharedLinks> split = split_of(cache, vault, paths);
  if (split.missing.empty()) return std::move(split.found);
  // The copying form prepares the graph and splits again, so a path cached in the meantime is
  // simply a hit there.
  QUORL_ASSIGN_OR_RETURN(LinksByPath got, read(split.missing));
  // Laid out by all of paths, not by the missing ones, so that both lists share their indexes.
  // With a, b, c asked for and only b missing, rest has three places and only rest[1] is used.
  port::search::SharedLinkLists rest = port::search::ListsByPlace(std::move(got), paths);
  for (size_t k = 0; k < paths.size(); ++k) {
    if (split.found[k] == nullptr) split.found[k] = std::move(rest[k]);
  }
  return std::move(split.found);
}

}  // namespace

base::Result<LinksByPath> QueryReads::GetLinksOf(const base::Context& ctx, const VaultID& vault,
                                                 const std::vector<std::string>& paths) {
  // The three functions must deal with the same kind of list. Those for backlinks have the same
  // signatures, so the compiler would not notice a mix that stored one kind as the other.
  return ReadBatch(ctx, db_, Followed(ctx, cache_), graph_, vault, paths, &SplitLinksOf, &SetLinksOf,
                   &GetLinksOfPaths);
}

base::Result<LinksByPath> QueryReads::GetBacklinksOf(const base::Context& ctx, const VaultID& vault,
                                                     const std::vector<std::string>& paths) {
  return ReadBatch(ctx, db_, Followed(ctx, cache_), graph_, vault, paths, &SplitBacklinksOf, &SetBacklinksOf,
                   &GetBacklinksOfPaths);
}

base::Result<port::search::SharedLinkLists> QueryReads::GetSharedLinksOf(const base::Context& ctx,
                                                                         const VaultID& vault,
                                                                         const std::vector<std::string>& paths) {
  // Capturing by reference holds because ReadSharedBatch calls the function before it returns.
  return ReadSharedBatch(ctx, db_, Followed(ctx, cache_), graph_, vault, paths, &SplitSharedLinksOf,
                         [&](const std::vector<std::string>& missing) { return GetLinksOf(ctx, vault, missing); });
}

base::Result<port::search::SharedLinkLists> QueryReads::GetSharedBacklinksOf(const base::Context& ctx,
                                                                             const VaultID& vault,
                                                                             const std::vector<std::string>& paths) {
  return ReadSharedBatch(ctx, db_, Followed(ctx, cache_), graph_, vault, paths, &SplitSharedBacklinksOf,
                         [&](const std::vector<std::string>& missing) { return GetBacklinksOf(ctx, vault, missing); });
}

base::Result<std::vector<std::string>> QueryReads::GetNoteCandidates(const base::Context& ctx, const VaultID& vault,
                                                                     const Address& target) {
  using Paths = std::vector<std::string>;
  return RunResolution<Paths>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Paths> {
        // A name goes through the candidate lookup of link resolution, an identifier through a
        // statement of its own, and any other scheme answers empty without a query.
        if (target.Scheme == kSchemeName) return GetCandidates(ctx, r, target.Value);
        if (target.Scheme != kSchemeNote) return Paths();
        // The identifier is bound before the vault here.
        QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(
                                              ctx, internal::Statement("note_in_vault_by_identifier"),
                                              {target.Value, r.vault}));
        return internal::ReadTexts(rows);
      },
      Paths());
}

base::Result<std::vector<std::string>> QueryReads::ListFilePaths(const base::Context& ctx, const VaultID& vault) {
  using Paths = std::vector<std::string>;
  return RunResolution<Paths>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Paths> {
        QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement("file_paths"), {r.vault}));
        return internal::ReadTexts(rows);
      },
      Paths());
}

base::Result<std::vector<ResolvedLink>> QueryReads::ListLinksByName(const base::Context& ctx, const VaultID& vault,
                                                                    const std::string& folded) {
  // InsertLinks stores the folded name as FoldName(LinkName(value)), so folded has to be made the
  // same way to match.
  return RunResolution<Links>(
      ctx, db_, Followed(ctx, cache_), vault,
      [&](Resolution& r) -> base::Result<Links> { return ReadLinkRows(ctx, r, "links_by_name", {folded, r.vault}); },
      Links());
}

}  // namespace quorl::core::kernel::adapter::index::note
