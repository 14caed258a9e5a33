// The query language's catalog as the editor window offers it: the built-in
// functions, then those the plugins declare at the moment of the call.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"
#include "core/kernel/port/search/function_list.h"
#include "core/kernel/port/search/query_catalog.h"

namespace quorl::core::kernel::container::editor {

// The catalog is made again only when the plugins' functions changed; until
// then every asking answers the one made. plugins, lent for as long as the
// catalog is asked, may be null (none).
class WindowCatalog final : public port::search::QueryCatalog {
 public:
  explicit WindowCatalog(const port::search::SearchFunctionList* plugins) : plugins_(plugins) {}
  std::shared_ptr<const domain::searchquery::Catalog> CurrentCatalog() const override;

 private:
  const port::search::SearchFunctionList* plugins_;
  mutable std::mutex mu_;
  mutable std::vector<domain::searchquery::Function> added_;  // what catalog_ was made with
  mutable std::shared_ptr<const domain::searchquery::Catalog> catalog_;
};

}  // namespace quorl::core::kernel::container::editor
