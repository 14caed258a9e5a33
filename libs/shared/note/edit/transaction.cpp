/*
 * Carries one change to a note from disk through a Document and back, and reads notes for the
 * editor. Edit::Apply opens the file access and takes the vault lock; under it Locked reads the
 * bytes, settles which stat the write must match, runs the change and writes. The index is updated
 * only after the lock is released. PointAt is Apply with a ready-made change. Read takes no lock
 * and sorts what it finds into outcomes, with the cheap tests first, while GetAddress chooses
 * between a note's name and its path.
 */
#include "shared/note/edit/transaction.h"

#include <algorithm>

#include "base/format.h"
#include "base/unicode.h"
#include "shared/note/domain/errors.h"
#include "shared/note/domain/names.h"
#include "shared/note/edit/internal.h"

namespace quorl::shared::note::edit {
namespace {

// The path without the extension of its last element; a last element
// without a dot, or whose only dot begins it, stays.
std::string WithoutExtension(std::string_view path) {
  const size_t slash = path.rfind('/');
  const size_t element = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot in a folder name is no extension: in "a.b/c" the last dot is at 1 and the element begins
  // at 4, so the path stays whole.
  if (dot == std::string_view::npos || dot < element) return std::string(path);
  if (dot == element && path.find('.', element + 1) == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, dot));
}

// The locked steps: from the stat to the write. Gives the new stat.
base::Result<domain::FileStat> Locked(const Edit& edit, const base::Context& ctx, Files& files,
                                      const Change& change) {
  const std::string& path = edit.Path;

  // The stat the write is checked against, unless the caller brought one.
  const bool take_stat = edit.Baseline.has_value() || (edit.FileStat.IsZero() && !edit.ShouldOverwrite);
  // Starts as a good, zero stat, so the tests of stat below also hold when none is taken.
  base::Result<domain::FileStat> stat = domain::FileStat{};
  if (take_stat) stat = files.StatFile(ctx, path);

  std::string bytes;
  if (auto read = files.Read(ctx, path)) {
    bytes = std::move(*read);
  } else if (base::Is(read.error(), ErrNotExist())) {
    // Only an overwrite goes on with empty bytes. If it has a Baseline, the failed stat below
    // still turns the missing file into a conflict.
    if (!edit.ShouldOverwrite) return base::Fail(base::Errorf("read %s: %w", path, ErrNoNote()));
  } else {
    return base::Fail(base::Errorf("read %s: %w", path, read.error()));
  }
  const std::string hash = domain::HashContent(bytes);
  // The hash is that of the bytes just read, which ties the write's check to the very text the
  // change edits.
  if (take_stat && stat) stat->Hash = hash;

  domain::FileStat expected;
  // True exactly when no stat was taken, so the branches below judge one that was really asked
  // for. An overwrite without a stat leaves expected zero.
  if (!edit.Baseline && (!edit.FileStat.IsZero() || edit.ShouldOverwrite)) {
    expected = edit.FileStat;
  } else if (edit.Baseline && !stat && base::Is(stat.error(), ErrNotExist())) {
    return base::Fail(base::Errorf("write %s: %w", path, ErrChanged()));
  } else if (!stat) {
    // Without a Baseline, a missing file has already failed at the read. This is reached when the
    // stat found nothing but the read then succeeded.
    if (base::Is(stat.error(), ErrNotExist())) return base::Fail(base::Errorf("look at %s: %w", path, ErrNoNote()));
    return base::Fail(base::Errorf("look at %s: %w", path, stat.error()));
  } else if (!stat->Kind.empty() && stat->Kind != "note") {
    return base::Fail(base::Errorf("look at %s: %w", path, ErrNotANote()));
  } else {
    expected = *stat;
  }

  auto doc = Document::Open(bytes);
  if (!doc) return base::Fail(base::Errorf("%s: %w", path, doc.error()));

  // Someone else's change counts only when both the prose and the bytes
  // differ from what the editor read: a frontmatter change of someone else
  // does not stop an editor whose prose is still current.
  if (edit.Baseline && stat && Normalize(doc->Body()) != edit.Baseline->Prose &&
      hash != edit.Baseline->FileStat.Hash) {
    // The body is normalised before it is compared because Prose is too; otherwise a note with
    // "\r\n" line ends would look changed.
    return base::Fail(base::Errorf("write %s: %w", path, ErrChanged()));
  }

  if (change) {
    if (auto changed = change(*doc); !changed) return base::Fail(base::Errorf("%s: %w", path, changed.error()));
  }

  // Runs after the change, so an identifier that the change itself sets is kept.
  if (!edit.ShouldOverwrite && !doc->Identifier()) {
    const base::Time now = edit.Clock ? edit.Clock->Now() : base::Time::Now();
    QUORL_ASSIGN_OR_RETURN(std::string id, edit.IDs.NewID(now));
    QUORL_RETURN_IF_ERROR(doc->SetIdentifier(id));
  }

  const std::string out = doc->Bytes();
  // Measures the final bytes, a new identifier included, and fails before anything is written.
  QUORL_RETURN_IF_ERROR(CheckSize(path, static_cast<int64_t>(out.size()), edit.Bound));
  return files.Write(ctx, path, out, expected);
}

}  // namespace

Applied Edit::Apply(const base::Context& ctx, const domain::Vault& vault, const Change& change) const {
  if (!OpenFiles) return Applied{{}, base::Errorf("edit %s: no file access", Path)};
  auto files = OpenFiles(vault);
  if (!files) return Applied{{}, files.error()};
  // Declared outside the block so that the result outlives the hold, which ends before the index
  // is updated.
  base::Result<domain::FileStat> written;
  {
    // The vault lock is given back on every way out of the locked steps.
    auto locked = (*files)->Lock(ctx);
    if (!locked) return Applied{{}, locked.error()};
    const base::Hold held = std::move(*locked);
    written = Locked(*this, ctx, **files, change);
  }
  if (!written) return Applied{{}, written.error()};
  Applied out{std::move(*written), {}};
  if (UpdateIndex) {
    // The file is written: the index must follow even when the caller gives up.
    const std::vector<std::string> paths{Path};
    if (auto updated = UpdateIndex(base::WithoutCancel(ctx), vault, paths); !updated) {
      // Value keeps the written stat here, while every earlier failure returns a zero one; that
      // tells the two kinds apart.
      out.Err = WrapIndexOutdated(updated.error(), paths);
    }
  }
  return out;
}

Applied Edit::PointAt(const base::Context& ctx, const domain::Vault& vault, std::string_view type,
                      const domain::Address& target, std::string_view role) const {
  if (type.empty()) return Applied{{}, base::Errorf("a link is pointed at under a type")};
  if (!target.Value.empty() && !internal::IsRole(role)) {
    return Applied{{}, base::Errorf("%q is not a role a link can have", role)};
  }
  // Capturing by reference is enough, as Apply runs the change before it returns.
  return Apply(ctx, vault, [&](Document& doc) { return doc.SetLinkOfType(type, target, role); });
}

base::Result<Contents> Read(const base::Context& ctx, Reader& reader, std::string_view path) {
  Contents contents;
  contents.Path = path;
  bool has_stat = false;
  if (auto stat = reader.StatFile(ctx, path)) {
    contents.FileStat = std::move(*stat);
    has_stat = true;
    if (contents.FileStat.Kind != "note") {
      contents.Outcome = ReadOutcome::kNotNote;
      return contents;
    }
    // Tested before the read, so the bytes of an oversized note are not loaded.
    if (contents.FileStat.Size > kReadLimit) {
      contents.Outcome = ReadOutcome::kTooLarge;
      return contents;
    }
  } else if (base::Is(stat.error(), ErrNotANote())) {
    contents.Outcome = ReadOutcome::kNotNote;
    return contents;
  } else if (!base::Is(stat.error(), ErrNotExist())) {
    return base::Fail(base::Errorf("look at %s: %w", path, stat.error()));
  }

  auto bytes = reader.Read(ctx, path);
  if (!bytes) {
    if (base::Is(bytes.error(), ErrNotExist())) {
      contents.Outcome = ReadOutcome::kMissing;
      return contents;
    }
    return base::Fail(base::Errorf("read %s: %w", path, bytes.error()));
  }
  // The stat found nothing, yet the read gave bytes: without a stat the file cannot be shown as a
  // note.
  if (!has_stat) {
    contents.Outcome = ReadOutcome::kNotNote;
    return contents;
  }
  // Set before the tests of the content, so the outcomes for no text and unreadable frontmatter
  // carry the hash too.
  contents.FileStat.Hash = domain::HashContent(*bytes);
  if (!base::IsValidUTF8(*bytes)) {
    contents.Outcome = ReadOutcome::kNotText;
    return contents;
  }
  auto doc = Document::Open(*bytes);
  if (!doc) {
    if (base::Is(doc.error(), ErrUnreadableFrontmatter())) {
      contents.Outcome = ReadOutcome::kUnreadable;
      contents.Problem = doc.error().Message();
      return contents;
    }
    return base::Fail(base::Errorf("read %s: %w", path, doc.error()));
  }
  contents.Body = Normalize(doc->Body());
  contents.Outcome = ReadOutcome::kOK;
  return contents;
}

base::Result<domain::Address> GetAddress(const base::Context& ctx, NameQueries& names, const domain::VaultID& vault,
                                         std::string_view path) {
  const std::string name = domain::Basename(path);
  if (name.empty()) return base::Fail(base::Errorf("a link needs a note to go to"));
  if (name.find_first_of("#|[]") != std::string::npos) {
    return base::Fail(base::Errorf("%w: %s", ErrUnaddressable(), name));
  }
  QUORL_ASSIGN_OR_RETURN(std::vector<std::string> paths, names.GetNamedPaths(ctx, vault, name));
  // A name the index does not know gives no paths and is used as it is. With "a/b.md" and "c/b.md"
  // both named "b", the first gets "a/b".
  if (paths.size() < 2) return domain::Address{domain::kSchemeName, name};
  return domain::Address{domain::kSchemeName, WithoutExtension(path)};
}

bool IsNoNote(const base::Error& err) { return domain::IsNoNote(err); }

base::Error WrapIndexOutdated(const base::Error& err, const std::vector<std::string>& paths) {
  return domain::WrapIndexOutdated(err, paths);
}

base::Result<void> CheckSize(std::string_view path, int64_t size, int64_t bound) {
  if (bound <= 0 || size <= bound) return base::Ok();
  return base::Fail(base::Errorf("write %s: %w: %d bytes, and %d is the most", path, ErrTooLarge(), size, bound));
}

}  // namespace quorl::shared::note::edit
