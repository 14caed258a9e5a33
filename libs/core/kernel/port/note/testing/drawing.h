// Drawings that tell each notice or move to the test's function.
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

class FakeMoveDrawing final : public MoveDrawing {
 public:
  explicit FakeMoveDrawing(std::function<base::Result<void>(const base::Context&, const shared::note::domain::Vault&,
                                                            const shared::note::domain::Move&)>
                               tell)
      : tell_(std::move(tell)) {}
  base::Result<void> TellMove(const base::Context& ctx, const shared::note::domain::Vault& vault,
                              const shared::note::domain::Move& move) const override {
    return tell_(ctx, vault, move);
  }

 private:
  std::function<base::Result<void>(const base::Context&, const shared::note::domain::Vault&,
                                   const shared::note::domain::Move&)>
      tell_;
};

}  // namespace quorl::core::kernel::port::note::testing
