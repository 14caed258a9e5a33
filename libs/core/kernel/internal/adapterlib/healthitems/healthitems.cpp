/*
 * Stores notices in items_ by plugin and key, with order_ holding the same ids in the order they
 * were first stored. Changes go through StoreLocked or RemoveLocked, which keep the two in step
 * and then call NotifyLocked; the caller must hold mu_ from the change through the publication.
 */
#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

#include <algorithm>

#include "core/kernel/domain/plugin/contributions.h"

namespace quorl::core::kernel::internal::adapterlib::healthitems {

void Items::Set(const HealthItem& notice) {
  std::lock_guard lock(mu_);
  StoreLocked(notice);
}

bool Items::SetWithin(const HealthItem& notice, size_t limit) {
  std::lock_guard lock(mu_);
  // Replacing a stored notice is allowed whatever the limit; only a new key is measured against
  // it. With limit 2 and two notices stored besides the plugin's core ones, a third key is
  // refused.
  if (!items_.contains({notice.PluginID, notice.Key})) {
    size_t own = 0;
    for (const auto& [id, item] : items_) {
      if (id.first == notice.PluginID && !domain::plugin::IsCoreHealthKey(id.second)) ++own;
    }
    if (own >= limit) return false;
  }
  StoreLocked(notice);
  return true;
}

void Items::StoreLocked(const HealthItem& notice) {
  ID id{notice.PluginID, notice.Key};
  auto it = items_.find(id);
  if (it != items_.end()) {
    if (it->second == notice) return;  // nothing changes, nobody hears of it
    it->second = notice;               // a replaced notice keeps its place
  } else {
    items_.emplace(id, notice);
    order_.push_back(std::move(id));
  }
  NotifyLocked();
}

template <typename Match>
void Items::RemoveLocked(Match match) {
  const size_t before = items_.size();
  std::erase_if(items_, [&](const auto& entry) { return match(entry.first); });
  // An unchanged size means nothing matched, so order_ needs no pass and watchers hear nothing.
  if (items_.size() == before) return;
  std::erase_if(order_, match);
  NotifyLocked();
}

void Items::Remove(const std::string& pluginID, const std::string& key) {
  std::lock_guard lock(mu_);
  RemoveLocked([&](const ID& id) { return id.first == pluginID && id.second == key; });
}

void Items::RemovePlugin(const std::string& pluginID) {
  std::lock_guard lock(mu_);
  RemoveLocked([&](const ID& id) { return id.first == pluginID; });
}

void Items::RemoveAll() {
  std::lock_guard lock(mu_);
  RemoveLocked([](const ID&) { return true; });
}

HealthList Items::ListLocked() const {
  auto list = std::make_shared<std::vector<HealthItem>>();
  list->reserve(order_.size());
  // at() throws for an id without an item, so order_ must never name one.
  for (const auto& id : order_) list->push_back(items_.at(id));
  return list;
}

std::vector<HealthItem> Items::List() const {
  std::lock_guard lock(mu_);
  return *ListLocked();
}

void Items::NotifyLocked() {
  if (watchers_.Subscribers() == 0) return;
  watchers_.Publish(ListLocked());
}

HealthWatch Items::Watch(const base::Context& ctx) {
  // Held across both calls so that no change falls between taking the first list and registering
  // the watcher.
  std::lock_guard lock(mu_);
  return watchers_.Subscribe(ctx, ListLocked());
}

size_t Items::Watchers() const { return watchers_.Subscribers(); }

}  // namespace quorl::core::kernel::internal::adapterlib::healthitems
