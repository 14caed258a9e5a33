// The search service: names, text and queries of the shown vault, with its
// own cancels by the page's request ids.
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/container/pageservices/vaultsearch.h"
#include "core/kernel/usecase/searchcancel/searches.h"

namespace quorl::core::kernel::container::editor {

void MountSearch(Services& services, const WindowParts& parts) {
  auto names = std::make_shared<usecase::search::FindNames>(usecase::search::GetNameMatches(parts.ix.queries),
                                                            std::make_shared<ListedTabKinds>(parts.notes.tab_kinds));
  adapter::window::searchsvc::SearchParts search;
  search.vaults = parts.page_session;
  search.calls = pageservices::NewSearchCalls(pageservices::SearchUseCases{
      .names = names, .text = parts.find_text, .query = parts.find_results, .generations = parts.generations});
  search.searches = pageservices::NewSearchCancels(
      std::make_shared<usecase::searchcancel::Searches>(parts.wiring.Clock));
  services.search = std::make_shared<adapter::window::searchsvc::Handler>(std::move(search));
}

}  // namespace quorl::core::kernel::container::editor
