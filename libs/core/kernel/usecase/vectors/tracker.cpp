/*
 * Keeps the batches in flight in the order they entered and reports a copy of the shared result
 * after each change. Batches enter and leave without a report; it takes a Publish to bring the
 * result up to date.
 */
#include "core/kernel/usecase/vectors/tracker.h"

#include <algorithm>
#include <utility>

namespace quorl::core::kernel::usecase::vectors {

uint64_t Tracker::Enter(std::vector<std::string> sources) {
  std::lock_guard lock(flight_mu_);
  ++next_id_;
  flight_.push_back({next_id_, std::move(sources)});
  return next_id_;
}

void Tracker::Leave(uint64_t id) {
  std::lock_guard lock(flight_mu_);
  auto it = std::ranges::find_if(flight_, [id](const Flight& f) { return f.id == id; });
  if (it != flight_.end()) flight_.erase(it);
}

bool Tracker::IsIdle() const {
  std::lock_guard lock(flight_mu_);
  return flight_.empty();
}

std::vector<std::string> Tracker::GetActiveSources() const {
  std::lock_guard lock(flight_mu_);
  std::vector<std::string> out;
  const size_t n = std::min(flight_.size(), static_cast<size_t>(workers_));
  for (size_t i = 0; i < n; ++i) {
    for (const std::string& s : flight_[i].sources) {
      if (std::ranges::find(out, s) == out.end()) out.push_back(s);
    }
  }
  return out;
}

void Tracker::Publish(const std::function<void(EmbedResult&)>& change) {
  // Held through the callback, so reports arrive one by one in the order of their changes. mu_ is
  // released before it, so the callback may take that lock, but it must not publish again: order_
  // is not recursive.
  std::lock_guard order(order_);
  EmbedResult copy;
  {
    std::lock_guard lock(mu_);
    if (change) change(res_);
    res_.Active = GetActiveSources();
    if (!res_.Active.empty()) res_.CurrentSource = res_.Active.front();
    copy = res_;
  }
  if (on_progress_) on_progress_(copy);
}

void Tracker::Withdraw(uint64_t id) {
  Leave(id);
  // The clearing runs before the active sources are set, so if other batches still fly, the first
  // of their sources becomes the current one.
  Publish([](EmbedResult& r) { r.CurrentSource.clear(); });
}

void Tracker::PublishNext(const std::string& path) {
  Publish([this, &path](EmbedResult& r) {
    if (IsIdle()) r.CurrentSource = path;
  });
}

}  // namespace quorl::core::kernel::usecase::vectors
