// The tabs open in each vault, kept in the index's application state under
// "editor.workspace" so that a vault shown again restores them.
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/vault/open_tabs.h"
#include "platform/embed/embed.h"
#include "platform/sqlite/db.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::index::opentabs {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

// The application-state key of a vault's open tabs.
inline constexpr char kWorkspaceKey[] = "editor.workspace";

// The stored JSON object of open tabs: "tabs" (objects with "id", "kind",
// "path", "title" and "state", in order; always present), "activeId" (empty
// unless one of the tabs has that id) and "layout" (compacted; left out when
// empty). A tab's Place is not stored.
base::Result<std::string> EncodeWorkspace(const domain::window::OpenTabs& tabs);
// Keys it does not know are ignored and missing ones read as empty; the
// layout comes back as its JSON text exactly as stored.
base::Result<domain::window::OpenTabs> DecodeWorkspace(std::string_view value);

// Only the ID of a Vault is used. Stateless.
class Repository final : public port::vault::OpenTabsStore {
 public:
  Repository(platform::sqlite::DB read, platform::sqlite::DB write) : read_(std::move(read)), write_(std::move(write)) {}

  // A vault that never stored tabs reads as empty OpenTabs.
  base::Result<domain::window::OpenTabs> ReadOpenTabs(const base::Context& ctx,
                                                      const shared::note::domain::Vault& vault) override;
  // Writes only when the stored value differs. A layout that is not JSON
  // fails, and nothing is written.
  base::Result<void> WriteOpenTabs(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                   const domain::window::OpenTabs& tabs) override;

 private:
  platform::sqlite::DB read_;
  platform::sqlite::DB write_;
};

}  // namespace quorl::core::kernel::adapter::index::opentabs
