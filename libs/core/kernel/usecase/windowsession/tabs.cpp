/*
 * Keeps the page's last report of its tabs and lets a caller activate a tab and wait for a report
 * that shows it active. A report replaces the stored record and then fires a one-shot signal; a
 * waiter takes that signal before it reads the record, so a report landing in between still wakes
 * it. The view only forwards focus, moves and edits to the notices, if there are any.
 */
#include "core/kernel/usecase/windowsession/tabs.h"

#include <algorithm>
#include <utility>

#include "base/format.h"
#include "core/kernel/domain/plugin/records.h"
#include "core/kernel/domain/window/errors.h"
#include "core/kernel/usecase/windowsession/scoped.h"

namespace quorl::core::kernel::usecase::windowsession {

// ---- TabReports ----

void TabReports::ReportOpenTabs(std::vector<Tab> tabs, std::string active_id, std::string layout) {
  // Stored before the signal fires, so a woken waiter finds this report or a newer one.
  open_.store(std::make_shared<const OpenTabs>(
      OpenTabs{.Tabs = std::move(tabs), .ActiveID = std::move(active_id), .Layout = std::move(layout)}));
  std::optional<base::Signal> fired;
  {
    std::lock_guard lock(mu_);
    // Taking the signal out leaves next_ empty, so the next waiter makes a fresh one. It is fired
    // after the lock is released because a woken waiter calls Wait at once, which needs the same
    // lock.
    fired.swap(next_);
  }
  if (fired) fired->Fire();
}

OpenTabs TabReports::GetOpenTabs() const {
  std::shared_ptr<const OpenTabs> open = open_.load();
  return open ? *open : OpenTabs{};
}

base::Signal TabReports::Wait() {
  std::lock_guard lock(mu_);
  if (!next_) next_.emplace();
  return *next_;
}

// ---- ShowTab ----

ShowTab::ShowTab(std::shared_ptr<TabReports> reports, const port::window::PageNotices* front,
                 std::shared_ptr<base::Clock> clock, std::chrono::nanoseconds timeout)
    : reports_(std::move(reports)),
      front_(front),
      clock_(clock ? std::move(clock) : std::make_shared<base::RealClock>()),
      timeout_(timeout > std::chrono::nanoseconds::zero() ? timeout : kShowTabLimit) {}

base::Result<OpenTabs> ShowTab::Execute(const base::Context& ctx, const std::string& id) const {
  base::Signal reported = reports_->Wait();
  OpenTabs open = reports_->GetOpenTabs();
  const bool known = std::any_of(open.Tabs.begin(), open.Tabs.end(), [&](const Tab& tab) { return tab.ID == id; });
  if (!known) return base::Fail(base::Errorf("editor: %q: %w", id, domain::plugin::ErrNoOpenTab()));
  // Published even when the tab is already active, so the page is told in either case.
  if (front_) front_->PublishTabID(id);
  if (open.ActiveID == id) return open;

  // One limit covers the whole loop. With two seconds, a report at 1.5 s that names another tab
  // leaves 0.5 s, not two more.
  TimeLimit limit(ctx, *clock_, timeout_);
  for (;;) {
    if (!reported.Wait(limit.ctx())) {
      // The caller's own end is checked first; only if ctx is still alive was it the limit that
      // ran out.
      if (base::Error err = ctx.Err()) return base::Fail(err);
      return base::Fail(base::Errorf("editor: activate tab %q within %s: %w", id, base::FormatDuration(timeout_),
                                     domain::window::ErrTabNotShown()));
    }
    reported = reports_->Wait();
    open = reports_->GetOpenTabs();
    if (open.ActiveID == id) return open;
  }
}

// ---- View ----

base::Result<void> View::Focus(const base::Context&, const shared::note::domain::Place& place) const {
  if (notices_) notices_->PublishPlace(place);
  return base::Ok();
}

void View::ShowMove(const base::Context&, const shared::note::domain::Move& move) const {
  if (notices_) notices_->PublishVaultChange(domain::window::Change{.Renamed = {move}});
}

void View::ShowEdit(const base::Context&, const shared::note::domain::Edit& edit) const {
  if (notices_) notices_->PublishEdit(edit);
}

}  // namespace quorl::core::kernel::usecase::windowsession
