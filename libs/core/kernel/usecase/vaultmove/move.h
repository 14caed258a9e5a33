// Moving and renaming a note, another file or a folder of a vault: the move
// on disk, the index records of everything under it, the links of other
// notes that reached the moved notes, and, for a plain rename of one note,
// its title.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/port/notequery/links.h"
#include "core/kernel/port/vault/index_follow.h"
#include "core/kernel/port/vault/note_mover.h"
#include "core/kernel/port/vault/repair_journal.h"
#include "core/kernel/port/vault/source_moves.h"
#include "core/kernel/port/vaultport/vaultport.h"
#include "core/kernel/port/windowfiles/file_service.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::usecase::vaultmove {

using shared::note::domain::FileStat;
using shared::note::domain::MoveResult;
using shared::note::domain::Vault;

// "the vault holds no note at this path"
const base::Error& ErrNoNote();

// What a move did, also when it failed part-way: Value tells how far it came.
using Moved = base::Partial<MoveResult>;

// True when the move renames one note within its folder: same folder, same
// extension, and the sources under from are that one note.
bool IsRename(const std::vector<FileStat>& sources, const std::string& from, const std::string& to);

class Move {
 public:
  // Every part outlives the use case; journal may be null: none.
  Move(const port::vaultport::FileMovers& movers, port::notequery::LinkQueries& links,
       port::vault::SourcesUnder& queries, port::vault::SourceMover& sources, port::vault::NoteMover& notes,
       const port::vault::RepairJournal* journal = nullptr)
      : movers_(movers), links_(links), queries_(queries), sources_(sources), notes_(notes), journal_(journal) {}

  // Paths are vault-relative. Moving a path onto itself touches nothing.
  // The backlinks are read before the file moves, while the index still
  // holds the old paths, and recorded in the journal (when there is one)
  // until the repair has run. Takes no lock itself: the writer locks the
  // move, the link repair each note it rewrites.
  Moved Execute(const base::Context& ctx, const Vault& vault, const std::string& from, const std::string& to) const;

 private:
  const port::vaultport::FileMovers& movers_;
  port::notequery::LinkQueries& links_;
  port::vault::SourcesUnder& queries_;
  port::vault::SourceMover& sources_;
  port::vault::NoteMover& notes_;
  const port::vault::RepairJournal* journal_;  // null: none
};

using port::windowfiles::FileMoved;

// A move from the window, under its write admission for the whole move.
class MoveFile final : public port::windowfiles::WindowFileMover {
 public:
  // The use case is move's only owner; admission (lent, null admits every
  // write) and follow outlive it.
  MoveFile(std::unique_ptr<const Move> move, port::vaultport::WriteAdmission* admission,
           port::vault::IndexFollow& follow)
      : move_(std::move(move)), admission_(admission), follow_(follow) {}

  FileMoved Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                    const std::string& to) const override;

 private:
  std::unique_ptr<const Move> move_;
  port::vaultport::WriteAdmission* admission_;
  port::vault::IndexFollow& follow_;
};

}  // namespace quorl::core::kernel::usecase::vaultmove
