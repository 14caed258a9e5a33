// The page session of a test: the vault it shows, which the test may change
// (or empty, to show none) while requests read it.
#pragma once

#include <mutex>
#include <utility>

#include "core/kernel/adapter/window/page/page.h"
#include "shared/note/domain/note.h"

namespace quorl::core::kernel::adapter::window::page::testing {

class ShownVault final : public PageSession {
 public:
  shared::note::domain::Vault GetCurrentVault() override {
    std::lock_guard lock(mu_);
    return vault_;
  }
  void Show(shared::note::domain::Vault vault) {
    std::lock_guard lock(mu_);
    vault_ = std::move(vault);
  }

 private:
  std::mutex mu_;
  shared::note::domain::Vault vault_;
};

}  // namespace quorl::core::kernel::adapter::window::page::testing
