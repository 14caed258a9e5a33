// The query functions a test declares; it may change them between calls.
#pragma once

#include <mutex>
#include <vector>

#include "core/kernel/port/search/function_list.h"

namespace quorl::core::kernel::port::search::testing {

class DeclaredFunctions final : public SearchFunctionList {
 public:
  void Set(std::vector<domain::searchquery::Function> functions) {
    std::lock_guard lock(mu_);
    functions_ = std::move(functions);
  }
  std::vector<domain::searchquery::Function> ListSearchFunctions() const override {
    std::lock_guard lock(mu_);
    return functions_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<domain::searchquery::Function> functions_;
};

}  // namespace quorl::core::kernel::port::search::testing
