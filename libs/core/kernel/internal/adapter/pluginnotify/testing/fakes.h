// What the plugin host's settings hand-over reaches, for tests: the values
// kept, the plugin settings applied (one key failing as told) and a fixed
// set of limits for every profile.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/kernel/internal/adapter/pluginnotify/pluginnotify.h"

namespace quorl::core::kernel::internal::adapter::pluginnotify::testing {

// Each value kept as "plugin/key=value".
class RecordedValues final : public ValueStore {
 public:
  base::Result<void> PersistValue(std::string_view plugin_id, std::string_view key,
                                  const Value& value) const override {
    std::lock_guard lock(mu_);
    kept_.push_back(std::string(plugin_id) + "/" + std::string(key) + "=" + value.dump());
    return base::Ok();
  }
  std::vector<std::string> Kept() const {
    std::lock_guard lock(mu_);
    return kept_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> kept_;
};

// Each setting applied as "plugin/key=value" ("none" when removed); the
// key named failing fails with "listener port not bound".
class RecordedApply final : public PluginSettingTarget {
 public:
  explicit RecordedApply(std::string failing = {}) : failing_(std::move(failing)) {}
  base::Result<void> ApplyPluginSetting(const base::Context&, std::string_view plugin_id, std::string_view key,
                                        const std::optional<Value>& value) override {
    applied.push_back(std::string(plugin_id) + "/" + std::string(key) + "=" + (value ? value->dump() : "none"));
    if (!failing_.empty() && key == failing_) return base::Fail(base::NewError("listener port not bound"));
    return base::Ok();
  }
  std::vector<std::string> applied;

 private:
  std::string failing_;
};

// Every profile stands for the same threads and niceness.
class FixedProfiles final : public ProfileResolver {
 public:
  FixedProfiles(int threads, int nice) : threads_(threads), nice_(nice) {}
  Performance ResolveProfile(std::string_view profile) const override {
    return Performance{std::string(profile), threads_, nice_};
  }

 private:
  int threads_;
  int nice_;
};

}  // namespace quorl::core::kernel::internal::adapter::pluginnotify::testing
