// Where the tabs open in a vault are kept between runs.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/window/tabs.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::vault {

class OpenTabsStore {
 public:
  virtual ~OpenTabsStore() = default;
  // The stored tabs; empty when the vault never stored any.
  virtual base::Result<domain::window::OpenTabs> ReadOpenTabs(const base::Context& ctx,
                                                             const shared::note::domain::Vault& vault) = 0;
  virtual base::Result<void> WriteOpenTabs(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                           const domain::window::OpenTabs& tabs) = 0;
};

}  // namespace quorl::core::kernel::port::vault
