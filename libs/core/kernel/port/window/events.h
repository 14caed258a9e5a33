// What the indexing side reaches of the window's events: telling the plugins
// that a vault's index changed.
#pragma once

#include "base/context.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::window {

// The plugin event published after a vault's index changed is this prefix
// followed by the vault's identity.
inline constexpr const char* kIndexChangedEvent = "onIndexChanged:";

class IndexChangeEmitter {
 public:
  virtual ~IndexChangeEmitter() = default;
  // Emits kIndexChangedEvent and the vault's identity to the plugins; does
  // nothing when the window has no emitter.
  virtual void EmitIndexChanged(const base::Context& ctx, const shared::note::domain::Vault& vault) = 0;
};

}  // namespace quorl::core::kernel::port::window
