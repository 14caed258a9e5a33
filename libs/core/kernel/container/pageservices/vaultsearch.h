// The page's vault, search and text services as the program builds them:
// the window session and its change broadcaster behind the vault service,
// the window's text and name searches with their snippets and cancels, and
// the live texts and their edits.
#pragma once

#include <memory>

#include "core/kernel/adapter/window/notices/notices.h"
#include "core/kernel/adapter/window/searchsvc/searchsvc.h"
#include "core/kernel/adapter/window/textsvc/textsvc.h"
#include "core/kernel/adapter/window/vaultsvc/vaultsvc.h"
#include "core/kernel/usecase/indexgeneration/generations.h"
#include "core/kernel/usecase/search/text.h"
#include "core/kernel/usecase/searchcancel/searches.h"
#include "core/kernel/usecase/searchquery/find_search_results.h"
#include "core/kernel/usecase/textversion/texts.h"
#include "core/kernel/usecase/windowsession/runtime.h"

namespace quorl::core::kernel::container::pageservices {

// The shown vault's state as the window session keeps it.
std::shared_ptr<adapter::window::vaultsvc::Window> NewVaultWindow(
    std::shared_ptr<const usecase::windowsession::Runtime> runtime);
// The window's vault-changes broadcaster.
std::shared_ptr<adapter::window::vaultsvc::Changes> NewVaultChanges(
    std::shared_ptr<const adapter::window::notices::Notices> notices);

struct SearchUseCases {
  std::shared_ptr<const usecase::search::FindNames> names;  // required
  std::shared_ptr<const usecase::search::FindText> text;    // required
  // The query language; absent, the window runs no queries.
  std::shared_ptr<const usecase::searchquery::FindSearchResults> query;
  // The index generations the query's plugin functions are told; absent,
  // they are told none.
  std::shared_ptr<const usecase::indexgeneration::Generations> generations;
};
adapter::window::searchsvc::SearchCalls NewSearchCalls(SearchUseCases uses);
// The search service's own cancel registry.
std::shared_ptr<adapter::window::searchsvc::Cancels> NewSearchCancels(
    std::shared_ptr<usecase::searchcancel::Searches> searches);

// Absent use case (no text-version store): absent calls.
adapter::window::textsvc::TextCalls NewTextCalls(std::shared_ptr<const usecase::textversion::FileText> text);

}  // namespace quorl::core::kernel::container::pageservices
