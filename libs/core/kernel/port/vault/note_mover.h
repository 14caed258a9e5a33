// The note operations a move of vault files hands its notes to.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

// What a repair did, also beside its failure: the notes rewritten before it
// and the linking notes it left broken.
using RepairedLinks = base::Partial<shared::note::domain::MoveResult>;

class NoteMover {
 public:
  virtual ~NoteMover() = default;
  // Rewrites the links that reached the note at from (its backlinks, read
  // before the move) so that they reach it at to, and updates the index for
  // the notes it rewrote. Repaired and Dangling list the linking notes.
  virtual RepairedLinks RepairLinks(
      const base::Context& ctx, const shared::note::domain::Vault& vault, const std::string& from,
      const std::string& to, const std::vector<shared::note::domain::ResolvedLink>& backlinks) = 0;
  // Sets the note's frontmatter title to its file name when titles follow
  // file names.
  virtual base::Result<void> WriteFilenameAsTitle(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                  const std::string& path) = 0;
};

}  // namespace quorl::core::kernel::port::vault
