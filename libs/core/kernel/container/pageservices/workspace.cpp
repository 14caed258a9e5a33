/*
 * Makes the tab-link state once, then a workspace handler per window from that window's parts and
 * the shared links.
 */
#include "core/kernel/container/pageservices/workspace.h"

#include <utility>

namespace quorl::core::kernel::container::pageservices {

namespace ws = adapter::window::workspacesvc;

usecase::tablinks::Tabs NewTabLinks(std::shared_ptr<base::Clock> clock) {
  return usecase::tablinks::NewLinks(
      {.clock = std::move(clock), .events = adapter::window::notices::TabLinkEventOptions()});
}

std::shared_ptr<ws::Handler> NewWorkspace(WorkspaceParts parts) {
  ws::Parts p;
  p.session = std::move(parts.session);
  p.reports = std::move(parts.reports);
  p.focus = parts.notices;
  p.frame = parts.frame;
  p.write = parts.write;
  p.read = parts.read;
  // parts was taken by value, so these moves empty only this call's copy; a caller that passed a
  // copy keeps its Tabs for the next window.
  p.links = std::move(parts.links.links);
  p.windows = std::move(parts.links.windows);
  p.transfers = std::move(parts.links.transfers);
  p.clock = std::move(parts.clock);
  return std::make_shared<ws::Handler>(std::move(p));
}

}  // namespace quorl::core::kernel::container::pageservices
