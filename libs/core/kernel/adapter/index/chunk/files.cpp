/*
 * Answers questions about a vault's sources and chunks with named SQL statements on the database
 * handle it was given. A lookup first turns the vault id into its row through vault::FindRow, and
 * an unknown vault ends it there with an empty answer, not an error. The row is then bound to the
 * statement together with the caller's arguments, and the columns are scanned by position into the
 * result, so a statement and its Scan call must change together. The two listings that take a
 * limit share Paths, which checks the limit and assembles the arguments.
 */
#include "core/kernel/adapter/index/chunk/files.h"

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/chunk/reading.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using platform::sqlite::ForEach;
using internal::Statement;
using internal::TimeOf;
using shared::note::domain::SourceKind;

}  // namespace

base::Result<std::map<std::string, FileStat>> Files::GetFileStats(const base::Context& ctx, const VaultID& vault,
                                                                  std::string_view kind) {
  std::map<std::string, FileStat> stats;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return stats;
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, Statement("file_stats"), {*row, kind}));
  // An error returned inside the callback ends the callback; this outer macro then hands it to the
  // caller, and the stats gathered so far are dropped.
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    FileStat stat;
    int64_t mtime = 0;
    QUORL_RETURN_IF_ERROR(rows.Scan(stat.Path, stat.Size, mtime));
    stat.ModTime = TimeOf(mtime);
    // The key needs its own copy, since the call below moves stat, Path included, into the map's
    // value.
    std::string path = stat.Path;
    stats.insert_or_assign(std::move(path), std::move(stat));
    return base::Ok();
  }));
  return stats;
}

base::Result<std::vector<FileStat>> Files::GetSourcesUnder(const base::Context& ctx, const VaultID& vault,
                                                           std::string_view path) {
  std::vector<FileStat> stats;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return stats;
  // Puts the path asked into errors from the query and from reading its rows. An error of the
  // vault lookup above goes up without it.
  auto fail = [&](const base::Error& err) {
    return base::Fail(base::Errorf("what the vault holds at %s and under it: %w", path, err));
  };
  const std::string folder = std::string(path) + "/";
  // '0' is the byte right after '/', so in byte order the strings from "notes/" up to but not
  // including "notes0" are exactly those that begin with "notes/". "notes.md" sorts before that
  // range and "notesX/a.md" after it.
  const std::string after = std::string(path) + "0";
  // path itself is bound besides the two bounds, because a source exactly at path lies outside the
  // folder's range.
  auto rows = db_.QueryContext(ctx, Statement("file_stats_under"), {*row, path, folder, after});
  if (!rows) return fail(rows.error());
  auto read = ForEach(*rows, [&]() -> base::Result<void> {
    FileStat stat;
    std::string kind;
    int64_t mtime = 0;
    QUORL_RETURN_IF_ERROR(rows->Scan(stat.Path, kind, stat.Size, mtime));
    stat.Kind = SourceKind(std::move(kind));
    stat.ModTime = TimeOf(mtime);
    stats.push_back(std::move(stat));
    return base::Ok();
  });
  if (!read) return fail(read.error());
  return stats;
}

base::Result<std::optional<Record>> Files::GetRecord(const base::Context& ctx, const VaultID& vault, int64_t chunk) {
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::optional<Record>();
  // The chunk comes first and the vault's row second, unlike the other statements here. Binding
  // the vault as well makes a chunk of another vault read as no record.
  return db_.QueryRowContext(ctx, Statement("record"), {chunk, *row})
      .Get<Record>([&](const platform::sqlite::Rows& rows) -> base::Result<Record> {
        Record r;
        // Taken from the argument, as the columns scanned below do not include it. ChunkHash,
        // MTime and Source keep their defaults.
        r.Chunk = chunk;
        QUORL_RETURN_IF_ERROR(rows.Scan(r.Path, r.Producer, r.ContentHash, r.Start, r.Length, r.Location, r.Parent));
        return r;
      });
}

// statement serves only to name the listing in the error message; query is the SQL that runs.
base::Result<std::vector<std::string>> Files::Paths(const base::Context& ctx, const VaultID& vault,
                                                    std::string_view statement, std::string_view query,
                                                    const platform::sqlite::Args& args, int64_t limit) {
  // Checked before the vault lookup, so a bad limit fails for an unknown vault too. SQLite reads a
  // negative LIMIT as no limit at all, and an empty page for 0 would look like the end of the
  // listing.
  if (limit < 1) return base::Fail(base::Errorf("%s needs a positive limit, got %d", statement, limit));
  std::vector<std::string> paths;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return paths;
  // Fixes the parameter order for every query passed in: the vault's row, then the caller's
  // arguments, then the limit. For GetUnchunkedSources that is row, kind, after, limit.
  platform::sqlite::Args all = {*row};
  all.insert(all.end(), args.begin(), args.end());
  all.emplace_back(limit);
  QUORL_ASSIGN_OR_RETURN(auto rows, db_.QueryContext(ctx, query, all));
  QUORL_RETURN_IF_ERROR(ForEach(rows, [&]() -> base::Result<void> {
    std::string path;
    QUORL_RETURN_IF_ERROR(rows.Scan(path));
    paths.push_back(std::move(path));
    return base::Ok();
  }));
  return paths;
}

base::Result<std::vector<std::string>> Files::GetUnchunkedSources(const base::Context& ctx, const VaultID& vault,
                                                                  std::string_view kind, int64_t limit,
                                                                  std::string_view after) {
  // To page through, pass the last path received as after; that path itself is not listed again.
  return Paths(ctx, vault, "unchunked", Statement("unchunked"), {kind, after}, limit);
}

base::Result<std::vector<std::string>> Files::GetSourcesWithOtherRecipe(const base::Context& ctx,
                                                                        const VaultID& vault, std::string_view kind,
                                                                        const std::vector<std::string>& recipes,
                                                                        int64_t limit, std::string_view after) {
  // The recipes travel as one JSON array in a single parameter, so the statement's text stays the
  // same for any number of them, none included.
  return Paths(ctx, vault, "stale_recipe", Statement("stale_recipe"), {kind, base::JsonArray(recipes), after},
               limit);
}

base::Result<std::optional<SourceText>> Files::GetSourceText(const base::Context& ctx, const VaultID& vault,
                                                             std::string_view path) {
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return std::optional<SourceText>();
  auto got = db_.QueryRowContext(ctx, Statement("source_text"), {*row, path})
                 .Get<SourceText>([&](const platform::sqlite::Rows& rows) -> base::Result<SourceText> {
                   SourceText text;
                   // The path asked is copied in, since the columns scanned below do not include
                   // it.
                   text.Path = std::string(path);
                   QUORL_RETURN_IF_ERROR(rows.Scan(text.Producer, text.ContentHash, text.Size, text.MTime));
                   return text;
                 });
  // Only a failed read gets here. A path without a source is a success that holds an empty
  // optional.
  if (!got) return base::Fail(base::Errorf("reading %s: %w", path, got.error()));
  return got;
}

base::Result<std::vector<SourceText>> Files::GetRecognizedSources(const base::Context& ctx, const VaultID& vault,
                                                                  std::string_view kind) {
  std::vector<SourceText> texts;
  QUORL_ASSIGN_OR_RETURN(auto row, vault::FindRow(ctx, db_, vault));
  if (!row) return texts;
  auto fail = [](const base::Error& err) { return base::Fail(base::Errorf("what a model made the text of: %w", err)); };
  auto rows = db_.QueryContext(ctx, Statement("recognized"), {*row, kind});
  if (!rows) return fail(rows.error());
  auto read = ForEach(*rows, [&]() -> base::Result<void> {
    SourceText t;
    // Just three columns are read, which is why Size and MTime stay 0 even when the index has
    // them.
    QUORL_RETURN_IF_ERROR(rows->Scan(t.Path, t.Producer, t.ContentHash));
    texts.push_back(std::move(t));
    return base::Ok();
  });
  if (!read) return fail(read.error());
  return texts;
}

}  // namespace quorl::core::kernel::adapter::index::chunk
