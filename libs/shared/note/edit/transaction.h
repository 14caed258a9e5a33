// The edit transaction: every change the system makes to an existing note.
//
// Under the vault's write lock it reads the note again, checks that it is
// still the note the caller meant, opens it as a Document, lets the change
// edit it, gives the note an identifier when it has none, checks the size and
// writes the bytes back against the stat that was read. After the lock is
// released the index is brought up to date for the path.
//
//   Edit edit{.OpenFiles = open, .UpdateIndex = update, .Clock = clock,
//             .IDs = ulid::NewGenerator(), .Path = "notes/a.md"};
//   Applied done = edit.Apply(ctx, vault, [](Document& doc) { return doc.SetTitle("A"); });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/document.h"
#include "shared/note/edit/errors.h"
#include "shared/note/edit/ports.h"
#include "shared/note/ulid/ulid.h"

namespace quorl::shared::note::edit {

// What an editor read, for the conflict check.
struct Baseline {
  std::string Prose;           // the body it read, normalised as Read gives it
  domain::FileStat FileStat;   // the stat it read, with its hash
};

// How a note read for the editor turned out (in words: "ok", "missing",
// "not a note", "too large", "unreadable", "not text").
enum class ReadOutcome {
  kOK,
  kMissing,
  kNotNote,
  kTooLarge,
  kUnreadable,
  kNotText,
};

// The largest note Read shows (exactly this many bytes is accepted).
inline constexpr int64_t kReadLimit = 1 << 20;

struct Contents {
  std::string Path;
  ReadOutcome Outcome = ReadOutcome::kOK;
  std::string Body;            // the normalised prose; only for "ok"
  std::string Problem;         // why the frontmatter cannot be read; only for "unreadable"
  domain::FileStat FileStat;   // as taken, with the content hash of the bytes read
};

// A change of the opened note.
using Change = std::function<base::Result<void>(Document& doc)>;

// The outcome of a transaction: the note's new stat, and the failure. After a
// good write whose index update failed both are set.
using Applied = base::Partial<domain::FileStat>;

// One transaction over one note, built per change.
struct Edit {
  // Opens the vault's file access for this transaction.
  std::function<base::Result<std::shared_ptr<Files>>(const domain::Vault& vault)> OpenFiles;
  // Brings the index up to date for written paths; empty: no update.
  IndexUpdater UpdateIndex;
  // The time new identifiers are stamped with; the system clock when null.
  std::shared_ptr<edit::Clock> Clock;
  ulid::Generator IDs;
  // The stat the caller read; zero when it has none. Not used with a Baseline.
  domain::FileStat FileStat;
  // The edit replaces the note's prose as the caller holds it: a missing file
  // reads as empty, no stat is taken without a Baseline, no identifier is
  // added. Without a Baseline or FileStat the write is not checked at all, so
  // callers acting for an agent or a plugin must never rely on it.
  bool ShouldOverwrite = false;
  // The largest size in bytes the written note may have; 0 or less: no limit.
  int64_t Bound = 0;
  std::optional<edit::Baseline> Baseline;
  std::string Path;

  // Runs change on the note and writes the result.
  Applied Apply(const base::Context& ctx, const domain::Vault& vault, const Change& change) const;

  // Points the note's link of type at target (removes it for an empty
  // target value); role must be one a link can have.
  Applied PointAt(const base::Context& ctx, const domain::Vault& vault, std::string_view type,
                  const domain::Address& target, std::string_view role) const;
};

// Reads a note's prose for the editor. A note it cannot show is an outcome,
// not an error; only failures of the reading itself are errors.
base::Result<Contents> Read(const base::Context& ctx, Reader& reader, std::string_view path);

// The address by which a link reaches the note at path: its name, or its
// path without extension when several notes carry the name. A name holding
// "#", "|", "[" or "]" fails with ErrUnaddressable: no wikilink reads back
// to it.
base::Result<domain::Address> GetAddress(const base::Context& ctx, NameQueries& names, const domain::VaultID& vault,
                                         std::string_view path);

// True when err is, or wraps, ErrNotExist() or ErrNotANote().
bool IsNoNote(const base::Error& err);

// err wrapped as "the vault was written and the index was not updated: <paths>: <err>";
// null for null.
base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths);

// Refuses a note of more than bound bytes (bound <= 0: no limit).
base::Result<void> CheckSize(std::string_view path, int64_t size, int64_t bound);

}  // namespace quorl::shared::note::edit
