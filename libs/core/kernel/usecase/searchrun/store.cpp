/*
 * Keeps records in a map by id, each beside a context whose end tells waiters that the record
 * stopped, was replaced or was removed. AddSearch makes the context and its fire function, and
 * ChangeSearch calls fire when IsRunning goes from true to false. Adding, changing and removing
 * take the function out under mu_ and call it after the unlock, so that code woken by it can enter
 * the store again.
 */
#include "core/kernel/usecase/searchrun/store.h"

#include <utility>

namespace quorl::core::kernel::usecase::searchrun {

Store::~Store() {
  for (auto& [id, entry] : entries_) entry.fire();
}

base::Context Store::AddSearch(Record record) {
  auto [stopped, fire] = base::WithCancel(base::Context::Background());
  // Fired before the record enters the map, so no reader finds a finished record with its signal
  // still open.
  if (!record.IsRunning) fire();
  std::string id = record.ID;
  base::CancelFunc replaced;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it != entries_.end()) replaced = std::move(it->second.fire);
    entries_.insert_or_assign(std::move(id), Entry{std::move(record), stopped, std::move(fire)});
  }
  // Whoever waited on the replaced record looks again and finds this one.
  if (replaced) replaced();
  return stopped;
}

std::optional<Found> Store::FindSearch(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return Found{it->second.record, it->second.stopped};
}

bool Store::ChangeSearch(const std::string& id, const std::function<void(Record&)>& change) {
  base::CancelFunc fire;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    const bool was_running = it->second.record.IsRunning;
    // change runs under mu_, which is not recursive, so it must not call back into this store.
    change(it->second.record);
    // Copied, not moved: the entry stays, and its later replacement, removal or destruction calls
    // fire again.
    if (was_running && !it->second.record.IsRunning) fire = it->second.fire;
  }
  if (fire) fire();
  return true;
}

void Store::RemoveSearches(std::span<const std::string> ids) {
  std::vector<base::CancelFunc> fires;
  {
    std::lock_guard lock(mu_);
    for (const std::string& id : ids) {
      auto it = entries_.find(id);
      if (it == entries_.end()) continue;
      fires.push_back(std::move(it->second.fire));
      entries_.erase(it);
    }
  }
  // A reader waiting on a removed record wakes and finds it gone.
  for (auto& fire : fires) fire();
}

std::vector<Record> Store::ListSearches() const {
  std::lock_guard lock(mu_);
  std::vector<Record> records;
  records.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) records.push_back(entry.record);
  return records;
}

std::vector<Record> Store::ListSearchesWithoutResults() const {
  std::lock_guard lock(mu_);
  std::vector<Record> records;
  records.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) {
    // Copied field by field to leave out Results; a field added to Record keeps its default here
    // until it gets a line of its own.
    Record& r = records.emplace_back();
    r.ID = entry.record.ID;
    r.Start = entry.record.Start;
    r.IsRunning = entry.record.IsRunning;
    r.IsPartial = entry.record.IsPartial;
    r.Step = entry.record.Step;
    r.Errors = entry.record.Errors;
    r.IndexGeneration = entry.record.IndexGeneration;
    r.StartedAt = entry.record.StartedAt;
    r.AccessedAt = entry.record.AccessedAt;
    r.Holders = entry.record.Holders;
  }
  return records;
}

}  // namespace quorl::core::kernel::usecase::searchrun
