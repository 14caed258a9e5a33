// What the edition's window asks of the on-demand indexing use case: a
// vault's index state, starting a run when needed. The use case implements
// it; the window's API takes it by reference.
#pragma once

#include "base/context.h"
#include "core/kernel/domain/plugin/index_state.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::indexing {

class IndexEnsuring {
 public:
  virtual ~IndexEnsuring() = default;
  virtual domain::plugin::IndexState Execute(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
};

}  // namespace quorl::core::kernel::port::indexing
