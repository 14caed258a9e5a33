// A key store in memory for tests, with failures to script.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/format.h"
#include "core/kernel/port/keystore/key_store.h"

namespace quorl::core::kernel::port::keystore::testing {

class MemoryKeyStore final : public KeyStore {
 public:
  base::Result<std::string> GetKey(const base::Context& ctx, std::string_view name) override {
    std::lock_guard lock(mu_);
    ++gets;
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (fail_gets) return base::Fail(base::Errorf("%w: %s", ErrNoKeyStore(), "locked"));
    const auto it = items.find(std::string(name));
    if (it == items.end()) return base::Fail(base::Errorf("%w: %q", ErrNoKey(), std::string(name)));
    return it->second;
  }
  base::Result<void> SetKey(const base::Context& ctx, std::string_view name, std::string_view value) override {
    // Outside the lock, so that a store held here still answers reads.
    if (on_set) on_set(name);
    std::lock_guard lock(mu_);
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (fail_set_of == name || fail_sets) return base::Fail(base::Errorf("%w: %s", ErrNoKeyStore(), "locked"));
    items[std::string(name)] = std::string(value);
    return {};
  }
  base::Result<void> DeleteKey(const base::Context& ctx, std::string_view name) override {
    std::lock_guard lock(mu_);
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (fail_deletes) return base::Fail(base::Errorf("%w: %s", ErrNoKeyStore(), "locked"));
    if (items.erase(std::string(name)) == 0) return base::Fail(base::Errorf("%w: %q", ErrNoKey(), std::string(name)));
    return {};
  }
  base::Result<void> DeleteKeysWithPrefix(const base::Context& ctx, std::string_view prefix) override {
    std::lock_guard lock(mu_);
    if (base::Error err = ctx.Err()) return base::Fail(err);
    if (fail_deletes) return base::Fail(base::Errorf("%w: %s", ErrNoKeyStore(), "locked"));
    std::erase_if(items, [&](const auto& item) { return item.first.starts_with(prefix); });
    return {};
  }

  std::map<std::string, std::string> Items() {
    std::lock_guard lock(mu_);
    return items;
  }

  // Set these before the code under test runs.
  std::map<std::string, std::string> items;
  bool fail_gets = false;
  bool fail_sets = false;
  bool fail_deletes = false;
  std::string fail_set_of;  // a name whose SetKey fails
  // Runs as each SetKey begins, before anything is stored: a test holds a
  // store here.
  std::function<void(std::string_view name)> on_set;
  int gets = 0;

 private:
  std::mutex mu_;
};

}  // namespace quorl::core::kernel::port::keystore::testing
