// Where a change of a note's prose is shown while it happens: told once as
// it starts and once, with IsDone, as it ends.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::note {

class EditDrawing {
 public:
  virtual ~EditDrawing() = default;
  // A failure before the change keeps it from being written.
  virtual base::Result<void> TellEdit(const base::Context& ctx, const shared::note::domain::Edit& notice) const = 0;
};

// Where a move of a vault's note is shown; a failure ends the move's repair.
class MoveDrawing {
 public:
  virtual ~MoveDrawing() = default;
  virtual base::Result<void> TellMove(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                      const shared::note::domain::Move& move) const = 0;
};

}  // namespace quorl::core::kernel::port::note
