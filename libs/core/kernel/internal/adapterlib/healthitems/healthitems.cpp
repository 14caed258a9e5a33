#include "core/kernel/internal/adapterlib/healthitems/healthitems.h"

#include <algorithm>

#include "core/kernel/domain/plugin/contributions.h"

namespace quorl::core::kernel::internal::adapterlib::healthitems {

Items::~Items() {
  std::vector<Watcher> waiting;
  {
    std::lock_guard lock(mu_);
    waiting.swap(waiting_);
  }
  for (auto& watcher : waiting) {
    (void)watcher.ended.Stop();
    watcher.queue->Close();
  }
}

void Items::Set(const HealthItem& notice) {
  std::lock_guard lock(mu_);
  StoreLocked(notice);
}

bool Items::SetWithin(const HealthItem& notice, size_t limit) {
  std::lock_guard lock(mu_);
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
  for (const auto& id : order_) list->push_back(items_.at(id));
  return list;
}

std::vector<HealthItem> Items::List() const {
  std::lock_guard lock(mu_);
  return *ListLocked();
}

void Items::NotifyLocked() {
  if (waiting_.empty()) return;
  const HealthList list = ListLocked();
  for (const auto& watcher : waiting_) {
    // Only this store pushes, under its lock: once the unread list is out,
    // the new one fits.
    (void)watcher.queue->TryPop();
    (void)watcher.queue->TryPush(list);
  }
}

std::shared_ptr<HealthQueue> Items::Watch(const base::Context& ctx) {
  auto queue = std::make_shared<HealthQueue>(1);
  uint64_t id = 0;
  {
    std::lock_guard lock(mu_);
    (void)queue->TryPush(ListLocked());
    id = ++next_;
    waiting_.push_back(Watcher{id, queue, {}});
  }
  // Registered without the lock: a context that ended already runs Unwatch
  // at once, on this thread.
  auto ended = ctx.OnDone([this, id] { Unwatch(id); });
  std::lock_guard lock(mu_);
  for (auto& watcher : waiting_) {
    if (watcher.id == id) watcher.ended = std::move(ended);
  }
  return queue;
}

void Items::Unwatch(uint64_t id) {
  std::shared_ptr<HealthQueue> queue;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(waiting_.begin(), waiting_.end(), [id](const Watcher& w) { return w.id == id; });
    if (it == waiting_.end()) return;
    queue = it->queue;
    // The registration runs this very callback: release it without waiting.
    (void)it->ended.Stop();
    waiting_.erase(it);
  }
  queue->Close();
}

size_t Items::Watchers() const {
  std::lock_guard lock(mu_);
  return waiting_.size();
}

}  // namespace quorl::core::kernel::internal::adapterlib::healthitems
