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
  Move(std::shared_ptr<const port::vaultport::FileMovers> movers, std::shared_ptr<port::notequery::LinkQueries> links,
       std::shared_ptr<port::vault::SourcesUnder> queries, std::shared_ptr<port::vault::SourceMover> sources,
       std::shared_ptr<port::vault::NoteMover> notes,
       std::shared_ptr<const port::vault::RepairJournal> journal = nullptr)
      : movers_(std::move(movers)),
        links_(std::move(links)),
        queries_(std::move(queries)),
        sources_(std::move(sources)),
        notes_(std::move(notes)),
        journal_(std::move(journal)) {}

  // Paths are vault-relative. Moving a path onto itself touches nothing.
  // The backlinks are read before the file moves, while the index still
  // holds the old paths, and recorded in the journal (when there is one)
  // until the repair has run. Takes no lock itself: the writer locks the
  // move, the link repair each note it rewrites.
  Moved Execute(const base::Context& ctx, const Vault& vault, const std::string& from, const std::string& to) const;

 private:
  std::shared_ptr<const port::vaultport::FileMovers> movers_;
  std::shared_ptr<port::notequery::LinkQueries> links_;
  std::shared_ptr<port::vault::SourcesUnder> queries_;
  std::shared_ptr<port::vault::SourceMover> sources_;
  std::shared_ptr<port::vault::NoteMover> notes_;
  std::shared_ptr<const port::vault::RepairJournal> journal_;  // null: none
};

using port::windowfiles::FileMoved;

// A move from the window, under its write admission for the whole move.
class MoveFile final : public port::windowfiles::WindowFileMover {
 public:
  // The use case is move's only owner.
  MoveFile(std::unique_ptr<const Move> move, port::vaultport::WriteAdmission* admission,
           std::shared_ptr<port::vault::IndexFollow> follow)
      : move_(std::move(move)), admission_(admission), follow_(std::move(follow)) {}

  FileMoved Execute(const base::Context& ctx, const Vault& vault, const std::string& from,
                    const std::string& to) const override;

 private:
  std::unique_ptr<const Move> move_;
  port::vaultport::WriteAdmission* admission_;
  std::shared_ptr<port::vault::IndexFollow> follow_;
};

}  // namespace quorl::core::kernel::usecase::vaultmove
