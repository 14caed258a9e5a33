// The query language's catalog as the editor window offers it: the built-in
// functions, then those the plugins declare at the moment of the call.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/kernel/domain/searchquery/records.h"

namespace quorl::core::kernel::container::editor {

// The catalog is made again only when the plugins' functions changed; until
// then every call answers the one made. plugins may be empty (none).
std::function<std::shared_ptr<const domain::searchquery::Catalog>()> WindowCatalog(
    std::function<std::vector<domain::searchquery::Function>()> plugins);

}  // namespace quorl::core::kernel::container::editor
