// Steps for the slots' tests.
#pragma once

#include <atomic>

#include "core/kernel/usecase/searchslot/slots.h"

namespace quorl::core::kernel::usecase::searchslot::testing {

// Gives a held place of the slots it is aimed at back the first time a
// waiter leaves: the release lands between the waiter's context ending and
// its leaving its queue.
class ReleaseOnFirstLeaving final : public Steps {
 public:
  void Aim(Slots& slots) { slots_ = &slots; }
  void Leaving() override {
    if (first_.exchange(false)) slots_->Release();
  }

 private:
  Slots* slots_ = nullptr;
  std::atomic<bool> first_{true};
};

}  // namespace quorl::core::kernel::usecase::searchslot::testing
