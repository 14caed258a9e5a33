/*
 * Reads stored frontmatter for two kinds of callers. ListFrontmatter goes to the database on every
 * call that can yield notes, and returns values with their number literals, either as a page over
 * the vault or at given paths. GetHeads returns types and converted values, answers from the cache
 * what it can, and reads the rest with one statement. In both, a vault the index does not hold
 * yields no error, while one unreadable frontmatter fails the whole call.
 */
#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "shared/note/yaml/literal_json.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/resolution.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "platform/sqlite/errors.h"
#include "platform/sqlite/rows.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using FrontmatterNote = domain::frontmatter::Note;
using shared::note::domain::Frontmatter;

// The requested keys; empty for every key.
using Keys = std::set<std::string, std::less<>>;

// The stored frontmatter's values with their number literals kept: all of
// them, or those of keys the note has (a missing key stays absent).
base::Result<Frontmatter> ReadValues(const std::optional<std::string>& stored, const Keys& keys) {
  // A note without stored frontmatter and a note with none of the asked keys both end as an empty
  // map.
  Frontmatter values;
  if (!stored) return values;
  auto value = shared::note::yaml::ReadLiteralJson(*stored);
  if (!value) return base::Fail(base::Errorf("read the stored frontmatter: %w", value.error()));
  if (!value->is_map()) return base::Fail(base::Errorf("read the stored frontmatter: %s", "not a JSON object"));
  for (auto& [key, v] : value->mutable_members()) {
    if (keys.empty() || keys.contains(key)) {
      values.insert_or_assign(key, std::move(v));
    }
  }
  return values;
}

// Puts the note's path before the error, as in "b.md: read the stored frontmatter: not a JSON
// object", so that a failed listing tells which note caused it.
base::Result<FrontmatterNote> MakeNote(int64_t source, std::string path, const std::optional<std::string>& stored,
                            const Keys& keys) {
  auto values = ReadValues(stored, keys);
  if (!values) return base::Fail(base::Errorf("%s: %w", path, values.error()));
  return FrontmatterNote{source, std::move(path), std::move(*values)};
}

// After and Limit are applied by the statement, so a caller gets the next page by passing the last
// path of this one as After. Keys narrow the values only: a note with none of them still takes a
// place in the page.
base::Result<std::vector<FrontmatterNote>> ListFrontmatterAfter(const base::Context& ctx, platform::sqlite::DB& db,
                                                     int64_t vault, const domain::frontmatter::Query& query) {
  QUORL_ASSIGN_OR_RETURN(auto rows, db.QueryContext(ctx, internal::Statement("frontmatter_after"),
                                                    {vault, query.After, query.Limit}));
  const Keys keys(query.Keys.begin(), query.Keys.end());
  std::vector<FrontmatterNote> notes;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    int64_t source = 0;
    std::string path;
    std::optional<std::string> stored;
    QUORL_RETURN_IF_ERROR(rows.Scan(source, path, stored));
    QUORL_ASSIGN_OR_RETURN(FrontmatterNote note, MakeNote(source, std::move(path), stored, keys));
    notes.push_back(std::move(note));
    return base::Ok();
  }));
  return notes;
}

base::Result<std::vector<FrontmatterNote>> ListFrontmatterAt(const base::Context& ctx, platform::sqlite::DB& db, int64_t vault,
                                                  const domain::frontmatter::Query& query) {
  // std::unique drops only equal neighbours, so the sort must come first. It also gives the
  // ascending order that After relies on: {"d/e.md", "a.md", "d/e.md"} becomes {"a.md", "d/e.md"}.
  std::vector<std::string> paths = query.Paths;
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const Keys keys(query.Keys.begin(), query.Keys.end());
  StatementCache statements(db);
  // The reads run inside a lambda so that each early return in it still reaches Close below.
  base::Result<std::vector<FrontmatterNote>> result = [&]() -> base::Result<std::vector<FrontmatterNote>> {
    QUORL_ASSIGN_OR_RETURN(platform::sqlite::Stmt * stmt, statements.Prepare(ctx, internal::Statement("frontmatter_note")));
    std::vector<FrontmatterNote> notes;
    for (const std::string& path : paths) {
      // After is exclusive: with "a.md" the note a.md itself is passed over. An empty After starts
      // at the first path.
      if (!query.After.empty() && path <= query.After) continue;
      // Counts notes found, not paths tried, and stops before another row is read.
      if (static_cast<int64_t>(notes.size()) >= query.Limit) break;
      QUORL_ASSIGN_OR_RETURN(auto got,
                             (stmt->QueryRowContext(ctx, {vault, path}).Get<int64_t, std::optional<std::string>>()));
      if (!got) continue;
      const auto& [source, stored] = *got;
      QUORL_ASSIGN_OR_RETURN(FrontmatterNote note, MakeNote(source, path, stored, keys));
      notes.push_back(std::move(note));
    }
    return notes;
  }();
  auto closed = statements.Close();
  // A failed close discards notes already read; when the reading failed too, both errors are
  // reported.
  if (!closed) {
    if (!result) return base::Fail(base::Join({result.error(), closed.error()}));
    return base::Fail(closed.error());
  }
  return result;
}

}  // namespace

base::Result<std::vector<FrontmatterNote>> QueryReads::ListFrontmatter(const base::Context& ctx, const VaultID& vault,
                                                            const domain::frontmatter::Query& query) {
  // Looked up before the limit is checked, so a failing lookup is reported even when the limit
  // would give an empty answer.
  auto row = VaultRow(ctx, db_, vault);
  if (!row) {
    if (base::Is(row.error(), ErrVaultNotInIndex())) return std::vector<FrontmatterNote>();
    return base::Fail(row.error());
  }
  // A negative limit would mean no limit to SQLite; below 1 answers nothing.
  if (query.Limit <= 0) return std::vector<FrontmatterNote>();
  // An empty Paths means every note of the vault, not none.
  if (query.Paths.empty()) return ListFrontmatterAfter(ctx, db_, *row, query);
  return ListFrontmatterAt(ctx, db_, *row, query);
}

// A path that holds no note is left out of the answer, and a path given twice appears once. An
// error returns no heads at all, not even those the cache had.
base::Result<std::unordered_map<std::string, Head>> Queries::GetHeads(const base::Context& ctx,
                                                                      const VaultID& vault,
                                                                      const std::vector<std::string>& paths) {
  using Answer = std::unordered_map<std::string, Head>;
  if (paths.empty()) return Answer();
  Cache* cache = Followed(ctx, cache_);
  QUORL_ASSIGN_OR_RETURN(Split<Head> split, SplitHeads(cache, vault, paths));
  Answer answer = std::move(split.hits);
  // With all paths answered by the cache, neither the vault's row nor the notes are read.
  if (split.missing.empty()) return answer;
  auto row = GetVaultRowCached(ctx, vault);
  if (!row) {
    // Returns before SetHeads, so nothing is remembered about the paths of an unknown vault.
    if (base::Is(row.error(), ErrVaultNotInIndex())) return answer;
    return base::Fail(row.error());
  }
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, internal::Statement("heads_at"),
                                                     {*row, base::JsonArray(split.missing)}));
  // Kept apart from answer because SetHeads is to get only what this read found; a failure on any
  // row returns before anything is stored.
  Answer fetched;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    std::string type;
    std::optional<std::string> stored;
    QUORL_RETURN_IF_ERROR(rows.Scan(path, type, stored));
    auto values = ReadHeadValues(stored);
    if (!values) return base::Fail(base::Errorf("%s: %w", path, values.error()));
    fetched.insert_or_assign(std::move(path), Head{NoteType(std::move(type)), std::move(*values)});
    return base::Ok();
  }));
  // Stored under the generation seen before reading: a change since then
  // drops them, and a missed path without a row is kept as holding no note.
  SetHeads(cache, split.generation, vault, split.missing, fetched);
  // Moves the heads out of fetched, so this has to follow SetHeads.
  for (auto& [path, head] : fetched) answer.insert_or_assign(path, std::move(head));
  return answer;
}

}  // namespace quorl::core::kernel::adapter::index::note
