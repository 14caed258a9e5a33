// Link resolution against the index: which note a written name means in
// one vault, which note an identifier means in any vault, and whether the
// choice among several notes of one name was a guess. The reads of this
// package build on these pieces: a run over one vault with its own
// statement cache and tables, the resolution of one link, candidate lookups
// fetched in batches, and the removal of duplicate links.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "base/result.h"
#include "core/kernel/adapter/index/note/cache.h"
#include "core/kernel/adapter/index/note/note.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/words.h"

namespace quorl::core::kernel::adapter::index::note {

// Statements prepared once per run and reused, all read in one read
// transaction of the pool, so a run sees one state of the index. Belongs to
// the task that made it; never shared.
class StatementCache final : public platform::sqlite::Querier {
 public:
  explicit StatementCache(platform::sqlite::DB db) : db_(std::move(db)) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() override { (void)Close(); }

  // The statement prepared from text (trimmed), prepared at its first use.
  base::Result<platform::sqlite::Stmt*> Prepare(const base::Context& ctx, std::string_view text);

  base::Result<platform::sqlite::ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                                         const platform::sqlite::Args& args = {}) override;
  base::Result<platform::sqlite::Rows> QueryContext(const base::Context& ctx, std::string_view query,
                                                    const platform::sqlite::Args& args = {}) override;
  // When text cannot be prepared it runs unprepared, so that the failure
  // shows when the row is read.
  platform::sqlite::Row QueryRowContext(const base::Context& ctx, std::string_view query,
                                        const platform::sqlite::Args& args = {}) override;

  // Closes every statement and ends the read; all failures joined.
  base::Result<void> Close();

  // How many statements this cache has prepared.
  size_t prepared() const { return ready_.size(); }

 private:
  base::Result<platform::sqlite::Tx*> Begin(const base::Context& ctx);

  platform::sqlite::DB db_;
  std::optional<platform::sqlite::Tx> tx_;
  std::unordered_map<std::string, platform::sqlite::Stmt> ready_;
};

// The note that carries an identifier; both empty when none does.
struct IdentifiedNote {
  VaultID vault;
  std::string path;
};

// The state of one resolution run over one vault.
struct Resolution {
  StatementCache& statements;
  int64_t vault = 0;  // the vault's row
  VaultID vaultID;
  Cache* cache = nullptr;
  uint64_t generation = 0;  // of the cache, read when the run began
  // Written name (not folded) to its candidate paths, ascending.
  std::unordered_map<std::string, std::vector<std::string>> named;
  std::unordered_map<std::string, IdentifiedNote> identified;
};

// Runs op on a fresh resolution of vault. A vault the index does not hold
// answers not_in_index and no error. The statement cache is closed on every
// way out; a failure to close is joined to the error.
template <typename T>
base::Result<T> RunResolution(const base::Context& ctx, const platform::sqlite::DB& db, Cache* cache,
                              const VaultID& vault, const std::function<base::Result<T>(Resolution&)>& op,
                              T not_in_index) {
  StatementCache statements(db);
  base::Result<T> result = [&]() -> base::Result<T> {
    const uint64_t generation = GetGeneration(cache);
    int64_t row = 0;
    if (auto cached = GetVaultRow(cache, vault)) {
      row = *cached;
    } else {
      auto got = VaultRow(ctx, statements, vault);
      if (!got) {
        if (base::Is(got.error(), ErrVaultNotInIndex())) return std::move(not_in_index);
        return base::Fail(got.error());
      }
      row = *got;
      SetVaultRow(cache, generation, vault, row);
    }
    Resolution r{statements, row, vault, cache, generation, {}, {}};
    return op(r);
  }();
  auto closed = statements.Close();
  if (!closed) {
    if (!result) return base::Fail(base::Join({result.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return result;
}

// Fills To, ToVault and IsAmbiguous of a link written in the note at from:
// a "name" link among the run's vault's notes, a "note" link among the
// notes of every vault; any other scheme stays unresolved.
base::Result<void> Resolve(const base::Context& ctx, Resolution& r, std::string_view from,
                           shared::note::domain::ResolvedLink& link);

// The candidate paths of a written name, ascending.
base::Result<std::vector<std::string>> GetCandidates(const base::Context& ctx, Resolution& r,
                                                     const std::string& name);

// Asks for the candidates and identifiers of the links that the run does
// not know yet, in one statement each (names from two on, identifiers from
// two on).
base::Result<void> PrefetchCandidates(const base::Context& ctx, Resolution& r,
                                      const std::vector<shared::note::domain::ResolvedLink>& links);

// The links without duplicates: links landing on one path are one (the
// first keeps its place; a later link that is not a "ref" replaces a "ref"
// one); unresolved links are one per written address.
std::vector<shared::note::domain::ResolvedLink> Dedupe(std::vector<shared::note::domain::ResolvedLink> links);

// Reads one list per path with one prepared statement. read answers the
// path's list and whether to keep it; kept lists are answered by path. A
// vault the index does not hold answers an empty map.
template <typename T>
using PathReader = std::function<base::Result<std::pair<std::vector<T>, bool>>(
    platform::sqlite::Stmt& statement, int64_t vault_row, const std::string& path)>;

template <typename T>
base::Result<std::unordered_map<std::string, std::vector<T>>> QueryEachPath(
    const base::Context& ctx, platform::sqlite::DB db, const VaultID& vault, const std::vector<std::string>& paths,
    std::string_view statement, const PathReader<T>& read) {
  using Answer = std::unordered_map<std::string, std::vector<T>>;
  if (paths.empty()) return Answer();
  auto row = VaultRow(ctx, db, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return Answer();
    return base::Fail(row.error());
  }
  StatementCache statements(db);
  base::Result<Answer> result = [&]() -> base::Result<Answer> {
    QUORL_ASSIGN_OR_RETURN(platform::sqlite::Stmt * stmt, statements.Prepare(ctx, statement));
    Answer answer;
    answer.reserve(paths.size());
    for (const std::string& path : paths) {
      QUORL_ASSIGN_OR_RETURN(auto got, read(*stmt, *row, path));
      if (got.second) answer[path] = std::move(got.first);
    }
    return answer;
  }();
  auto closed = statements.Close();
  if (!closed) {
    if (!result) return base::Fail(base::Join({result.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return result;
}

}  // namespace quorl::core::kernel::adapter::index::note
