/*
 * Passes changed titles from the adding side to the reader through one mutex-guarded batch, with a
 * condition variable to end the wait.
 */
#include "core/kernel/port/theme/theme.h"

#include <algorithm>
#include <utility>

#include "base/wait.h"

namespace quorl::core::kernel::port::theme {

void TitleBatches::Add(const std::vector<std::string>& titles) {
  {
    std::lock_guard lock(s_->mu);
    for (const auto& title : titles) {
      // First-seen order is kept: adding b, a, b to an empty batch leaves b, a.
      if (std::find(s_->batch.begin(), s_->batch.end(), title) == s_->batch.end()) s_->batch.push_back(title);
    }
  }
  s_->cv.notify_all();
}

void TitleBatches::Close() {
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
  }
  s_->cv.notify_all();
}

base::Result<std::optional<std::vector<std::string>>> TitleBatches::Next(const base::Context& ctx) {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  if (!base::WaitUntil(ctx, lock, s.cv, s_, [&s] { return !s.batch.empty() || s.closed; })) {
    return base::Fail(ctx.Err());
  }
  // The wait has succeeded, so an empty batch here means closed.
  if (s.batch.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(std::exchange(s.batch, {}));
}

}  // namespace quorl::core::kernel::port::theme
