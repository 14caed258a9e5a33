// The workspace service: the open tabs kept per vault in the index, the
// plugins' focus requests, and tab links and tear-offs through the shell's
// frame.
#include "core/kernel/adapter/index/opentabs/opentabs.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/pageservices/workspace.h"
#include "core/kernel/usecase/vaultproblems/problems.h"

namespace quorl::core::kernel::container::editor {

void MountWorkspace(Services& services, const WindowParts& parts) {
  auto store = std::make_shared<adapter::index::opentabs::Repository>(parts.index.OpenTabs());
  usecase::tablinks::Tabs links = parts.resources.tab_links;
  if (!links.links) links = pageservices::NewTabLinks(parts.wiring.clock);
  services.workspace = pageservices::NewWorkspace(pageservices::WorkspaceParts{
      .session = parts.page_session,
      .reports = parts.reports,
      .notices = parts.notices,
      .write = std::make_shared<usecase::vaultproblems::WriteOpenTabs>(store),
      .read = std::make_shared<usecase::vaultproblems::ReadOpenTabs>(store),
      .frame = parts.options.frame,
      .links = std::move(links),
      .clock = parts.wiring.clock,
  });
}

}  // namespace quorl::core::kernel::container::editor
