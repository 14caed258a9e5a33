// The record of a link repair that a move has yet to finish: written before
// the move, removed once the repair has run, so that a repair cut short (the
// program ended between the move and the last rewritten note) is finished
// when the vault is next opened.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "shared/note/domain/link.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

// A link that reached a moved note: the note that holds it and the target
// as written.
struct PendingLink {
  std::string Note;
  shared::note::domain::Address Target;

  friend bool operator==(const PendingLink&, const PendingLink&) = default;
};

// One note moved from From to To, with the links that reached it before.
struct PendingMove {
  std::string From;
  std::string To;
  std::vector<PendingLink> Links;

  friend bool operator==(const PendingMove&, const PendingMove&) = default;
};

// The record of the repair of a note moved from `from` to `to`: each linking
// note with each target it wrote, once.
inline PendingMove PendingMoveOf(const std::string& from, const std::string& to,
                                 const std::vector<shared::note::domain::ResolvedLink>& backlinks) {
  PendingMove out{.From = from, .To = to, .Links = {}};
  for (const shared::note::domain::ResolvedLink& link : backlinks) {
    PendingLink pending{.Note = link.From, .Target = link.Target};
    if (std::find(out.Links.begin(), out.Links.end(), pending) == out.Links.end()) out.Links.push_back(std::move(pending));
  }
  return out;
}

// A recorded repair, under the name it is kept by.
struct PendingRepair {
  std::string Name;
  std::vector<PendingMove> Moves;
};

class RepairJournal {
 public:
  virtual ~RepairJournal() = default;
  // Records the repair of moves, whole or not at all; answers its name.
  virtual base::Result<std::string> BeginRepair(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                const std::vector<PendingMove>& moves) const = 0;
  // Drops the record; one already gone is no failure.
  virtual base::Result<void> EndRepair(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                       const std::string& name) const = 0;
  // The repairs recorded and not ended, oldest first; a record that cannot
  // be read is left out.
  virtual base::Result<std::vector<PendingRepair>> ListRepairs(const base::Context& ctx,
                                                              const shared::note::domain::Vault& vault) const = 0;
};

// Finishes the repairs a vault's journal holds; run when the vault is opened,
// once its index has caught up with its files.
class PendingRepairs {
 public:
  virtual ~PendingRepairs() = default;
  virtual base::Error FinishRepairs(const base::Context& ctx, const shared::note::domain::Vault& vault) const = 0;
};

}  // namespace quorl::core::kernel::port::vault
