// The claims of the vaults as a test gives them: always free, or one failure
// for every vault, with the vaults asked for kept in order.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "core/kernel/container/indexing/indexing.h"
#include "core/kernel/port/vault/vectors.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::container::indexing::testing {

// A claim that is always free.
class FreeClaim final : public port::vault::IndexClaim {
 public:
  base::Result<port::vault::HeldClaim> ClaimIndex(const base::Context&) const override {
    return port::vault::HeldClaim([] { return base::Result<void>(); });
  }
};

class CountedClaims final : public ClaimFinder {
 public:
  base::Result<std::shared_ptr<const port::vault::IndexClaim>> FindClaim(
      const shared::note::domain::Vault& vault) const override {
    std::lock_guard lock(mu_);
    asked_.push_back(vault);
    if (failure_) return base::Fail(failure_);
    return std::shared_ptr<const port::vault::IndexClaim>(std::make_shared<FreeClaim>());
  }
  // Every claim found from now on fails with err (none: they are free).
  void FailWith(base::Error err) {
    std::lock_guard lock(mu_);
    failure_ = std::move(err);
  }
  std::vector<shared::note::domain::Vault> Asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<shared::note::domain::Vault> asked_;
  base::Error failure_;
};

}  // namespace quorl::core::kernel::container::indexing::testing
