// The program's one in-memory store of plugin health notices. A notice is
// known by its plugin and key and keeps the place where it was first stored;
// every change hands one fresh list to each watcher, replacing a list the
// watcher has not read yet, so a watcher never blocks the store. Nothing is
// kept across runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugin/plugin.h"

namespace quorl::core::kernel::internal::adapterlib::healthitems {

using domain::plugin::HealthItem;
using port::plugin::HealthList;
using port::plugin::HealthWatch;

class Items final : public port::plugin::HealthStore {
 public:
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  // Ends every watch.
  ~Items() override = default;

  // No checks and no quota; an equal notice changes nothing.
  void Set(const HealthItem& notice) override;
  bool SetWithin(const HealthItem& notice, size_t limit) override;
  void Remove(const std::string& pluginID, const std::string& key) override;
  // Every notice of the plugin, the core's keys included.
  void RemovePlugin(const std::string& pluginID) override;
  void RemoveAll() override;
  std::vector<HealthItem> List() const override;
  HealthWatch Watch(const base::Context& ctx) override;

  // How many watchers are registered, for tests.
  size_t Watchers() const;

 private:
  using ID = std::pair<std::string, std::string>;  // plugin id, key

  void StoreLocked(const HealthItem& notice);
  template <typename Match>
  void RemoveLocked(Match match);
  HealthList ListLocked() const;
  void NotifyLocked();

  mutable std::mutex mu_;
  std::map<ID, HealthItem> items_;
  std::vector<ID> order_;
  // Published under mu_, so that a new watch's first list and every later
  // one come in the order of the changes.
  base::Topic<HealthList> watchers_{{.capacity = 1, .when_full = base::WhenFull::kDropOldest}};
};

}  // namespace quorl::core::kernel::internal::adapterlib::healthitems
