// Moving and renaming notes, and repairing the links other notes hold to a
// moved note: a link written by a name or path that no longer reaches the
// note is rewritten to the note's new address, in the frontmatter "links"
// list and in the body's wikilinks, keeping how it was written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/note/drawing.h"
#include "core/kernel/port/note/note_edits.h"
#include "core/kernel/port/note/title_sync.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/search/link_readers.h"
#include "core/kernel/port/vault/note_mover.h"
#include "core/kernel/port/vault/repair_journal.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/usecase/note/write.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"
#include "shared/note/edit/ports.h"

namespace quorl::core::kernel::usecase::note {

using shared::note::domain::MoveResult;
using shared::note::domain::ResolvedLink;

// "the filename determines the title": the change of a title that the file
// name carries; nothing is written.
const base::Error& ErrFilenameTitle();

// Lent: every part given outlives the use cases built with them.
struct MovePorts {
  const port::vaultport::VaultReaders* readers = nullptr;
  port::vaultport::MoveWriting* writers = nullptr;
  port::notequery::LinkQueries* links = nullptr;
  // The same links of many notes in one ask; null: each linking note's
  // asked of links on its own.
  port::search::LinkReaders* link_reads = nullptr;
  edit::NameQueries* names = nullptr;
  port::vault::SourceMover* sources = nullptr;
  edit::IndexUpdater index;  // empty: nothing to update
  // Null: the system clock. Shared, as the note library's edit keeps it.
  std::shared_ptr<base::Clock> now;
  // Null: the move is shown nowhere.
  const port::note::MoveDrawing* drawing = nullptr;
  const port::note::TitleSync* sync = nullptr;  // null: on
  // Where a move records its repair until done; null: nowhere, and a repair
  // cut short stays unfinished.
  const port::vault::RepairJournal* journal = nullptr;
};

// What a move did, also when it failed part-way.
using Moved = base::Partial<MoveResult>;

class Move final : public port::vault::NoteMover, public port::note::RepairPreviewer {
 public:
  explicit Move(MovePorts ports) : p_(std::move(ports)) {}

  // Moves one note file, files its index records under the new path and
  // repairs its backlinks. Takes no write admission: its callers hold it.
  Moved Execute(const base::Context& ctx, const Vault& vault, const shared::note::domain::Move& move) const;

  // The repair alone, with the backlinks read before the move.
  port::vault::RepairedLinks RepairLinks(const base::Context& ctx, const Vault& vault, const std::string& from,
                                         const std::string& to, const std::vector<ResolvedLink>& backlinks) override;
  port::vault::RepairedLinks Repair(const base::Context& ctx, const Vault& vault, const std::string& from,
                                    const std::string& to, const std::vector<ResolvedLink>& backlinks) const;

  // What a move of from to to would rewrite, found as Execute's repair
  // finds it but before anything moves: the links that would reach no note
  // afterwards, counted in each linking note's text as the rewrite counts.
  base::Result<port::note::LinkRepairs> PreviewRepairs(const base::Context& ctx, const Vault& vault,
                                                       const std::string& from, const std::string& to) const override;

  // Makes a frontmatter title follow the note's file name; a note whose
  // title is its file name already, or whose frontmatter cannot take the
  // change, is left alone.
  base::Result<void> WriteFilenameAsTitle(const base::Context& ctx, const Vault& vault,
                                          const std::string& path) override;

 private:
  enum class Outcome { kRepaired, kDangling, kNeither };
  base::Result<Outcome> Rewrite(const base::Context& ctx, const Vault& vault, port::vaultport::VaultReader& reader,
                                port::vaultport::NoteWriter& writer, const std::string& path,
                                const shared::note::domain::Address& old_target,
                                const shared::note::domain::Address& address) const;
  bool Sync() const { return !p_.sync || p_.sync->IsTitleSynced(); }
  void EndJournal(const base::Context& ctx, const Vault& vault, const std::string& name) const;

  MovePorts p_;
};

// Finishes the link repairs that moves recorded and did not end: for each
// recorded move whose note is at its new path, the repair runs again over
// the links that reached it. A note already rewritten holds no link to the
// old name any more and is left as it is, so a repair may run any number of
// times. Runs once the index has caught up with the vault's files.
class ResumeRepairs final : public port::vault::PendingRepairs {
 public:
  explicit ResumeRepairs(MovePorts ports) : move_(ports), p_(std::move(ports)) {}

  base::Error FinishRepairs(const base::Context& ctx, const Vault& vault) const override;

 private:
  Move move_;
  MovePorts p_;
};

// Which of a note's own texts carries its title.
using port::note::Renamed;
using port::note::RenameResult;
using port::note::TitleSource;

class Rename final : public port::note::NoteRenamer {
 public:
  // moving outlives the use case.
  Rename(const Move& moving, MovePorts ports, port::vaultport::WriteAdmission* admission)
      : moving_(moving), p_(std::move(ports)), admission_(admission) {}

  // Gives the note at path a new title, under the write admission for the
  // whole run, the move included.
  Renamed Execute(const base::Context& ctx, const Vault& vault, const std::string& path,
                  const std::string& title) const override;

 private:
  Renamed Run(const base::Context& ctx, const Vault& vault, const std::string& path, const std::string& title) const;

  const Move& moving_;
  MovePorts p_;
  port::vaultport::WriteAdmission* admission_;
};

}  // namespace quorl::core::kernel::usecase::note
