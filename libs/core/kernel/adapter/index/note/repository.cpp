#include "core/kernel/adapter/index/note/repository.h"

#include <optional>

#include "base/format.h"
#include "base/unicode.h"
#include "core/kernel/adapter/index/chunk/chunk.h"
#include "core/kernel/adapter/index/note/frontmatter_json.h"
#include "core/kernel/adapter/index/note/note.h"
#include "core/kernel/adapter/index/note/statements.h"
#include "core/kernel/domain/filechange/filechange.h"
#include "platform/sqlite/errors.h"
#include "shared/note/domain/names.h"

namespace quorl::core::kernel::adapter::index::note {

namespace {

using SqlValue = platform::sqlite::Value;
using shared::note::domain::Note;
using sqlwrite::Transaction;

SqlValue NullIfEmpty(std::string_view s) {
  if (s.empty()) return SqlValue();
  return SqlValue(s);
}

// The stored frontmatter of the note at path; none when it has none or no
// note is there.
base::Result<std::optional<std::string>> ReadStoredFrontmatter(const base::Context& ctx, Transaction& tx,
                                                               int64_t vault, const std::string& path) {
  auto got = tx.QueryRowContext(ctx, internal::Statement("frontmatter_at"), {vault, path})
                 .Get<std::optional<std::string>>();
  if (!got) return base::Fail(base::Errorf("read the stored frontmatter of %s: %w", path, got.error()));
  return got->value_or(std::nullopt);
}

// What goes into the frontmatter columns: the JSON text (none without a
// frontmatter or when it cannot be written as JSON) and the error text
// (none when empty).
struct EncodedFrontmatter {
  std::optional<std::string> json;
  std::optional<std::string> error;
};

EncodedFrontmatter Encode(const Note& note) {
  EncodedFrontmatter out;
  std::string error = note.FrontmatterErr;
  if (!note.Frontmatter.empty()) {
    auto json = EncodeFrontmatter(note.Frontmatter);
    if (json) {
      out.json = std::move(*json);
    } else {
      error += "\nfrontmatter could not be stored: " + json.error().Message();
    }
  }
  const std::string_view trimmed = base::TrimSpace(error);
  if (!trimmed.empty()) out.error = std::string(trimmed);
  return out;
}

struct SavedNote {
  int64_t source = 0;
  std::optional<std::string> frontmatter;
  std::string type;
};

// is_new: no source is at the note's path.
base::Result<SavedNote> SaveSourceAndNote(const base::Context& ctx, Transaction& tx, int64_t vault,
                                          const NoteChunks& nc, chunk::FullTextWrites& held, bool is_new) {
  const Note& note = nc.Note;
  const std::string& path = note.FileStat.Path;
  EncodedFrontmatter fm = Encode(note);
  SavedNote saved;
  bool existed = false;
  const platform::sqlite::Args source_args{vault, path, note.FileStat.Size, note.FileStat.ModTime.UnixNanos(),
                                           NullIfEmpty(nc.Recipe)};
  if (is_new) {
    auto inserted = internal::Exec(ctx, tx, "insert_source", source_args);
    if (!inserted) return base::Fail(base::Errorf("record the source this note is: %w", inserted.error()));
    saved.source = inserted->last_insert_id;
  } else if (auto stored =
                 tx.QueryRowContext(ctx, internal::Statement("save_source"), source_args).Scan(saved.source, existed);
             !stored) {
    return base::Fail(base::Errorf("record the source this note is: %w",
                                   base::Errorf("%s: %w", "save_source", stored.error())));
  }
  saved.type = note.Type.empty() ? std::string(shared::note::domain::kDefaultNoteType) : note.Type.str();
  QUORL_RETURN_IF_ERROR(internal::Exec(
      ctx, tx, "save_note",
      {saved.source, vault, shared::note::domain::FoldName(shared::note::domain::Basename(path)), note.Title, saved.type,
       NullIfEmpty(note.ID), fm.json, fm.error}));
  if (existed) {
    // The old heading names are found through the headings as they stand,
    // so words held for this note (saved earlier in the batch) go first.
    if (held.Holds(saved.source)) QUORL_RETURN_IF_ERROR(held.Run(ctx, tx));
    // Heading names first: their rows are found through the headings.
    static constexpr internal::StatementName kClears[] = {"clear_heading_names", "clear_headings", "clear_links",
                                                          "clear_problems"};
    for (internal::StatementName name : kClears) {
      QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, name, {saved.source}));
    }
  }
  saved.frontmatter = std::move(fm.json);
  return saved;
}

base::Result<void> InsertLinks(const base::Context& ctx, Transaction& tx, int64_t source, const Note& note) {
  for (size_t i = 0; i < note.Links.size(); ++i) {
    // Views into the note's list: no link is copied out to be written.
    const auto link = note.Links.View(i);
    const std::string folded = shared::note::domain::FoldName(shared::note::domain::LinkName(link.Value));
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "insert_link",
                                         {source, static_cast<int64_t>(i), link.Scheme, link.Value, folded, link.Role,
                                          NullIfEmpty(link.Type), NullIfEmpty(link.Why), NullIfEmpty(link.Label),
                                          NullIfEmpty(link.Marker)}));
  }
  return base::Ok();
}

base::Result<void> SaveNoteParts(const base::Context& ctx, Transaction& tx, int64_t vault, int64_t source,
                                 const NoteChunks& nc, chunk::FullTextWrites& held, bool is_new) {
  QUORL_RETURN_IF_ERROR(chunk::Replace(ctx, tx, source, vault, chunk::FromDomain(nc.Chunks), &held, is_new));
  for (const auto& h : nc.Headings) {
    QUORL_ASSIGN_OR_RETURN(auto heading, internal::Exec(ctx, tx, "insert_heading", {source, h.Line, h.Level, h.Text}));
    // Under the row just made, from the text at hand rather than read back.
    held.Add(source, "insert_heading_name", internal::Statement("insert_heading_name"),
             {heading.last_insert_id, h.Text});
  }
  held.Add(source, "insert_title", internal::Statement("insert_title"), {source, nc.Note.Title});
  if (auto linked = InsertLinks(ctx, tx, source, nc.Note); !linked) {
    return base::Fail(base::Errorf("store what this note points at: %w", linked.error()));
  }
  for (const std::string& problem : nc.Note.Problems) {
    QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "insert_problem", {source, problem}));
  }
  return base::Ok();
}

// Saves one note, its words held in held; true when its stored frontmatter
// changed.
base::Result<bool> SaveNote(const base::Context& ctx, Transaction& tx, int64_t vault, const NoteChunks& nc,
                            chunk::FullTextWrites& held, changefeed::Numbers& numbers) {
  const std::string& path = nc.Note.FileStat.Path;
  QUORL_ASSIGN_OR_RETURN(changefeed::State before, changefeed::ReadState(ctx, tx, vault, path));
  // No source at the path holds no note, so no frontmatter either.
  std::optional<std::string> before_fm;
  if (before.IsFound) {
    QUORL_ASSIGN_OR_RETURN(before_fm, ReadStoredFrontmatter(ctx, tx, vault, path));
  }
  const bool is_new = !before.IsFound;
  QUORL_ASSIGN_OR_RETURN(SavedNote saved, SaveSourceAndNote(ctx, tx, vault, nc, held, is_new));
  if (!is_new) {
    QUORL_RETURN_IF_ERROR(changefeed::RecordSaved(ctx, tx, vault, path, before, &numbers));
  } else {
    // A new source is an addition under the row just made; nothing to read back.
    QUORL_RETURN_IF_ERROR(changefeed::RecordNew(ctx, tx, vault, saved.source, domain::filechange::kFileAdded, path,
                                                saved.type, &numbers));
  }
  const bool changed = before_fm != saved.frontmatter;
  if (changed && is_new) {
    // No type before the save: the note's own is all there is to mark.
    QUORL_RETURN_IF_ERROR(changefeed::RecordNew(ctx, tx, vault, saved.source,
                                                domain::filechange::kNoteFrontmatterChanged, path, saved.type,
                                                &numbers));
  } else if (changed) {
    // Under the type before the save too, so that followers of either type
    // hear of it.
    QUORL_RETURN_IF_ERROR(changefeed::Record(ctx, tx, vault, saved.source,
                                             domain::filechange::kNoteFrontmatterChanged, before.NoteType, "{}",
                                             &numbers));
  }
  QUORL_RETURN_IF_ERROR(SaveNoteParts(ctx, tx, vault, saved.source, nc, held, is_new));
  return changed;
}

base::Result<void> RemoveNote(const base::Context& ctx, Transaction& tx, int64_t vault, const std::string& path) {
  auto got = tx.QueryRowContext(ctx, internal::Statement("identify"), {vault, path}).Get<int64_t>();
  if (!got) return base::Fail(base::Errorf("identify %s: %w", path, got.error()));
  // No note there; a source of another kind is left alone.
  if (!*got) return base::Ok();
  const int64_t source = **got;
  QUORL_RETURN_IF_ERROR(chunk::Clear(ctx, tx, source));
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "clear_heading_names", {source}));
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_title_name", {source}));
  // While the rows still exist to give the path and the type.
  QUORL_RETURN_IF_ERROR(changefeed::RecordRemoved(ctx, tx, vault, source));
  QUORL_RETURN_IF_ERROR(internal::Exec(ctx, tx, "delete_source", {source}));
  return base::Ok();
}

}  // namespace

base::Listening FrontmatterChanges::Watch(const VaultID& vault, Report report) {
  return base::Listen<Changed>(watchers_.Subscribe(base::Context::Background()),
                               [vault, report = std::move(report)](Changed changed) {
                                 if (changed.vault == vault) report(std::move(changed.paths));
                               });
}

void FrontmatterChanges::Publish(const VaultID& vault, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  watchers_.Publish(Changed{vault, paths});  // each watcher takes its own copy
}

void Repository::Publish(const VaultID& vault, const std::vector<std::string>& changed) const {
  if (feed_) feed_->Publish(vault);
  if (changes_) changes_->Publish(vault, changed);
}

base::Result<void> Repository::Save(const base::Context& ctx, const VaultID& vault,
                                    const std::vector<NoteChunks>& notes) {
  if (notes.empty()) return base::Ok();
  std::vector<std::string> changed;
  // Without foreign-key checks, which were a twentieth of a first load: a
  // save writes a note's rows under the source row it wrote or found first
  // in the same transaction, and deletes each row it replaces itself, so no
  // check can fail and no cascade is needed (the removals below keep both).
  constexpr platform::sqlite::TxOptions kUnchecked{.without_foreign_keys = true};
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    changed.clear();
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    // The words of every note go in after all their other rows.
    chunk::FullTextWrites held;
    changefeed::Numbers numbers(vault_row);
    for (const NoteChunks& nc : notes) {
      auto saved = SaveNote(ctx, tx, vault_row, nc, held, numbers);
      if (!saved) return base::Fail(base::Errorf("%s: %w", nc.Note.FileStat.Path, saved.error()));
      if (*saved) changed.push_back(nc.Note.FileStat.Path);
    }
    QUORL_RETURN_IF_ERROR(numbers.Store(ctx, tx));
    if (auto indexed = held.Run(ctx, tx); !indexed) {
      return base::Fail(base::Errorf("index the words of the notes: %w", indexed.error()));
    }
    return base::Ok();
  }, kUnchecked));
  Publish(vault, changed);
  return base::Ok();
}

base::Result<void> Repository::Remove(const base::Context& ctx, const VaultID& vault,
                                      const std::vector<std::string>& paths) {
  if (paths.empty()) return base::Ok();
  std::vector<std::string> changed;
  QUORL_RETURN_IF_ERROR(sqlwrite::InTransaction(ctx, db_, [&](Transaction& tx) -> base::Result<void> {
    changed.clear();
    QUORL_ASSIGN_OR_RETURN(int64_t vault_row, VaultRow(ctx, tx, vault));
    for (const std::string& path : paths) {
      QUORL_ASSIGN_OR_RETURN(std::optional<std::string> stored, ReadStoredFrontmatter(ctx, tx, vault_row, path));
      QUORL_RETURN_IF_ERROR(RemoveNote(ctx, tx, vault_row, path));
      if (stored) changed.push_back(path);
    }
    return base::Ok();
  }));
  Publish(vault, changed);
  return base::Ok();
}

void Writes::StartRecording() {
  std::lock_guard lock(mu_);
  isOver_ = false;
  paths_.clear();
  recorded_.clear();
}

void Writes::Record(const std::string& path) {
  std::lock_guard lock(mu_);
  if (isOver_ || !recorded_.insert(path).second) return;
  paths_.push_back(path);
}

std::vector<std::string> Writes::StopRecording() {
  std::lock_guard lock(mu_);
  isOver_ = true;
  std::vector<std::string> out = std::move(paths_);
  paths_.clear();
  recorded_.clear();
  return out;
}

base::Result<void> Buffered::Save(const base::Context& ctx, const VaultID& vault,
                                  const std::vector<NoteChunks>& notes) {
  for (const NoteChunks& nc : notes) writes_.Record(nc.Note.FileStat.Path);
  return inner_->Save(ctx, vault, notes);
}

base::Result<void> Buffered::Remove(const base::Context& ctx, const VaultID& vault,
                                    const std::vector<std::string>& paths) {
  for (const std::string& path : paths) writes_.Record(path);
  return inner_->Remove(ctx, vault, paths);
}

}  // namespace quorl::core::kernel::adapter::index::note
