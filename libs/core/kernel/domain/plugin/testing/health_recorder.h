// A store of plugin health notices that records every call, for tests.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel/domain/plugin/failure.h"

namespace quorl::core::kernel::domain::plugin::testing {

// Keeps two things under one mutex: the notices that stand now and a text log of the calls that
// led there. Each change logs its call first, so a call that alters nothing is still recorded.
class HealthRecorder final : public HealthItems {
 public:
  void Set(const HealthItem& notice) override {
    std::lock_guard lock(mu_);
    calls_.push_back("set " + notice.PluginID + " " + notice.Key);
    // Plugin ID and key together identify a notice. A second Set with the same pair overwrites the
    // first in its old position, so the list holds one entry per pair while the log holds both
    // calls.
    for (auto& n : notices_) {
      if (n.PluginID == notice.PluginID && n.Key == notice.Key) {
        n = notice;
        return;
      }
    }
    notices_.push_back(notice);
  }
  void Remove(const std::string& pluginID, const std::string& key) override {
    std::lock_guard lock(mu_);
    calls_.push_back("remove " + pluginID + " " + key);
    std::erase_if(notices_, [&](const HealthItem& n) { return n.PluginID == pluginID && n.Key == key; });
  }
  void RemovePlugin(const std::string& pluginID) override {
    std::lock_guard lock(mu_);
    calls_.push_back("remove plugin " + pluginID);
    std::erase_if(notices_, [&](const HealthItem& n) { return n.PluginID == pluginID; });
  }
  void RemoveAll() override {
    std::lock_guard lock(mu_);
    calls_.push_back("remove all");
    notices_.clear();
  }

  std::vector<HealthItem> Notices() const {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so a test can read it while other threads go on
    // recording.
    return notices_;
  }
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<HealthItem> notices_;
  std::vector<std::string> calls_;
};

}  // namespace quorl::core::kernel::domain::plugin::testing
