// The open tabs of a vault as the window's workspace service keeps them: the
// tabs, the active one and the layout, written and read per vault; and the
// tabs the page reported last. The open-tab use cases implement these.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/domain/window/tabs.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::port::window {

class OpenTabsWriter {
 public:
  virtual ~OpenTabsWriter() = default;
  virtual base::Result<void> Execute(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                     const domain::window::OpenTabs& tabs) const = 0;
};

class OpenTabsReader {
 public:
  virtual ~OpenTabsReader() = default;
  virtual base::Result<domain::window::OpenTabs> Execute(const base::Context& ctx,
                                                         const shared::note::domain::Vault& vault) const = 0;
};

class OpenTabReports {
 public:
  virtual ~OpenTabReports() = default;
  // The last report; empty tabs, active id and layout before the first.
  virtual domain::window::OpenTabs GetOpenTabs() const = 0;
};

// Takes the page's report of its open tabs.
class OpenTabsReporting {
 public:
  virtual ~OpenTabsReporting() = default;
  virtual void ReportOpenTabs(std::vector<domain::window::Tab> tabs, std::string active_id, std::string layout) = 0;
};

// Shows the open tabs in the window's frame.
class OpenTabsShowing {
 public:
  virtual ~OpenTabsShowing() = default;
  virtual void ShowOpenTabs(const domain::window::OpenTabs& tabs) = 0;
};

}  // namespace quorl::core::kernel::port::window
