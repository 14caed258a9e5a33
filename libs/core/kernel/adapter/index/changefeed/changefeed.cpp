/*
 * Records file changes as numbered entries inside the caller's write transaction, and reads them
 * back by number range. A writer reads the source's state, stores the source, then has the two
 * states compared; a difference takes the vault's next number and is saved under it. Numbers come
 * from the index one at a time or through a Numbers object, which counts in memory. Because
 * numbers and entries go through the same transaction, a rollback takes back both. Publishing is
 * separate and touches no tables: it empties the cache, then wakes the watchers.
 */
#include "core/kernel/adapter/index/changefeed/changefeed.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/index/changefeed/sql_files.h"
#include "core/kernel/adapter/index/sqlfile/sqlfile.h"
#include "platform/sqlite/errors.h"

namespace quorl::core::kernel::adapter::index::changefeed {

namespace {

using domain::filechange::Change;
using domain::filechange::File;
using domain::filechange::Head;
using platform::sqlite::ErrNoRows;

using Statements = sqlfile::Statements<kEmbeddedFilesNames, EmbeddedFiles>;
using StatementName = Statements::Name;

std::string_view Statement(StatementName name) { return Statements::Text(name); }

// Rows that failed while read and again while closed give both failures.
base::Result<int64_t> NextSeq(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row) {
  const std::string_view next = Statement("next_seq");
  // Runs at most twice. Without a feed, attempt 0 finds no row, OpenFeed adds the feed and attempt
  // 1 asks again; if there is still no row, the call fails instead of looping.
  for (int attempt = 0;; ++attempt) {
    // The result has two layers: the outer one holds a failed statement, the inner one is empty
    // when there was no row.
    auto got = tx.QueryRowContext(ctx, next, {vault_row}).Get<int64_t>();
    if (!got) return base::Fail(base::Errorf("number the next change: %w", got.error()));
    if (*got) return **got;
    // No feed yet: open it once.
    if (attempt > 0) return base::Fail(base::Errorf("number the next change: %w", ErrNoRows()));
    QUORL_RETURN_IF_ERROR(OpenFeed(ctx, tx, vault_row));
  }
}

}  // namespace

base::Result<void> OpenFeed(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row) {
  if (auto done = tx.ExecContext(ctx, Statement("open_feed"), {vault_row}); !done) {
    return base::Fail(base::Errorf("open the change feed: %w", done.error()));
  }
  return base::Ok();
}

base::Result<State> ReadState(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                              std::string_view path) {
  auto got = tx.QueryRowContext(ctx, Statement("source_state"), {vault_row, path})
                 .Get<int64_t, int64_t, int64_t, std::string, std::string>();
  if (!got) return base::Fail(base::Errorf("read the source at %s: %w", path, got.error()));
  if (!*got) return State{};
  // Bound by position, so the types given to Get and these names must follow the column order of
  // source_state.
  auto& [id, size, modified_at, hash, note_type] = **got;
  return State{id, size, modified_at, std::move(hash), NoteType(std::move(note_type)), true};
}

base::Result<int64_t> Numbers::Next(const base::Context& ctx, sqlwrite::Transaction& tx) {
  // Zero can mean "none yet" because a feed's numbers start at 1. With 1 as the newest in the
  // index, the first call stores and returns 2, the next two return 3 and 4 from memory, and the
  // index stays at 2 until Store writes 4.
  if (stored_ == 0) {
    QUORL_ASSIGN_OR_RETURN(stored_, NextSeq(ctx, tx, vault_row_));
    last_ = stored_;
    return last_;
  }
  return ++last_;
}

base::Result<void> Numbers::Store(const base::Context& ctx, sqlwrite::Transaction& tx) {
  // Equal when no number was handed out (0 and 0), or just one, which next_seq has already put in
  // the index.
  if (last_ == stored_) return base::Ok();
  if (auto done = tx.ExecContext(ctx, Statement("store_seq"), {vault_row_, last_}); !done) {
    return base::Fail(base::Errorf("store the newest change number: %w", done.error()));
  }
  // Lets a second Store skip the write. A rollback does not undo this field, so the object must
  // not be used beyond its transaction.
  stored_ = last_;
  return base::Ok();
}

base::Result<void> RecordSaved(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                               std::string_view path, const State& before, Numbers* numbers) {
  // Read in the same transaction, so it sees what the caller has just stored.
  QUORL_ASSIGN_OR_RETURN(State now, ReadState(ctx, tx, vault_row, path));
  if (!now.IsFound) return base::Ok();
  // Another id at the same path means the row was replaced, so the file counts as new rather than
  // changed.
  if (!before.IsFound || before.ID != now.ID) {
    return Record(ctx, tx, vault_row, now.ID, domain::filechange::kFileAdded, NoteType(), "{}", numbers);
  }
  const bool same_stat = before.Size == now.Size && before.ModifiedAt == now.ModifiedAt;
  // An empty hash is unknown, not different. With size and time unchanged, going from no hash to
  // "h1" records nothing, while "h1" to "h2" records a change.
  const bool hashes_differ = !before.Hash.empty() && !now.Hash.empty() && before.Hash != now.Hash;
  if (same_stat && !hashes_differ) return base::Ok();
  // Under the earlier type too, so a note whose type changed is marked
  // under both.
  return Record(ctx, tx, vault_row, now.ID, domain::filechange::kFileChanged, before.NoteType, "{}", numbers);
}

base::Result<void> Record(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row, SourceID source,
                          std::string_view event, const NoteType& extra, std::string_view history, Numbers* numbers) {
  auto stored = [&]() -> base::Result<void> {
    // The number is taken before the entry is saved, so it is used up even when the source has no
    // row and save_change stores nothing.
    QUORL_ASSIGN_OR_RETURN(int64_t seq, numbers ? numbers->Next(ctx, tx) : NextSeq(ctx, tx, vault_row));
    QUORL_RETURN_IF_ERROR(
        tx.ExecContext(ctx, Statement("save_change"), {vault_row, source, event, seq, history, extra.view()}));
    return base::Ok();
  }();
  if (!stored) return base::Fail(base::Errorf("record %s of source %d: %w", event, source, stored.error()));
  return base::Ok();
}

base::Result<void> RecordNew(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row, SourceID source,
                             std::string_view event, std::string_view path, std::string_view note_type,
                             Numbers* numbers) {
  auto stored = [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(int64_t seq, numbers ? numbers->Next(ctx, tx) : NextSeq(ctx, tx, vault_row));
    // Must store the same entry as save_change would; the path and type come from the caller
    // instead of being read back from the rows.
    QUORL_RETURN_IF_ERROR(
        tx.ExecContext(ctx, Statement("save_new_change"), {vault_row, source, event, seq, path, note_type}));
    return base::Ok();
  }();
  if (!stored) return base::Fail(base::Errorf("record %s of source %d: %w", event, source, stored.error()));
  return base::Ok();
}

base::Result<void> RecordRemoved(const base::Context& ctx, sqlwrite::Transaction& tx, int64_t vault_row,
                                 SourceID source) {
  std::string history;
  // Has to come before clear_changes, which deletes the entries this history is gathered from.
  if (auto got = tx.QueryRowContext(ctx, Statement("note_type_history"), {vault_row, source}).Scan(history); !got) {
    return base::Fail(base::Errorf("read note type history of source %d: %w", source, got.error()));
  }
  if (auto cleared = tx.ExecContext(ctx, Statement("clear_changes"), {vault_row, source}); !cleared) {
    return base::Fail(base::Errorf("clear the changes of source %d: %w", source, cleared.error()));
  }
  // Only the current type gets the new number; earlier types keep theirs. A note marked "note" and
  // "book" at 5 and removed at 7 as a "book" shows both types to a reader from 0, but only "book"
  // to a reader from 5. The number comes straight from the index, so a Numbers object of this
  // vault must have stored its own first.
  return Record(ctx, tx, vault_row, source, domain::filechange::kFileRemoved, NoteType(), history);
}

base::Result<void> Trim(const base::Context& ctx, sqlwrite::Transaction& tx, std::chrono::nanoseconds age) {
  // The order matters: trim_seq finds the newest number among the old removals, which trim then
  // deletes. After removal 4 is trimmed, a cursor at 3 has missed it and is reset, while one at 4
  // can go on.
  static constexpr StatementName kTrims[] = {"trim_seq", "trim"};
  for (StatementName name : kTrims) {
    auto done = tx.ExecContext(ctx, Statement(name), {domain::filechange::kFileRemoved, age.count()});
    if (!done) return base::Fail(base::Errorf("%s: %w", name.view(), done.error()));
  }
  return base::Ok();
}

base::Result<Head> Feed::GetHead(const base::Context& ctx, const VaultID& vault) {
  auto got = db_.QueryRowContext(ctx, Statement("head"), {vault.view()}).Get<std::string, int64_t, int64_t>();
  if (!got) return base::Fail(base::Errorf("read the change feed: %w", got.error()));
  // A vault without a feed is no error: it gets a zero head, against which cursors count as reset.
  if (!*got) return Head{};
  auto& [feed, seq, trimmed] = **got;
  return Head{.Cursor = {std::move(feed), seq}, .TrimmedSeq = trimmed};
}

base::Result<std::vector<Change>> Feed::ListFileChanges(const base::Context& ctx, const VaultID& vault,
                                                        const std::vector<std::string>& events, int64_t since,
                                                        int64_t up_to, int limit) {
  auto fail = [](const base::Error& err) { return base::Fail(base::Errorf("list the file changes: %w", err)); };
  // The event names travel as one JSON parameter, so the statement stays the same for any number
  // of them; an empty list matches nothing.
  auto rows = db_.QueryContext(ctx, Statement("list"), {vault.view(), base::JsonArray(events), since, up_to, limit});
  if (!rows) return fail(rows.error());
  auto changes = platform::sqlite::Collect<Change>(*rows, [](const platform::sqlite::Rows& row) -> base::Result<Change> {
    Change change;
    std::string types_json;
    QUORL_RETURN_IF_ERROR(row.Scan(types_json, change.SourceID, change.Path, change.Event, change.Seq));
    const auto types = base::ParseJson(types_json);
    // Text that is no JSON array fails the whole listing, whereas an element that is no string is
    // merely skipped.
    if (!types || !types->is_array()) return base::Fail(base::Errorf("note types %q are no JSON array", types_json));
    for (const auto& type : *types) {
      if (type.is_string()) change.NoteTypes.emplace_back(type.get<std::string>());
    }
    return change;
  });
  if (!changes) return fail(changes.error());
  return changes;
}

base::Result<std::vector<File>> Feed::ListChangedFiles(const base::Context& ctx, const VaultID& vault, int64_t since,
                                                       int64_t up_to) {
  auto fail = [](const base::Error& err) { return base::Fail(base::Errorf("list the changed files: %w", err)); };
  auto rows = db_.QueryContext(ctx, Statement("changed_paths"), {vault.view(), since, up_to});
  if (!rows) return fail(rows.error());
  auto files = platform::sqlite::Collect<File>(*rows, [](const platform::sqlite::Rows& row) -> base::Result<File> {
    File file;
    std::string type;
    QUORL_RETURN_IF_ERROR(row.Scan(file.Path, type));
    file.NoteType = NoteType(std::move(type));
    return file;
  });
  if (!files) return fail(files.error());
  return files;
}

base::Listening Changes::Watch(const VaultID& vault, std::function<void()> report) {
  // The background context means that no caller's cancellation ends the watch. The vault is
  // captured by value, since the reference may be gone when a publication arrives.
  return base::Listen<VaultID>(watchers_.Subscribe(base::Context::Background()),
                               [vault, report = std::move(report)](const VaultID& published) {
                                 if (published == vault && report) report();
                               });
}

base::Listening Changes::WatchAll(std::function<void()> report) {
  // Returns an empty listening, which tests false, without subscribing.
  if (!report) return {};
  return base::Listen<VaultID>(watchers_.Subscribe(base::Context::Background()),
                               [report = std::move(report)](const VaultID&) { report(); });
}

void Changes::Publish(const VaultID& vault) {
  // Publish belongs after the commit: emptied earlier, the cache could be filled again with the
  // old rows.
  if (stale_) stale_->Invalidate();
  watchers_.Publish(vault);
}

}  // namespace quorl::core::kernel::adapter::index::changefeed
