/*
 * Pairs cancels with searches by id, whichever comes first, under one mutex. Start uses up a
 * waiting early cancel or records the search in running_, and the function it returns removes that
 * record. Cancel leaves the record in place, so a cancelled search counts as running until it is
 * stopped.
 */
#include "core/kernel/usecase/searchcancel/searches.h"

#include <algorithm>

namespace quorl::core::kernel::usecase::searchcancel {

void Searches::DropOld(base::Time now) {
  std::erase_if(early_, [&](const auto& kv) { return now.Sub(kv.second) >= kEarlyFor; });
}

std::pair<base::Context, std::function<void()>> Searches::Start(const base::Context& ctx, const std::string& id) {
  if (id.empty()) return {ctx, [] {}};
  auto [run, cancel] = base::WithCancel(ctx);
  uint64_t serial = 0;
  {
    std::lock_guard lock(mu_);
    DropOld(clock_->Now());
    auto early = early_.find(id);
    if (early == early_.end()) {
      serial = ++serial_;
      running_[id] = {serial, cancel};
    } else {
      early_.erase(early);
    }
  }
  // Serials given out begin at 1, so 0 here means an early cancel was used up.
  if (serial == 0) {
    cancel();
    return {run, [] {}};
  }
  // The returned function holds this, so it must not be called after the Searches is gone.
  return {run, [this, id, serial, cancel = cancel] {
            {
              std::lock_guard lock(mu_);
              auto it = running_.find(id);
              if (it != running_.end() && it->second.first == serial) running_.erase(it);
            }
            cancel();
          }};
}

void Searches::Cancel(const std::string& id) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  auto running = running_.find(id);
  if (running != running_.end()) {
    running->second.second();
    return;
  }
  DropOld(clock_->Now());
  if (early_.size() >= kMaxEarly) {
    auto oldest = std::min_element(early_.begin(), early_.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    early_.erase(oldest);
  }
  early_[id] = clock_->Now();
}

size_t Searches::Running() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

size_t Searches::Early() const {
  std::lock_guard lock(mu_);
  return early_.size();
}

}  // namespace quorl::core::kernel::usecase::searchcancel
