/*
 * Keeps the SQLite index's record of sources and the chunks they are cut into, and re-cuts a
 * source while reusing rows whose text is unchanged. Replace loads the present cut, lets the
 * writer claim matching rows from it, and deletes what nobody claimed together with its index
 * entries. Full-text inserts run at once or wait in a FullTextWrites until Run is called. The
 * Repository methods first resolve the vault to its row, inside one transaction; those that save,
 * remove or move sources also write the change feed, and publish the vault after the transaction
 * has succeeded.
 */
#include "core/kernel/adapter/index/chunk/chunk.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

#include "base/format.h"
#include "base/hash.h"
#include "base/json.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/statements.h"
#include "core/kernel/adapter/index/vault/vault.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "platform/sqlite/errors.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::chunk {

namespace {

using platform::sqlite::Args;
using platform::sqlite::ExecResult;
using sqlwrite::Transaction;

// NULL for an empty text.
platform::sqlite::Value NullIfEmpty(std::string_view s) {
  if (s.empty()) return platform::sqlite::Value();
  return platform::sqlite::Value(s);
}

// Which rows a new chunk may take over: one of the same text and the same
// size class.
struct TextID {
  std::string hash;
  bool is_small = false;

  // The ordering is what lets TextID be a std::map key; equal hashes with different is_small stay
  // separate keys, so a small chunk never takes a large chunk's row.
  friend auto operator<=>(const TextID&, const TextID&) = default;
};

// What a source is already cut into, read once at the start of a
// replacement.
struct CutRows {
  // A queue for each text, because the same text can occur several times in one source and each
  // row can be handed out once.
  std::map<TextID, std::deque<int64_t>> candidates;  // rows by text, in row order
  std::set<int64_t> remaining;                       // rows not taken over yet
  // Kept apart from candidates so that the hashes of rows left over at the end can still be looked
  // up by row number.
  std::unordered_map<int64_t, std::string> hash;     // stored hash by row
};

base::Result<CutRows> ReadCutRows(const base::Context& ctx, Transaction& tx, int64_t source) {
  QUORL_ASSIGN_OR_RETURN(auto rows, internal::Query(ctx, tx, "chunks_of", {source}));
  CutRows cut;
  QUORL_RETURN_IF_ERROR(platform::sqlite::ForEach(rows, [&]() -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(auto row, (rows.Get<int64_t, std::string, bool>()));
    auto& [id, hash, is_small] = row;
    // The key copies hash, and only the emplace below moves it away, so these lines must keep
    // their order.
    cut.candidates[TextID{hash, is_small}].push_back(id);
    cut.remaining.insert(id);
    cut.hash.emplace(id, std::move(hash));
    return base::Ok();
  }));
  return cut;
}

// Writes the chunks of one cut, one at a time.
class ChunkWriter {
 public:
  ChunkWriter(const base::Context& ctx, Transaction& tx, CutRows& rows, int64_t source, int64_t vault,
              FullTextWrites* held)
      : ctx_(ctx), tx_(tx), rows_(rows), source_(source), vault_(vault), held_(held) {}

  // The chunk's row: taken over from the old cut when its text was there in
  // the same size class, else new (and indexed for its words when asked).
  base::Result<int64_t> Upsert(const Chunk& chunk, std::optional<int64_t> parent, bool index_words) {
    // The hash is the matching key and is also stored with a new row, so a hash supplied by the
    // caller has to be made the same way as those already stored, or unchanged text will not be
    // recognised.
    const std::string hash = chunk.Hash.empty() ? base::Sha256Hex(chunk.Text) : chunk.Hash;
    int64_t id = 0;
    // Having a parent is what makes a chunk small.
    auto found = rows_.candidates.find(TextID{hash, parent.has_value()});
    // A queue that has been used up stays in the map, hence the second test. With rows 4 and 9
    // holding the same text, the first such chunk takes 4, the second 9, and a third is inserted
    // as new.
    if (found != rows_.candidates.end() && !found->second.empty()) {
      id = found->second.front();
      found->second.pop_front();
      // Whatever is still in remaining after the last chunk gets deleted by Replace, so a claimed
      // row must leave it here.
      rows_.remaining.erase(id);
      // The words stay under the same row number.
      auto moved = internal::Exec(ctx_, tx_, "move_chunk",
                                  {id, chunk.Start, chunk.Length, parent, NullIfEmpty(chunk.Location)});
      if (!moved) return base::Fail(base::Errorf("move a chunk to where its text now is: %w", moved.error()));
    } else {
      auto inserted = internal::Exec(
          ctx_, tx_, "insert_chunk",
          {source_, vault_, chunk.Start, chunk.Length, parent, NullIfEmpty(chunk.Location), hash});
      if (!inserted) return base::Fail(base::Errorf("store a chunk of this source: %w", inserted.error()));
      id = inserted->last_insert_id;
      if (index_words && held_) {
        // Queued under the source, so that a later Replace of the same source can tell through
        // Holds that writes for it are pending.
        held_->Add(source_, "insert_fts", internal::Statement("insert_fts"), {id, chunk.Text});
      } else if (index_words) {
        if (auto indexed = internal::Exec(ctx_, tx_, "insert_fts", {id, chunk.Text}); !indexed) {
          return base::Fail(base::Errorf("index a chunk for the words in it: %w", indexed.error()));
        }
      }
    }
    QUORL_RETURN_IF_ERROR(WriteSectionNames(id, chunk));
    return id;
  }

 private:
  // Joins the section names with newlines into one entry for the row, so "Intro" and "Setup"
  // become "Intro\nSetup". It runs for reused rows too, and relies on Replace having cleared the
  // source's earlier names first.
  base::Result<void> WriteSectionNames(int64_t id, const Chunk& chunk) {
    if (chunk.Opens.empty()) return base::Ok();
    std::string names;
    for (size_t i = 0; i < chunk.Opens.size(); ++i) {
      if (i > 0) names += '\n';
      names += chunk.Opens[i];
    }
    if (held_) {
      held_->Add(source_, "insert_section", internal::Statement("insert_section"), {id, std::move(names)});
      return base::Ok();
    }
    if (auto done = internal::Exec(ctx_, tx_, "insert_section", {id, names}); !done) {
      return base::Fail(base::Errorf("index the names of the sections a chunk opens: %w", done.error()));
    }
    return base::Ok();
  }

  const base::Context& ctx_;
  Transaction& tx_;
  // Shared with Replace, which reads what is left of it once the writer is done.
  CutRows& rows_;
  int64_t source_;
  int64_t vault_;
  // Null means that full-text writes are executed immediately.
  FullTextWrites* held_;
};

// The source of kind at path: its row, or none.
base::Result<std::optional<int64_t>> Identify(const base::Context& ctx, Transaction& tx, int64_t vault,
                                              std::string_view kind, std::string_view path) {
  // No matching row is not an error: it comes back as an empty optional, and each caller decides
  // what that means.
  auto got = tx.QueryRowContext(ctx, internal::Statement("identify"), {vault, kind, path}).Get<int64_t>();
  if (!got) return base::Fail(internal::StatementError(ctx, "identify", got.error()));
  return got;
}

// Stores the source row and records what the save changed in the feed.
base::Result<int64_t> SaveSourceRow(const base::Context& ctx, Transaction& tx, int64_t vault, const Source& source) {
  // Read before the save, because the statement below overwrites the values that RecordSaved needs
  // for its comparison.
  QUORL_ASSIGN_OR_RETURN(changefeed::State before, changefeed::ReadState(ctx, tx, vault, source.Path));
  int64_t id = 0;
  auto saved = tx.QueryRowContext(ctx, internal::Statement("save_source"),
                                  {vault, source.Path, source.Kind, source.Size, source.MTime,
                                   NullIfEmpty(source.ContentHash), NullIfEmpty(source.Recipe),
                                   NullIfEmpty(source.Producer)})
                   .Scan(id);
  if (!saved) {
    return base::Fail(base::Errorf("record the source %s: %w", source.Path,
                                   internal::StatementError(ctx, "save_source", saved.error())));
  }
  QUORL_RETURN_IF_ERROR(changefeed::RecordSaved(ctx, tx, vault, source.Path, before));
  return id;
}

// Clears the source, records its removal and deletes its row.
base::Result<void> RemoveSource(const base::Context& ctx, Transaction& tx, int64_t vault, int64_t source) {
  // The order matters: chunks and their index entries go while the source can still be found, and
  // the removal is recorded while the row it refers to still exists.
  QUORL_RETURN_IF_ERROR(Clear(ctx, tx, source));
  QUORL_RETURN_IF_ERROR(changefeed::RecordRemoved(ctx, tx, vault, source));
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_source", {source}));
  return base::Ok();
}

struct StoredSource {
  int64_t id = 0;
  std::string path;
};

// The sources at path and under it as a folder, in path order.
base::Result<std::vector<StoredSource>> SourcesUnder(const base::Context& ctx, Transaction& tx, int64_t vault,
                                                     std::string_view path) {
  const std::string folder = std::string(path) + "/";
  // '0' is the byte right after '/' in ASCII, so in byte order everything below a folder sorts
  // from "notes/" up to, but not including, "notes0". "notes/x.md" falls inside that range,
  // "notes-old/x.md" does not.
  const std::string after = std::string(path) + "0";
  auto fail = [&](const base::Error& err) {
    return base::Fail(base::Errorf("what the vault holds at %s and under it: %w", path, err));
  };
  auto rows = internal::Query(ctx, tx, "sources_under", {vault, path, folder, after});
  if (!rows) return fail(rows.error());
  auto out = platform::sqlite::Collect<StoredSource>(
      *rows, [](const platform::sqlite::Rows& row) -> base::Result<StoredSource> {
        StoredSource s;
        QUORL_RETURN_IF_ERROR(row.Scan(s.id, s.path));
        return s;
      });
  if (!out) return fail(out.error());
  return std::move(*out);
}

// The separator check keeps siblings apart: "notes-old/a.md" starts with "notes" but is not under
// it, since the next character is '-' and not '/'.
bool IsAtOrUnder(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// Gives the note at from the name its new path calls for, before the paths
// move.
base::Result<void> RenameMovedNote(const base::Context& ctx, Transaction& tx, int64_t vault, std::string_view from,
                                   std::string_view to) {
  auto got = tx.QueryRowContext(ctx, internal::Statement("note_naming"), {vault, from})
                 .Get<std::string, std::optional<std::string>>();
  if (!got) {
    return base::Fail(
        base::Errorf("what the note %s is called: %w", from, internal::StatementError(ctx, "note_naming", got.error())));
  }
  if (!*got) return base::Ok();  // a folder, or a file of another kind
  const auto& [title, title_key] = **got;
  // A title key of nothing but whitespace counts as no title key.
  const bool has_title_key = title_key && !base::TrimSpace(*title_key).empty();
  auto [name, renamed] = shared::note::domain::GetNameAfterMove(from, to, title, has_title_key);
  if (!renamed) return base::Ok();
  const std::string folded = shared::note::domain::FoldName(shared::note::domain::Basename(to));
  // Both updates look the note up by its old path, so they have to run before move_sources changes
  // it.
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "rename_note", {vault, from, folded, name}));
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "rename_title", {vault, from, name}));
  return base::Ok();
}

}  // namespace

// One shared instance, built on first use, which MoveSources matches with base::Is to tell an
// absent vault from a real failure.
const base::Error& ErrVaultNotInIndex() {
  static const base::Error err = base::NewError(base::ErrorCode::kFailedPrecondition, "vault not in the index");
  return err;
}

// Accepts only text that is a decimal int64 from end to end: "12" and "-3" parse, while "12a", an
// empty id and a number out of range fail.
base::Result<int64_t> Row(const ChunkID& id) {
  const std::string_view text = id.view();
  int64_t row = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), row, 10);
  // from_chars takes no "+"; a leading one is still a decimal integer.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
    // Strips a single plus and parses the rest, so "+12" gives 12. The test on the next character
    // refuses "++12" and "+-12", which would otherwise pass through the recursion.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
      return Row(ChunkID(text.substr(1)));
    }
    return base::Fail(base::Errorf("%q is no chunk of this index", text));
  }
  return row;
}

std::vector<Chunk> FromDomain(const std::vector<shared::note::domain::Chunk>& chunks) {
  std::vector<Chunk> out;
  out.reserve(chunks.size());
  for (const auto& c : chunks) {
    // Small chunks are converted by the same function, to whatever depth they nest. The
    // initialisation is positional, so it depends on the field order of Chunk.
    out.push_back(Chunk{c.Start, c.Length, c.Location, c.Text, c.Opens, FromDomain(c.Small), c.Hash});
  }
  return out;
}

// Turns a missing vault row into ErrVaultNotInIndex, so callers get either a usable row number or
// an error.
base::Result<int64_t> VaultRow(const base::Context& ctx, platform::sqlite::Querier& q, const VaultID& vault) {
  QUORL_ASSIGN_OR_RETURN(std::optional<int64_t> row, vault::FindRow(ctx, q, vault));
  if (!row) return base::Fail(ErrVaultNotInIndex());
  return *row;
}

void FullTextWrites::Add(int64_t source, std::string_view name, std::string_view query, Args args) {
  sources_.insert(source);
  for (const auto& a : args) {
    // Only text arguments count towards the size; row numbers are ignored.
    if (a.kind() == platform::sqlite::Value::Kind::kText) bytes_ += a.text().size();
  }
  writes_.push_back(Write{name, query, std::move(args)});
}

base::Result<void> FullTextWrites::Run(const base::Context& ctx, Transaction& tx) {
  // The queue and its counters are reset before anything executes, so after a failure the writes
  // that did not run are no longer held.
  std::vector<Write> writes = std::move(writes_);
  writes_.clear();
  sources_.clear();
  bytes_ = 0;
  // Writes run in the order they were added.
  for (const Write& w : writes) {
    if (auto done = tx.ExecContext(ctx, w.query, w.args); !done) {
      return base::Fail(base::Errorf("%s: %w", w.name, done.error()));
    }
  }
  return base::Ok();
}

base::Result<void> Replace(const base::Context& ctx, Transaction& tx, int64_t source, int64_t vault,
                           const std::vector<Chunk>& chunks, FullTextWrites* held, bool is_new) {
  // is_new is the caller's word that the source has no chunks yet. The read is then skipped, so
  // rows that did exist would be neither reused nor deleted.
  auto read = is_new ? base::Result<CutRows>(CutRows{}) : ReadCutRows(ctx, tx, source);
  if (!read) return base::Fail(base::Errorf("the chunks this source is already cut into: %w", read.error()));
  CutRows& rows = *read;
  // A reused row keeps its number, so a section name would otherwise outlive
  // a cut that no longer opens that section there. A source without chunks
  // has no section names to take out.
  if (!rows.remaining.empty() || !held) {
    // The names are found through the chunks as they stand now, so words
    // held for this source go first.
    if (held && held->Holds(source)) QUORL_RETURN_IF_ERROR(held->Run(ctx, tx));
    // Run above flushes the whole queue, including writes held for other sources.
    if (auto cleared = internal::Exec(ctx, tx, "clear_sections", {source}); !cleared) {
      return base::Fail(
          base::Errorf("take the names of this source's sections out of the index: %w", cleared.error()));
    }
  }
  ChunkWriter writer(ctx, tx, rows, source, vault, held);
  for (const Chunk& large : chunks) {
    // The large chunk goes first because its row number is the parent of its small ones. Its own
    // words are indexed only when it has no small chunks; otherwise the small ones carry them.
    QUORL_ASSIGN_OR_RETURN(int64_t parent, writer.Upsert(large, std::nullopt, large.Small.empty()));
    for (const Chunk& small : large.Small) {
      QUORL_RETURN_IF_ERROR(writer.Upsert(small, parent, true));
    }
  }
  // No cascade reaches the virtual tables, so the words and coarse rows of
  // each vanished row go explicitly, small chunks of a vanished large one too.
  std::set<std::string> hashes;
  if (!rows.remaining.empty()) {
    // Passed as one JSON array, such as [4,9], so that a single statement handles all the vanished
    // rows.
    const std::string vanished = base::JsonArray(std::vector<int64_t>(rows.remaining.begin(), rows.remaining.end()));
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_fts", {vanished}));
    for (int64_t id : rows.remaining) {
      QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_vec", {id}));
      // A set, so a hash shared by several vanished rows is dealt with once below.
      if (const std::string& h = rows.hash[id]; !h.empty()) hashes.insert(h);
    }
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_chunk", {vanished}));
  }
  // Runs after delete_chunk, when the vanished rows no longer count as users of the hash.
  for (const std::string& h : hashes) {
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "forget_vector", {h, h}));
  }
  return base::Ok();
}

base::Result<void> Clear(const base::Context& ctx, Transaction& tx, int64_t source) {
  // The chunks go last: these statements get only the source's row number, and the section names
  // are found through its chunks.
  static constexpr internal::StatementName kClears[] = {"clear_fts", "clear_vec", "clear_sections", "clear_chunks"};
  for (internal::StatementName name : kClears) {
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, name, {source}));
  }
  return base::Ok();
}

void Repository::Publish(const VaultID& vault) const {
  // Without a feed, publishing does nothing.
  if (feed_) feed_->Publish(vault);
}

base::Result<void> Repository::SaveSource(const base::Context& ctx, const VaultID& vault, const Source& source) {
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    QUORL_RETURN_IF_ERROR(SaveSourceRow(ctx, tx, vault_row, source));
    return base::Ok();
  }));
  // Reached only when the transaction succeeded, so subscribers are not told of a save that
  // failed.
  Publish(vault);
  return base::Ok();
}

base::Result<void> Repository::SaveExtraction(const base::Context& ctx, const VaultID& vault, const Source& source,
                                              const std::vector<Chunk>& chunks) {
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    QUORL_ASSIGN_OR_RETURN(int64_t id, SaveSourceRow(ctx, tx, vault_row, source));
    // The source row and its chunks are written in the same transaction, so one is not stored
    // without the other.
    return Replace(ctx, tx, id, vault_row, chunks);
  }));
  Publish(vault);
  return base::Ok();
}

base::Result<void> Repository::ReplaceChunks(const base::Context& ctx, const VaultID& vault, std::string_view kind,
                                             std::string_view path, const std::vector<Chunk>& chunks) {
  // Records nothing in the change feed and does not publish, unlike the methods that touch the
  // source row itself.
  return sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    QUORL_ASSIGN_OR_RETURN(auto id, Identify(ctx, tx, vault_row, kind, path));
    if (!id) return base::Fail(base::Errorf("%s is not a %s the index holds", path, kind));
    return Replace(ctx, tx, *id, vault_row, chunks);
  });
}

base::Result<void> Repository::RemoveSources(const base::Context& ctx, const VaultID& vault, std::string_view kind,
                                             const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    for (const std::string& path : paths) {
      QUORL_ASSIGN_OR_RETURN(auto id, Identify(ctx, tx, vault_row, kind, path));
      // Unknown paths are skipped, which also makes a path listed twice harmless: the second
      // lookup finds no row.
      if (!id) continue;
      QUORL_RETURN_IF_ERROR(RemoveSource(ctx, tx, vault_row, *id));
    }
    return base::Ok();
  }));
  Publish(vault);
  return base::Ok();
}

base::Result<void> Repository::MoveSources(const base::Context& ctx, const VaultID& vault, std::string_view from,
                                           std::string_view to) {
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    auto vault_row = VaultRow(ctx, tx, vault);
    if (!vault_row) {
      // A vault that was never indexed has nothing to move, so this counts as success.
      if (base::Is(vault_row.error(), ErrVaultNotInIndex())) return base::Ok();
      return base::Fail(vault_row.error());
    }
    QUORL_ASSIGN_OR_RETURN(auto moving, SourcesUnder(ctx, tx, *vault_row, from));
    // Returns before the target is looked at, so a move of nothing leaves the sources at the
    // target in place.
    if (moving.empty()) return base::Ok();
    // A source that is moving never displaces itself.
    QUORL_ASSIGN_OR_RETURN(auto at_target, SourcesUnder(ctx, tx, *vault_row, to));
    for (const StoredSource& s : at_target) {
      // Matters when the two paths overlap: moving "a" to "a/b" finds "a/b/x.md" at the target,
      // but it is itself among the sources being moved.
      if (IsAtOrUnder(s.path, from)) continue;
      QUORL_RETURN_IF_ERROR(RemoveSource(ctx, tx, *vault_row, s.id));
    }
    QUORL_RETURN_IF_ERROR(RenameMovedNote(ctx, tx, *vault_row, from, to));
    // The same bounds as in SourcesUnder, so the update covers the sources listed in moving.
    const std::string folder = std::string(from) + "/";
    const std::string after = std::string(from) + "0";
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "move_sources",
                                         {to, static_cast<int64_t>(from.size()) + 1, *vault_row, from, folder, after}));
    // Goes by the row numbers read before the move, since the old path no longer leads to these
    // sources.
    for (const StoredSource& s : moving) {
      QUORL_RETURN_IF_ERROR(changefeed::Record(ctx, tx, *vault_row, s.id, domain::filechange::kFileMoved,
                                               changefeed::NoteType(), "{}"));
    }
    return base::Ok();
  }));
  Publish(vault);
  return base::Ok();
}

}  // namespace quorl::core::kernel::adapter::index::chunk
