// A backend that counts the probes passed on to the real one.
#pragma once

#include <atomic>
#include <memory>

#include "desktop/internal/keychain/store.h"

namespace quorl::desktop::internal::keychain::testing {

// Calls are counted before they are passed on unchanged, so one that blocks or fails in the inner
// backend still counts. A Get of "probe" raises both counters.
class CountingBackend final : public Backend {
 public:
  explicit CountingBackend(std::shared_ptr<Backend> inner) : inner_(std::move(inner)) {}
  base::Result<std::string> Get(const std::string& name) override {
    if (name == "probe") ++probes;
    ++calls;
    return inner_->Get(name);
  }
  base::Result<void> Set(const std::string& name, const std::string& value) override {
    ++calls;
    return inner_->Set(name, value);
  }
  base::Result<void> Delete(const std::string& name) override {
    ++calls;
    return inner_->Delete(name);
  }
  base::Result<std::vector<std::string>> List() override {
    ++calls;
    return inner_->List();
  }

  // Atomic because the store makes its calls on threads of their own while a test reads the
  // counts.
  std::atomic<int> probes{0};
  std::atomic<int> calls{0};

 private:
  std::shared_ptr<Backend> inner_;
};

}  // namespace quorl::desktop::internal::keychain::testing
