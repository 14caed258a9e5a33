// A drawing that tells each notice to the test's function.
#pragma once

#include <functional>
#include <utility>

#include "core/kernel/port/note/drawing.h"

namespace quorl::core::kernel::port::note::testing {

class FakeEditDrawing final : public EditDrawing {
 public:
  explicit FakeEditDrawing(std::function<base::Result<void>(const base::Context&, const shared::note::domain::Edit&)> tell)
      : tell_(std::move(tell)) {}
  base::Result<void> TellEdit(const base::Context& ctx, const shared::note::domain::Edit& notice) const override {
    return tell_(ctx, notice);
  }

 private:
  std::function<base::Result<void>(const base::Context&, const shared::note::domain::Edit&)> tell_;
};

}  // namespace quorl::core::kernel::port::note::testing
