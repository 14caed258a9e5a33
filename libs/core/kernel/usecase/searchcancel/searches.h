// Cancelling a search by an id its caller chose, even when the cancel comes
// shortly before the search starts: the window's search box cancels its own
// searches by request id, kept runs are cancelled by run id.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/time.h"
#include "core/kernel/port/search/window_finds.h"

namespace quorl::core::kernel::usecase::searchcancel {

// How long an early cancel waits for its search, and how many wait at once.
inline constexpr std::chrono::seconds kEarlyFor{5};
inline constexpr size_t kMaxEarly = 256;

class Searches final : public port::search::SearchCancels {
 public:
  explicit Searches(std::shared_ptr<const base::Clock> clock) : clock_(std::move(clock)) {}
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;

  // The context to run the search under and the function to call when it
  // ends. An empty id changes nothing. A cancel of the id recorded less than
  // 5 seconds ago cancels the search at once.
  std::pair<base::Context, std::function<void()>> Start(const base::Context& ctx, const std::string& id) override;
  // Cancels the running search of the id (again, harmlessly), or records the
  // cancel for a search still to start; at most 256 such wait, the oldest
  // dropped first. An empty id changes nothing.
  void Cancel(const std::string& id) override;

  // Ids running, and early cancels waiting.
  size_t Running() const;
  size_t Early() const;

 private:
  void DropOld(base::Time now);  // under mu_

  std::shared_ptr<const base::Clock> clock_;
  mutable std::mutex mu_;
  // Each running search's cancel function, by a serial so that a stop of an
  // older search under a reused id leaves a newer one alone.
  std::map<std::string, std::pair<uint64_t, base::CancelFunc>> running_;
  std::map<std::string, base::Time> early_;
  uint64_t serial_ = 0;
};

}  // namespace quorl::core::kernel::usecase::searchcancel
