/*
 * Finds the notes that links point to and drops repeated links. PrefetchCandidates fills the maps
 * of a Resolution for many links with few statements, and Resolve then answers each link from
 * those maps, asking the database only for what they lack. An entry with nothing in it means
 * "looked up, not found" and a missing entry "not looked up yet", so even a failed search is made
 * once a run. Lists found for names are also shared with other runs through the cache.
 * StatementCache keeps its prepared statements and one read transaction until Close.
 */
#include "core/kernel/adapter/index/note/resolution.h"

#include <algorithm>
#include <unordered_set>

#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/rows.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using platform::sqlite::Rows;
using platform::sqlite::Stmt;
using shared::note::domain::ResolvedLink;


using platform::sqlite::ForEach;

// Both lookups by folded name go through here, so a name read alone and one read in a batch are
// searched under the same key.
std::string FoldedLinkName(std::string_view name) {
  return shared::note::domain::FoldName(shared::note::domain::LinkName(name));
}

// One statement for every name the run still lacks: the notes at each name
// (and the name with ".md") and the notes of each folded name.
base::Result<void> ReadCandidateNames(const base::Context& ctx, Resolution& r, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  std::vector<std::string> folded;
  // Lead from a returned row back to the names that asked for it, as several can share a key. The
  // names "a" and "a.md" both ask for the path "a.md", so a row for it belongs in both lists.
  std::unordered_map<std::string, std::vector<std::string>> by_path;
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  paths.reserve(names.size() * 2);
  for (const std::string& name : names) {
    r.named[name];  // an empty list until rows come
    for (std::string path : {name, name + ".md"}) {
      by_path[path].push_back(name);
      paths.push_back(std::move(path));
    }
    std::string f = FoldedLinkName(name);
    auto& under = by_folded[f];
    // An empty list means the folded name is new. The test has to come before the push below, or
    // no folded name would ever be asked for.
    if (under.empty()) folded.push_back(f);
    under.push_back(name);
  }
  // Each list travels as one JSON array, so the statement text stays the same for any number of
  // names.
  QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement("candidates_at"),
                                                              {r.vault, base::JsonArray(paths), r.vault,
                                                               base::JsonArray(folded)}));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    std::string folded_name;
    QUORL_RETURN_IF_ERROR(rows.Scan(path, folded_name));
    // A row may fit a name in both ways. For the name "a", the row "a.md" is added here by its
    // path and skipped below, while "dir/a.md" is added below by its folded name alone. Without
    // the skip a note would stand twice among the candidates.
    if (auto it = by_path.find(path); it != by_path.end()) {
      for (const std::string& name : it->second) r.named[name].push_back(path);
    }
    if (auto it = by_folded.find(folded_name); it != by_folded.end()) {
      for (const std::string& name : it->second) {
        // That name has it through its path already.
        if (path == name || path == name + ".md") continue;
        r.named[name].push_back(path);
      }
    }
    return base::Ok();
  }));
  SetNamed(r.cache, r.generation, r.vaultID, names, r.named);
  return base::Ok();
}

// One statement for the identifiers the run still lacks, from two on.
base::Result<void> PrefetchIdentifiers(const base::Context& ctx, Resolution& r, const std::vector<ResolvedLink>& links) {
  // Collects each identifier once, leaving out those this run has already looked up.
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const ResolvedLink& link : links) {
    if (link.Target.Scheme != shared::note::domain::kSchemeNote) continue;
    const std::string& id = link.Target.Value;
    if (r.identified.contains(id) || !seen.insert(id).second) continue;
    ids.push_back(id);
  }
  // A single identifier is left to Resolve, which looks it up and remembers it by itself.
  if (ids.size() < 2) return base::Ok();
  // Marks them all as looked up, so that those without a row are not asked for again. The empty
  // path also tells the loop below that no row has come yet.
  for (const std::string& id : ids) r.identified[id] = IdentifiedNote{};
  // No vault is passed: an identifier may lead to a note of another vault.
  QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(ctx, internal::Statement("notes_by_identifier_at"),
                                                              {base::JsonArray(ids)}));
  return ForEach(rows, [&]() -> base::Result<void> {
    std::string id;
    std::string vault;
    std::string path;
    QUORL_RETURN_IF_ERROR(rows.Scan(id, vault, path));
    // The first row of an identifier is the note the single lookup chooses.
    IdentifiedNote& note = r.identified[id];
    if (note.path.empty()) note = IdentifiedNote{VaultID(std::move(vault)), std::move(path)};
    return base::Ok();
  });
}

}  // namespace

// Opens the read transaction at first use, and later calls get the same one. The pointer leads
// into tx_ and is good until Close.
base::Result<platform::sqlite::Tx*> StatementCache::Begin(const base::Context& ctx) {
  if (!tx_) {
    QUORL_ASSIGN_OR_RETURN(platform::sqlite::Tx tx, db_.BeginTx(ctx, platform::sqlite::TxOptions{.read_only = true}));
    tx_ = std::move(tx);
  }
  return &*tx_;
}

// Statements are kept under their text as given and trimmed only for preparing, so a caller must
// pass the same text to meet the same statement. The pointer handed back belongs to ready_ and
// ends with Close.
base::Result<Stmt*> StatementCache::Prepare(const base::Context& ctx, std::string_view text) {
  const std::string key(text);
  if (auto it = ready_.find(key); it != ready_.end()) return &it->second;
  QUORL_ASSIGN_OR_RETURN(platform::sqlite::Tx * tx, Begin(ctx));
  QUORL_ASSIGN_OR_RETURN(Stmt stmt, tx->PrepareContext(ctx, base::TrimSpace(text)));
  return &ready_.emplace(key, std::move(stmt)).first->second;
}

base::Result<platform::sqlite::ExecResult> StatementCache::ExecContext(const base::Context& ctx,
                                                                       std::string_view query,
                                                                       const platform::sqlite::Args& args) {
  QUORL_ASSIGN_OR_RETURN(Stmt * stmt, Prepare(ctx, query));
  return stmt->ExecContext(ctx, args);
}

base::Result<Rows> StatementCache::QueryContext(const base::Context& ctx, std::string_view query,
                                                const platform::sqlite::Args& args) {
  QUORL_ASSIGN_OR_RETURN(Stmt * stmt, Prepare(ctx, query));
  return stmt->QueryContext(ctx, args);
}

platform::sqlite::Row StatementCache::QueryRowContext(const base::Context& ctx, std::string_view query,
                                                      const platform::sqlite::Args& args) {
  auto stmt = Prepare(ctx, query);
  // A Row is returned without a Result around it, so a failed preparation cannot be reported here.
  // The query is run unprepared instead, and its Row carries the outcome; db_ serves when not even
  // the transaction could be opened.
  if (stmt) return (*stmt)->QueryRowContext(ctx, args);
  if (tx_) return tx_->QueryRowContext(ctx, base::TrimSpace(query), args);
  return db_.QueryRowContext(ctx, base::TrimSpace(query), args);
}

// Closes the statements before ending the transaction they were prepared in. One failure does not
// stop the rest: errors are gathered and returned joined, and a transaction that is already done
// is not counted as one. Both members are left empty, so a later query starts a new transaction.
base::Result<void> StatementCache::Close() {
  std::vector<base::Error> errors;
  for (auto& [text, stmt] : ready_) {
    if (auto closed = stmt.Close(); !closed) errors.push_back(closed.error());
  }
  ready_.clear();
  if (tx_) {
    // Nothing was written: ending the read is all that is left.
    if (auto ended = tx_->Rollback(); !ended && !base::Is(ended.error(), platform::sqlite::ErrTxDone())) {
      errors.push_back(ended.error());
    }
    tx_.reset();
  }
  if (base::Error err = base::Join(std::move(errors))) return base::Fail(err);
  return base::Ok();
}

// Looks in the run's own map, then in the shared cache, then in the database, and leaves the
// answer in the map in each case. An empty list is an answer too, and is kept like any other.
base::Result<std::vector<std::string>> GetCandidates(const base::Context& ctx, Resolution& r,
                                                     const std::string& name) {
  if (auto it = r.named.find(name); it != r.named.end()) return it->second;
  CopyNamedInto(r.cache, r.vaultID, {name}, r.named);
  if (auto it = r.named.find(name); it != r.named.end()) return it->second;
  // The statement takes three keys, each with its vault: the path as written, the path with ".md",
  // and the folded name.
  QUORL_ASSIGN_OR_RETURN(Rows rows, r.statements.QueryContext(
                                        ctx, internal::Statement("candidates"),
                                        {r.vault, name, r.vault, name + ".md", r.vault, FoldedLinkName(name)}));
  std::vector<std::string> paths;
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    QUORL_RETURN_IF_ERROR(rows.Scan(path));
    paths.push_back(std::move(path));
    return base::Ok();
  }));
  r.named[name] = paths;
  SetNamed(r.cache, r.generation, r.vaultID, {name}, r.named);
  return paths;
}

base::Result<void> PrefetchCandidates(const base::Context& ctx, Resolution& r, const std::vector<ResolvedLink>& links) {
  QUORL_RETURN_IF_ERROR(PrefetchIdentifiers(ctx, r, links));
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const ResolvedLink& link : links) {
    if (link.Target.Scheme != shared::note::domain::kSchemeName) continue;
    const std::string& name = link.Target.Value;
    // Skips names known to this run and those already collected, so each name is asked for once.
    if (r.named.contains(name) || !seen.insert(name).second) continue;
    names.push_back(name);
  }
  if (names.empty()) return base::Ok();
  CopyNamedInto(r.cache, r.vaultID, names, r.named);
  // Whatever the cache supplied is now in r.named; only the rest goes to the database.
  std::erase_if(names, [&](const std::string& name) { return r.named.contains(name); });
  if (names.empty()) return base::Ok();
  if (names.size() == 1) {
    // The returned list is not needed here. The call is made for the entry it leaves in r.named,
    // where Resolve will find it.
    QUORL_RETURN_IF_ERROR(GetCandidates(ctx, r, names[0]));
    return base::Ok();
  }
  return ReadCandidateNames(ctx, r, names);
}

// Fills in the target of one link. A name without a match gets an empty path and its vault is not
// set; a link of any other scheme, such as a web address, is left untouched.
base::Result<void> Resolve(const base::Context& ctx, Resolution& r, std::string_view from, ResolvedLink& link) {
  const std::string& scheme = link.Target.Scheme;
  const std::string& value = link.Target.Value;
  if (scheme == shared::note::domain::kSchemeName) {
    QUORL_ASSIGN_OR_RETURN(std::vector<std::string> candidates, GetCandidates(ctx, r, value));
    auto [path, ambiguous] = shared::note::domain::ChooseMatch(from, value, candidates);
    link.To = path;
    link.IsAmbiguous = ambiguous;
    // A name never reaches a note of another vault.
    if (!path.empty()) link.ToVault = r.vaultID;
    return base::Ok();
  }
  if (scheme == shared::note::domain::kSchemeNote) {
    auto it = r.identified.find(value);
    if (it == r.identified.end()) {
      IdentifiedNote note;
      QUORL_ASSIGN_OR_RETURN(auto got, (r.statements.QueryRowContext(ctx, internal::Statement("note_by_identifier"),
                                                                      {value})
                                            .Get<std::string, std::string>()));
      // No row is not an error: the empty note is remembered, and the link ends with an empty
      // path.
      if (got) {
        note.vault = VaultID(std::move(std::get<0>(*got)));
        note.path = std::move(std::get<1>(*got));
      }
      it = r.identified.emplace(value, std::move(note)).first;
    }
    link.ToVault = it->second.vault;
    link.To = it->second.path;
    return base::Ok();
  }
  return base::Ok();
}

// Keeps one link for each resolved path, or for each target where nothing was found, in the order
// first met. A link with a role of its own takes the place of a plain reference: A as ref, B as
// ref, A as parent gives A as parent, B as ref.
std::vector<ResolvedLink> Dedupe(std::vector<ResolvedLink> links) {
  std::vector<ResolvedLink> out;
  out.reserve(links.size());
  // A note writes a few links as a rule: their keys are compared one by one,
  // and only a long list pays for a table.
  constexpr size_t kMostLinksSearched = 32;
  std::vector<std::string> keys;
  std::unordered_map<std::string, size_t> place;
  const bool is_short = links.size() <= kMostLinksSearched;
  if (is_short) keys.reserve(links.size());
  for (ResolvedLink& link : links) {
    // A zero byte never begins a path, so an unresolved key never meets one.
    std::string key = !link.To.empty() ? link.To : std::string(1, '\0') + link.Target.String();
    size_t at = out.size();
    if (is_short) {
      // keys and out grow together, so a position in one is the position in the other. A key that
      // is not found gives keys.size(), which equals out.size() and marks the link as new.
      at = static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
      if (at == keys.size()) keys.push_back(std::move(key));
    } else {
      // emplace leaves an existing entry alone and returns it, so a repeated key yields the place
      // of its first link and a new one yields out.size().
      at = place.emplace(std::move(key), out.size()).first->second;
    }
    if (at == out.size()) {
      out.push_back(std::move(link));
      continue;
    }
    ResolvedLink& kept = out[at];
    // Between two links that both have a role of their own, the first one stays.
    if (kept.Role == shared::note::domain::kRoleRef && link.Role != shared::note::domain::kRoleRef) {
      kept = std::move(link);
    }
  }
  return out;
}

}  // namespace quorl::core::kernel::adapter::index::note
