// Settings ports for tests: plugins a test lists, a configuration push that
// records what it was asked and fails as told, and a counted refresh.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/port/settings/connection_rows.h"
#include "core/kernel/port/settings/settings.h"

namespace quorl::core::kernel::port::settings::testing {

class ListedPlugins final : public SettingPlugins {
 public:
  std::vector<SettingPlugin> ListSettingPlugins() override { return plugins; }
  std::vector<SettingPlugin> plugins;
};

class RecordedRefresh final : public ConfigRefresh {
 public:
  base::Result<void> RefreshConfig(const base::Context&, const std::vector<std::string>& plugin_ids) override {
    refreshed.push_back(plugin_ids);
    return base::ToResult(error);
  }
  void ReportRefreshFailure(const base::Error& why) override { reported.push_back(why.Message()); }

  std::vector<std::vector<std::string>> refreshed;
  std::vector<std::string> reported;
  base::Error error;  // what each refresh answers
};

class CountedRefresher final : public SettingRefresher {
 public:
  void Refresh() override { ++count; }
  int count = 0;
};

// Hands each subscriber a queue of its own that answers the lists given,
// then none; counts the subscriptions and the leavings.
class ListedChanges final : public ChangeSubscriber {
 public:
  explicit ListedChanges(std::vector<std::vector<Setting>> lists) : lists_(std::move(lists)) {}
  ChangeSubscription SubscribeChanges() const override {
    ++subscribed_;
    return ChangeSubscription{std::make_shared<Queue>(lists_), [this] { ++left_; }};
  }
  int Subscribed() const { return subscribed_; }
  int Left() const { return left_; }

 private:
  class Queue final : public ChangeQueue {
   public:
    explicit Queue(std::vector<std::vector<Setting>> lists) : lists_(std::move(lists)) {}
    base::Result<std::optional<std::vector<Setting>>> Next(const base::Context&) override {
      if (next_ >= lists_.size()) return std::optional<std::vector<Setting>>{};
      return std::optional<std::vector<Setting>>(lists_[next_++]);
    }

   private:
    std::vector<std::vector<Setting>> lists_;
    size_t next_ = 0;
  };

  std::vector<std::vector<Setting>> lists_;
  mutable int subscribed_ = 0;
  mutable int left_ = 0;
};

}  // namespace quorl::core::kernel::port::settings::testing
