#include "core/kernel/container/editor/catalog.h"

#include <mutex>
#include <utility>

#include "core/kernel/domain/searchquery/catalog.h"

namespace quorl::core::kernel::container::editor {

namespace sq = domain::searchquery;

std::function<std::shared_ptr<const sq::Catalog>()> WindowCatalog(std::function<std::vector<sq::Function>()> plugins) {
  struct Made {
    std::mutex mu;
    std::vector<sq::Function> added;
    std::shared_ptr<const sq::Catalog> catalog;
  };
  // Shared by the copies of the function.
  auto made = std::make_shared<Made>();
  return [plugins = std::move(plugins), made] {
    std::vector<sq::Function> added;
    if (plugins) added = plugins();
    std::lock_guard lock(made->mu);
    if (!made->catalog || added != made->added) {
      sq::Catalog catalog{sq::GetBuiltinCatalog()};
      catalog.Functions.insert(catalog.Functions.end(), added.begin(), added.end());
      made->catalog = std::make_shared<const sq::Catalog>(std::move(catalog));
      made->added = std::move(added);
    }
    return made->catalog;
  };
}

}  // namespace quorl::core::kernel::container::editor
