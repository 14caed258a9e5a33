// The page's workspace service as the program builds it: the program's one
// tab-link state, and for each window its session, tab reports, notices,
// open-tabs store and the desktop frame that opens torn-off tabs.
#pragma once

#include <memory>

#include "base/clock.h"
#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/page/page.h"
#include "core/kernel/adapter/window/workspacesvc/workspacesvc.h"
#include "core/kernel/port/window/frame.h"
#include "core/kernel/usecase/tablinks/links.h"
#include "core/kernel/usecase/vaultproblems/problems.h"
#include "core/kernel/usecase/windowsession/tabs.h"

namespace quorl::core::kernel::container::pageservices {

// One per program: every window's workspace service shares it. clock null:
// the machine's.
usecase::tablinks::Tabs NewTabLinks(std::shared_ptr<base::Clock> clock = nullptr);

// The service keeps the shared parts, as the server keeps its route.
struct WorkspaceParts {
  std::shared_ptr<adapter::window::page::PageSession> session;         // required
  std::shared_ptr<usecase::windowsession::TabReports> reports;         // required
  std::shared_ptr<const adapter::window::notices::Notices> notices;    // required
  std::shared_ptr<const usecase::vaultproblems::WriteOpenTabs> write;  // required
  std::shared_ptr<const usecase::vaultproblems::ReadOpenTabs> read;    // required
  // The shell's window; absent: no tear-offs, and no title from the tabs.
  std::shared_ptr<port::window::Frame> frame;
  usecase::tablinks::Tabs links;       // required: NewTabLinks
  std::shared_ptr<base::Clock> clock;  // the heartbeats; null: the machine's
};
std::shared_ptr<adapter::window::workspacesvc::Handler> NewWorkspace(WorkspaceParts parts);

}  // namespace quorl::core::kernel::container::pageservices
