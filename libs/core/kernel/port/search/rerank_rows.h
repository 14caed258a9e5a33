// The rows of connections that a setting offers for a model operation, as
// reranking reads them.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "core/kernel/domain/modelcall/records.h"

namespace quorl::core::kernel::port::search {

class RerankRows {
 public:
  virtual ~RerankRows() = default;
  // The rows of the setting that serves the operation under the scope, in
  // their order; rows whose connection cannot serve it are left out.
  virtual base::Result<std::vector<domain::modelcall::Row>> ListRows(const std::string& scope,
                                                                    const std::string& operation) const = 0;
};

// With plugins off nothing can rerank: no rows.
class NoRerankRows final : public RerankRows {
 public:
  base::Result<std::vector<domain::modelcall::Row>> ListRows(const std::string&, const std::string&) const override {
    return std::vector<domain::modelcall::Row>{};
  }
};

}  // namespace quorl::core::kernel::port::search
