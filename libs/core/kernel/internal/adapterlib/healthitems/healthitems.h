// The program's one in-memory store of plugin health notices. A notice is
// known by its plugin and key and keeps the place where it was first stored;
// every change hands one fresh list to each watcher, replacing a list the
// watcher has not read yet, so a watcher never blocks the store. Nothing is
// kept across runs.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/port/plugin/plugin.h"

namespace quorl::core::kernel::internal::adapterlib::healthitems {

using domain::plugin::HealthItem;
using port::plugin::HealthList;
using port::plugin::HealthQueue;

class Items final : public port::plugin::HealthStore {
 public:
  Items() = default;
  Items(const Items&) = delete;
  Items& operator=(const Items&) = delete;
  // Closes every watcher's queue.
  ~Items() override;

  // No checks and no quota; an equal notice changes nothing.
  void Set(const HealthItem& notice) override;
  bool SetWithin(const HealthItem& notice, size_t limit) override;
  void Remove(const std::string& pluginID, const std::string& key) override;
  // Every notice of the plugin, the core's keys included.
  void RemovePlugin(const std::string& pluginID) override;
  void RemoveAll() override;
  std::vector<HealthItem> List() const override;
  std::shared_ptr<HealthQueue> Watch(const base::Context& ctx) override;

  // How many watchers are registered, for tests.
  size_t Watchers() const;

 private:
  using ID = std::pair<std::string, std::string>;  // plugin id, key
  struct Watcher {
    uint64_t id = 0;
    std::shared_ptr<HealthQueue> queue;
    base::DoneRegistration ended;
  };

  void StoreLocked(const HealthItem& notice);
  template <typename Match>
  void RemoveLocked(Match match);
  HealthList ListLocked() const;
  void NotifyLocked();
  void Unwatch(uint64_t id);

  mutable std::mutex mu_;
  std::map<ID, HealthItem> items_;
  std::vector<ID> order_;
  std::vector<Watcher> waiting_;
  uint64_t next_ = 0;
};

}  // namespace quorl::core::kernel::internal::adapterlib::healthitems
