// Floor records kept as "floor-<16 hex>.json" files of the plugin's store
// in the vault, each written whole, compactly, keys in a fixed order.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

namespace quorl::plugins::tools_search_relevance::backend::internal::adapter::floorrecords {

class Folder {
 public:
  virtual ~Folder() = default;
  // A missing file is the host's not-found error.
  virtual base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const = 0;
  virtual base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string bytes) const = 0;
};

// "floor-" + the first 8 bytes of SHA-256(recipe) in hex + ".json".
std::string GetRecordName(std::string_view recipe);
base::Result<std::string> Encode(const usecase::relevance::Record& record);

std::unique_ptr<usecase::relevance::Records> New(std::unique_ptr<Folder> folder);

}  // namespace quorl::plugins::tools_search_relevance::backend::internal::adapter::floorrecords
