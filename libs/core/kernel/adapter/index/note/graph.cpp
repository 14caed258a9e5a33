#include "core/kernel/adapter/index/note/graph.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/task_group.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::ForEach;
using platform::sqlite::Rows;
using shared::note::domain::kSchemeName;
using shared::note::domain::kSchemeNote;

using LinkMap = std::unordered_map<std::string, std::vector<ResolvedLink>>;

// One links row: the link as written from its source, and the folded name
// it links by.
struct RawVaultLink {
  ResolvedLink link;
  std::string folded;
};

// How a link can name a note: its folded name and its identifier (empty
// when it has none).
struct NoteAddressing {
  std::string folded;
  std::string identifier;
};

// The links written in one note, in the order they stand there.
struct SourceLinks {
  std::string path;
  std::vector<RawVaultLink> links;
};

// What the three statements read of one vault.
struct VaultRows {
  std::unordered_map<std::string, SharedNote> notes;
  std::unordered_map<std::string, CachedEntry<NoteType>> types;
  std::unordered_map<std::string, std::optional<std::string>> rawFrontmatter;
  std::unordered_map<std::string, NoteAddressing> addressing;
  // Each list in ascending path order.
  std::unordered_map<std::string, std::vector<std::string>> pathsByFolded;
  std::vector<SourceLinks> sources;  // in path order
  std::vector<std::string> noteTargets;  // distinct, first-seen order
  std::unordered_map<std::string, IdentifiedNote> identified;
};

base::Result<void> LoadVaultNotes(const base::Context& ctx, StatementCache& statements, int64_t row,
                                  VaultRows& out) {
  QUORL_ASSIGN_OR_RETURN(Rows rows, statements.QueryContext(ctx, internal::Statement("vault_notes"), {row}));
  return ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    std::string folded;
    std::string title;
    std::string type;
    std::string identifier;
    std::optional<std::string> frontmatter;
    QUORL_RETURN_IF_ERROR(rows.Take(path, folded, title, type, identifier, frontmatter));
    out.notes[path] = std::make_shared<const NoteRef>(NoteRef{path, std::move(title), identifier});
    out.types[path] = CachedEntry<NoteType>{NoteType(std::move(type)), true};
    out.rawFrontmatter[path] = std::move(frontmatter);
    out.pathsByFolded[folded].push_back(path);
    out.addressing[path] = NoteAddressing{std::move(folded), std::move(identifier)};
    return base::Ok();
  });
}

base::Result<void> LoadVaultLinks(const base::Context& ctx, StatementCache& statements, int64_t row,
                                  VaultRows& out) {
  QUORL_ASSIGN_OR_RETURN(Rows rows, statements.QueryContext(ctx, internal::Statement("vault_links"), {row}));
  std::unordered_map<std::string, bool> targets;
  return ForEach(rows, [&]() -> base::Result<void> {
    RawVaultLink raw;
    std::string role;
    std::optional<std::string> type;
    std::optional<std::string> why;
    std::optional<std::string> label;
    std::optional<std::string> marker;
    QUORL_RETURN_IF_ERROR(rows.Take(raw.link.From, raw.link.Target.Scheme, raw.link.Target.Value, role, type, why,
                                    label, marker, raw.folded));
    raw.link.Role = shared::note::domain::LinkRole(std::move(role));
    raw.link.Type = type.value_or("");
    raw.link.Why = why.value_or("");
    raw.link.Label = label.value_or("");
    raw.link.Marker = shared::note::domain::LinkMarker(marker.value_or(""));
    if (raw.link.Target.Scheme == kSchemeNote && targets.emplace(raw.link.Target.Value, true).second) {
      out.noteTargets.push_back(raw.link.Target.Value);
    }
    // The rows come by source path: a new path opens the next note's list.
    if (out.sources.empty() || out.sources.back().path != raw.link.From) {
      out.sources.push_back(SourceLinks{raw.link.From, {}});
    }
    out.sources.back().links.push_back(std::move(raw));
    return base::Ok();
  });
}

// Per identifier the note the single lookup would choose: the first row in
// (identifier, vault identity, path) order, whatever vault it lies in.
base::Result<void> LoadIdentifiedNotes(const base::Context& ctx, StatementCache& statements, VaultRows& out) {
  if (out.noteTargets.empty()) return base::Ok();
  QUORL_ASSIGN_OR_RETURN(Rows rows, statements.QueryContext(ctx, internal::Statement("notes_by_identifier_at"),
                                                            {base::JsonArray(out.noteTargets)}));
  return ForEach(rows, [&]() -> base::Result<void> {
    std::string id;
    std::string vault;
    std::string path;
    QUORL_RETURN_IF_ERROR(rows.Take(id, vault, path));
    out.identified.try_emplace(std::move(id), IdentifiedNote{VaultID(std::move(vault)), std::move(path)});
    return base::Ok();
  });
}

// Resolves the links of the sources [begin, end) of one vault from what was
// read of it. Resolvers of disjoint ranges may run at once: they only read
// rows, apart from the raw links of their own sources.
class VaultLinkResolver {
 public:
  // Takes the raw links out of rows as it resolves them.
  VaultLinkResolver(const VaultID& vault, VaultRows& rows, size_t begin, size_t end)
      : vault_(vault), rows_(rows), begin_(begin), end_(end) {
    linksOf_.reserve(end - begin);
  }

  base::Result<void> Resolve(const base::Context& ctx) {
    for (size_t i = begin_; i < end_; ++i) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      SourceLinks& source = rows_.sources[i];
      std::vector<ResolvedLink> links = ResolveAt(source.path, source.links);
      if (!links.empty()) linksOf_.emplace(std::move(source.path), std::move(links));
    }
    return base::Ok();
  }

  // Takes in what the resolver of the sources right after this one's found,
  // as if this one had resolved them too: each backlink list keeps the order
  // of the sources.
  void Append(VaultLinkResolver&& next) {
    linksOf_.merge(next.linksOf_);
    for (auto& [to, links] : next.backlinksOf_) {
      std::vector<ResolvedLink>& mine = backlinksOf_[to];
      if (mine.empty()) {
        mine = std::move(links);
        continue;
      }
      mine.insert(mine.end(), std::make_move_iterator(links.begin()), std::make_move_iterator(links.end()));
    }
    named_.merge(next.named_);
    end_ = next.end_;
  }

  LinkMap& linksOf() { return linksOf_; }
  LinkMap& backlinksOf() { return backlinksOf_; }
  std::unordered_map<std::string, std::vector<std::string>>& named() { return named_; }

 private:
  std::vector<ResolvedLink> ResolveAt(const std::string& source, std::vector<RawVaultLink>& raws) {
    std::vector<ResolvedLink> links;
    links.reserve(raws.size());
    for (RawVaultLink& raw : raws) {
      ResolvedLink link = std::move(raw.link);
      ResolveLink(source, link);
      if (link.ToVault == vault_ && !link.To.empty() && Addresses(link, raw.folded)) {
        // Before removing duplicates: a note that links twice is listed twice.
        backlinksOf_[link.To].push_back(link);
      }
      links.push_back(std::move(link));
    }
    return Dedupe(std::move(links));
  }

  // Whether the link names the note it landed on itself, by its identifier
  // or by its folded name, as the backlink candidates in SQL do.
  bool Addresses(const ResolvedLink& link, const std::string& folded) const {
    auto it = rows_.addressing.find(link.To);
    if (it == rows_.addressing.end()) return false;
    const std::string& scheme = link.Target.Scheme;
    // A note without an identifier is never reached by one.
    if (scheme == kSchemeNote) return !it->second.identifier.empty() && it->second.identifier == link.Target.Value;
    if (scheme == kSchemeName) return it->second.folded == folded;
    return false;
  }

  void ResolveLink(const std::string& from, ResolvedLink& link) {
    const std::string& scheme = link.Target.Scheme;
    const std::string& value = link.Target.Value;
    if (scheme == kSchemeName) {
      const std::vector<std::string>& candidates = Candidates(value);
      if (candidates.empty()) return;
      link.ToVault = vault_;
      if (candidates.size() == 1) {
        link.To = candidates[0];
        return;
      }
      // The choice among several folds every candidate; it depends on the
      // folder written from and the name alone, and many notes of a folder
      // write the same names.
      std::string key = shared::note::domain::PathDir(from);
      key += '\0';
      key += value;
      auto it = chosen_.find(key);
      if (it == chosen_.end()) {
        it = chosen_.emplace(std::move(key), shared::note::domain::ChooseMatch(from, value, candidates)).first;
      }
      link.To = it->second.first;
      link.IsAmbiguous = it->second.second;
      return;
    }
    if (scheme == kSchemeNote) {
      if (auto it = rows_.identified.find(value); it != rows_.identified.end()) {
        link.ToVault = it->second.vault;
        link.To = it->second.path;
      }
    }
  }

  // The notes a written name may mean, as the candidates statement answers
  // them: the note at the name, at the name with ".md", and the notes of
  // its folded name; distinct, ascending.
  const std::vector<std::string>& Candidates(const std::string& value) {
    if (auto it = named_.find(value); it != named_.end()) return it->second;
    std::vector<std::string> list;
    const std::string folded = shared::note::domain::FoldName(shared::note::domain::LinkName(value));
    if (auto it = rows_.pathsByFolded.find(folded); it != rows_.pathsByFolded.end()) list = it->second;
    bool added = false;
    for (const std::string& path : {value, value + ".md"}) {
      if (rows_.notes.contains(path) && std::find(list.begin(), list.end(), path) == list.end()) {
        list.push_back(path);
        added = true;
      }
    }
    if (added) std::sort(list.begin(), list.end());
    return named_.emplace(value, std::move(list)).first->second;
  }

  const VaultID& vault_;
  VaultRows& rows_;
  size_t begin_;
  size_t end_;
  LinkMap linksOf_;
  LinkMap backlinksOf_;
  std::unordered_map<std::string, std::vector<std::string>> named_;
  // Folder written from, a zero byte and the name, to the choice made.
  std::unordered_map<std::string, std::pair<std::string, bool>> chosen_;
};

// More parts than this gain little: resolving is a small share of a load.
constexpr size_t kMostResolveParts = 4;

// Every link of the vault resolved, in one resolver over all its sources.
base::Result<VaultLinkResolver> ResolveLinks(const base::Context& ctx, const VaultID& vault, VaultRows& rows,
                                             size_t links_per_part) {
  size_t links = 0;
  for (const SourceLinks& source : rows.sources) links += source.links.size();
  const size_t parts = std::clamp<size_t>(links / std::max<size_t>(links_per_part, 1), 1, kMostResolveParts);
  std::vector<VaultLinkResolver> resolvers;
  resolvers.reserve(parts);
  size_t begin = 0;
  size_t taken = 0;
  for (size_t part = 1; part <= parts; ++part) {
    size_t end = begin;
    const size_t goal = links * part / parts;
    while (end < rows.sources.size() && (part == parts || taken < goal)) taken += rows.sources[end++].links.size();
    resolvers.emplace_back(vault, rows, begin, end);
    begin = end;
  }
  if (resolvers.size() == 1) {
    QUORL_RETURN_IF_ERROR(resolvers.front().Resolve(ctx));
  } else {
    base::TaskGroup group(ctx);
    for (VaultLinkResolver& resolver : resolvers) {
      group.Go([&resolver](const base::Context& c) { return resolver.Resolve(c); });
    }
    QUORL_RETURN_IF_ERROR(group.Wait());
  }
  for (size_t i = 1; i < resolvers.size(); ++i) resolvers.front().Append(std::move(resolvers[i]));
  return std::move(resolvers.front());
}

// The lists as the cache keeps them.
std::unordered_map<std::string, SharedLinks> Shared(LinkMap&& lists) {
  std::unordered_map<std::string, SharedLinks> out;
  out.reserve(lists.size());
  for (auto& [path, links] : lists) {
    out.emplace(path, std::make_shared<const std::vector<ResolvedLink>>(std::move(links)));
  }
  return out;
}

// Every path the graph holds with what it knows of it.
std::shared_ptr<const GraphIndex> IndexOf(const std::unordered_map<std::string, SharedNote>& notes,
                                          const std::unordered_map<std::string, SharedLinks>& links_of,
                                          const std::unordered_map<std::string, SharedLinks>& backlinks_of) {
  std::unordered_map<std::string_view, size_t> at;
  std::vector<GraphIndex::Entry> entries;
  entries.reserve(notes.size() + links_of.size());
  auto entry = [&](const std::string& path) -> GraphIndex::Entry& {
    auto [it, added] = at.try_emplace(path, entries.size());
    if (added) entries.push_back(GraphIndex::Entry{.path = path});
    return entries[it->second];
  };
  for (const auto& [path, note] : notes) entry(path).note = note;
  for (const auto& [path, links] : links_of) entry(path).links = links;
  for (const auto& [path, links] : backlinks_of) entry(path).backlinks = links;
  return std::make_shared<const GraphIndex>(std::move(entries));
}

// The vault's row from the cache, else from the read pool (stored under
// generation); none for a vault the index does not hold.
base::Result<std::optional<int64_t>> GetGraphVault(const base::Context& ctx, StatementCache& statements,
                                                   Cache* cache, uint64_t generation, const VaultID& vault) {
  if (auto cached = GetVaultRow(cache, vault)) return cached;
  auto row = VaultRow(ctx, statements, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::optional<int64_t>();
    return base::Fail(row.error());
  }
  SetVaultRow(cache, generation, vault, *row);
  return std::optional<int64_t>(*row);
}

}  // namespace

base::Result<void> EnsureGraphLoaded(const base::Context& ctx, const platform::sqlite::DB& read, Cache* cache,
                                     const VaultID& vault, const GraphLoadOptions& options) {
  if (cache == nullptr || IsVaultGraphLoaded(cache, vault)) return base::Ok();
  const uint64_t generation = GetGeneration(cache);
  // One read for all three statements, so that notes and links agree.
  StatementCache statements(read);
  VaultRows rows;
  std::optional<int64_t> row;
  base::Result<void> loaded = [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(row, GetGraphVault(ctx, statements, cache, generation, vault));
    if (!row) return base::Ok();
    QUORL_RETURN_IF_ERROR(LoadVaultNotes(ctx, statements, *row, rows));
    QUORL_RETURN_IF_ERROR(LoadVaultLinks(ctx, statements, *row, rows));
    return LoadIdentifiedNotes(ctx, statements, rows);
  }();
  if (auto closed = statements.Close(); !closed) {
    if (!loaded) return base::Fail(base::Join({loaded.error(), closed.error()}));
    return closed;
  }
  if (!loaded) return loaded;
  if (!row) return base::Ok();

  QUORL_ASSIGN_OR_RETURN(VaultLinkResolver resolver, ResolveLinks(ctx, vault, rows, options.links_per_part));
  // Made shared before the lock is taken.
  auto links_of = Shared(std::move(resolver.linksOf()));
  auto backlinks_of = Shared(std::move(resolver.backlinksOf()));
  auto graph = IndexOf(rows.notes, links_of, backlinks_of);
  StoreInVault(cache, generation, vault, [&](VaultCache& vc) {
    vc.row = *row;
    vc.hasRow = true;
    vc.isGraphLoaded = true;
    vc.linksOf = std::move(links_of);
    vc.backlinksOf = std::move(backlinks_of);
    vc.notes = std::move(rows.notes);
    vc.graph = std::move(graph);
    vc.types = std::move(rows.types);
    vc.rawFrontmatter = std::move(rows.rawFrontmatter);
    for (auto& [name, paths] : resolver.named()) vc.named.insert_or_assign(name, std::move(paths));
  });
  return base::Ok();
}

base::Result<void> PrepareGraph(const base::Context& ctx, const platform::sqlite::DB& read, Cache* cache,
                                const VaultID& vault, const GraphLoadOptions& options) {
  if (cache == nullptr || IsVaultGraphLoaded(cache, vault) || cache->IsLoading(vault)) return base::Ok();
  const uint64_t generation = GetGeneration(cache);
  StatementCache statements(read);
  base::Result<int64_t> notes = [&]() -> base::Result<int64_t> {
    QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, GetGraphVault(ctx, statements, cache, generation, vault));
    if (!row) return int64_t{-1};
    int64_t count = 0;
    QUORL_RETURN_IF_ERROR(statements
                              .QueryRowContext(ctx, internal::Statement("vault_notes_up_to"),
                                               {*row, std::max<int64_t>(options.most_notes_at_once, 0) + 1})
                              .Scan(count));
    return count;
  }();
  if (auto closed = statements.Close(); !closed) {
    if (!notes) return base::Fail(base::Join({notes.error(), closed.error()}));
    return closed;
  }
  if (!notes) return base::Fail(notes.error());
  if (*notes < 0) return base::Ok();
  if (*notes <= options.most_notes_at_once) return EnsureGraphLoaded(ctx, read, cache, vault, options);
  // A failure stores nothing: the next batch that finds no graph starts
  // another load.
  cache->StartLoad(vault, [read, cache, vault, options](const base::Context& c) {
    (void)EnsureGraphLoaded(c, read, cache, vault, options);
  });
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::index::note
