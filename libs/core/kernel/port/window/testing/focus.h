// A window focus for tests: each place it is asked to show goes to the
// test's hook, which answers for the window.
#pragma once

#include <functional>
#include <utility>

#include "core/kernel/port/window/focus.h"

namespace quorl::core::kernel::port::window::testing {

class FakePlaceFocus final : public PlaceFocus {
 public:
  explicit FakePlaceFocus(
      std::function<base::Result<void>(const base::Context&, const shared::note::domain::Place&)> hook)
      : hook_(std::move(hook)) {}
  base::Result<void> Focus(const base::Context& ctx, const shared::note::domain::Place& place) const override {
    return hook_(ctx, place);
  }

 private:
  std::function<base::Result<void>(const base::Context&, const shared::note::domain::Place&)> hook_;
};

}  // namespace quorl::core::kernel::port::window::testing
