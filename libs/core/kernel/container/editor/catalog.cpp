/*
 * Caches the query catalog and rebuilds it when the plugins' functions differ. A rebuild swaps in
 * a new object, so catalogs already handed out stay as they were.
 */
#include "core/kernel/container/editor/catalog.h"

#include <mutex>
#include <utility>

#include "core/kernel/domain/searchquery/catalog.h"

namespace quorl::core::kernel::container::editor {

namespace sq = domain::searchquery;

std::shared_ptr<const sq::Catalog> WindowCatalog::CurrentCatalog() const {
  std::vector<sq::Function> added;
  // Asked before locking, so plugin code never runs under mu_.
  if (plugins_ != nullptr) added = plugins_->ListSearchFunctions();
  std::lock_guard lock(mu_);
  if (!catalog_ || added != added_) {
    sq::Catalog catalog{sq::GetBuiltinCatalog()};
    catalog.Functions.insert(catalog.Functions.end(), added.begin(), added.end());
    catalog_ = std::make_shared<const sq::Catalog>(std::move(catalog));
    added_ = std::move(added);
  }
  return catalog_;
}

}  // namespace quorl::core::kernel::container::editor
