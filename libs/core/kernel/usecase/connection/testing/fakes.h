// In-memory ports of the connection use cases for tests.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "core/kernel/usecase/connection/operation.h"

namespace quorl::core::kernel::usecase::connection::testing {

// Holds the connections in `stored`. The mutex is not recursive and is held while a change runs,
// so a change function that calls back into the same repository would deadlock.
class FakeRepository final : public Repository {
 public:
  base::Result<std::vector<dc::Connection>> ListConnections(const base::Context&) override {
    std::lock_guard lock(mu);
    if (fail_list) return base::Fail(base::NewError("quorl.json is unreadable"));
    return stored;
  }
  base::Result<void> ChangeConnections(const base::Context&, const ConnectionsChange& change) override {
    std::lock_guard lock(mu);
    // Counted before the failure check, so `changes` includes failed attempts.
    ++changes;
    // A countdown, not a flag: with fail_changes = 2 the first two calls fail, the third goes
    // through, and `changes` is then 3.
    if (fail_changes > 0) {
      --fail_changes;
      return base::Fail(base::NewError("quorl.json is locked"));
    }
    // An error from the change returns here and leaves `stored` as it was.
    QUORL_ASSIGN_OR_RETURN(stored, change(stored));
    return {};
  }
  std::mutex mu;
  std::vector<dc::Connection> stored;
  bool fail_list = false;
  int fail_changes = 0;
  int changes = 0;
};

class FakeTypes final : public Types {
 public:
  // The first type with the id wins, and the caller gets a copy.
  std::optional<dc::Type> GetType(std::string_view id) override {
    for (const auto& t : types) {
      if (t.GetID() == id) return t;
    }
    return std::nullopt;
  }
  std::vector<dc::Type> ListTypes() override { return types; }
  std::vector<dc::Type> types;
};

class FakeUses final : public Uses {
 public:
  std::vector<PluginInfo> ListPlugins() override { return plugins; }
  base::Result<std::vector<dc::Use>> ListUses(const base::Context&, std::string_view id) override {
    const auto it = uses.find(std::string(id));
    // An id without an entry has no uses, which is an empty list and not an error.
    return it == uses.end() ? std::vector<dc::Use>{} : it->second;
  }
  // Refresh and RemoveRows just log the id in call order; `uses` stays unchanged.
  base::Result<void> Refresh(const base::Context&, std::string_view id) override {
    refreshed.emplace_back(id);
    return {};
  }
  base::Result<void> RemoveRows(const base::Context&, std::string_view id) override {
    removed_rows.emplace_back(id);
    return {};
  }
  std::vector<PluginInfo> plugins;
  std::map<std::string, std::vector<dc::Use>> uses;
  std::vector<std::string> refreshed;
  std::vector<std::string> removed_rows;
};

// Detection finds what `found` holds for a plugin once Detect ran.
class FakeDetected final : public Detected {
 public:
  void Detect(const base::Context& ctx, const std::string& plugin_id) override {
    std::lock_guard lock(mu);
    detections.push_back(plugin_id);
    // Sticky: stays true once one detection ran under a context with a deadline.
    had_deadline = had_deadline || ctx.Deadline().has_value();
    for (auto& c : found[plugin_id]) listed.push_back(c);
    // What was found is handed over once, so detecting the same plugin again lists nothing twice.
    found.erase(plugin_id);
    // The "/" keeps plugins with a common start apart: detecting "p" clears "p/openai" but not
    // "pq/x".
    std::erase_if(pending, [&](const std::string& t) { return t.starts_with(plugin_id + "/"); });
  }
  bool IsPending(std::string_view type_id) override {
    std::lock_guard lock(mu);
    return pending.contains(std::string(type_id));
  }
  std::vector<dc::Connection> ListDetected() override {
    std::lock_guard lock(mu);
    return listed;
  }
  void Refresh() override { ++refreshes; }

  std::mutex mu;
  std::vector<dc::Connection> listed;
  std::set<std::string> pending;
  std::map<std::string, std::vector<dc::Connection>> found;
  std::vector<std::string> detections;
  bool had_deadline = false;
  int refreshes = 0;
};

class FakeOptionLists final : public OptionLists {
 public:
  // Logged as "plugin id", with one space between, in call order.
  void DropConnection(const std::string& plugin_id, const std::string& id) override {
    dropped.push_back(plugin_id + " " + id);
  }
  void RefreshConnection(const std::string& id) override { refreshed.push_back(id); }
  std::vector<std::string> dropped;
  std::vector<std::string> refreshed;
};

class FakeRowSettings final : public RowSettings {
 public:
  base::Result<dc::RowSetting> ReadRowSetting(const base::Context&, const std::string& plugin_id,
                                              const std::string& operation) override {
    // The key must be built just as tests fill `settings`: plugin, one space, operation. An
    // unknown pair yields a default RowSetting.
    const auto it = settings.find(plugin_id + " " + operation);
    return it == settings.end() ? dc::RowSetting{} : it->second;
  }
  std::map<std::string, dc::RowSetting> settings;  // "plugin operation"
};

}  // namespace quorl::core::kernel::usecase::connection::testing
