// The search service: names, text and queries of the shown vault, with its
// own cancels by the page's request ids.
#include <memory>
#include <optional>

#include "core/kernel/adapter/window/searchsvc/searchsvc.h"
#include "core/kernel/container/editor/services/services.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "core/kernel/usecase/searchquery/typed_query.h"

namespace quorl::core::kernel::container::editor {

namespace {

// The handler with the use cases only it calls. The route table shares the
// handler, so its pointer shares this whole record: the use cases live as
// long as the handler that borrows them.
struct SearchService {
  explicit SearchService(const WindowParts& parts)
      : tab_kinds(parts.notes.tab_kinds),
        names(usecase::search::GetNameMatches(*parts.ix.queries), tab_kinds),
        searches(parts.wiring.clock),
        query(parts.find_results ? std::make_optional<usecase::searchquery::RunTypedQuery>(*parts.find_results,
                                                                                            parts.generations)
                                 : std::nullopt),
        handler({.vaults = parts.page_session,
                 .names = names,
                 .texts = parts.find_text,
                 .queries = query ? &*query : nullptr,
                 .searches = searches}) {}

  ListedTabKinds tab_kinds;
  usecase::search::FindNames names;
  usecase::searchcancel::Searches searches;
  std::optional<usecase::searchquery::RunTypedQuery> query;
  adapter::window::searchsvc::Handler handler;
};

}  // namespace

void MountSearch(Services& services, const WindowParts& parts) {
  auto service = std::make_shared<SearchService>(parts);
  services.search = std::shared_ptr<adapter::window::searchsvc::Handler>(service, &service->handler);
}

}  // namespace quorl::core::kernel::container::editor
