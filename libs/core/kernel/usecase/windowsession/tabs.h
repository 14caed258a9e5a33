// The window's open tabs as the page last reported them, the activation of
// a tab that a plugin asks for (which waits until the page shows it), and
// the view that publishes focus, moves and live edits to the page.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/locked_shared.h"
#include "base/result.h"
#include "base/signal.h"
#include "core/kernel/domain/window/change.h"
#include "core/kernel/domain/window/tabs.h"
#include "core/kernel/port/window/focus.h"
#include "core/kernel/port/window/notices.h"
#include "core/kernel/port/window/open_tabs.h"
#include "shared/note/domain/note.h"
#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::usecase::windowsession {

using domain::window::OpenTabs;
using domain::window::Tab;

// How long a plugin's tab activation waits for the page when none is given.
inline constexpr std::chrono::seconds kShowTabLimit{2};

// The last open tabs the page reported. Written by the page's reports, read
// by plugin calls (the record is shared, not copied under the lock).
class TabReports final : public port::window::OpenTabReports, public port::window::OpenTabsReporting {
 public:
  // Replaces the whole report, then wakes whoever waits for one.
  void ReportOpenTabs(std::vector<Tab> tabs, std::string active_id, std::string layout) override;
  // The last report; empty tabs, active id and layout before the first.
  OpenTabs GetOpenTabs() const override;
  // A signal that fires at the first report after this call. Take it before
  // reading the reports, so that no report between the read and the wait is
  // missed.
  base::Signal Wait();

 private:
  base::LockedShared<const OpenTabs> open_;
  std::mutex mu_;                   // guards next_; never held while waiting
  std::optional<base::Signal> next_;  // made by the first waiter, fired by the next report
};

// Activates a tab and waits until the page reports it active.
class ShowTab {
 public:
  // front gets the tab's identity for the page (the tab-front broadcaster);
  // null: nothing is published, else it outlives the use case. clock times
  // the wait, null: the machine's; a zero timeout means kShowTabLimit.
  ShowTab(std::shared_ptr<TabReports> reports, const port::window::PageNotices* front,
          std::shared_ptr<base::Clock> clock = nullptr, std::chrono::nanoseconds timeout = {});

  // The open tabs once the tab is active. Fails with ErrNoOpenTab for a tab
  // the page never reported, with ErrTabNotShown when the page does not show
  // it in time, and with the caller's error when ctx ends first.
  base::Result<OpenTabs> Execute(const base::Context& ctx, const std::string& id) const;

 private:
  std::shared_ptr<TabReports> reports_;
  const port::window::PageNotices* front_;
  std::shared_ptr<base::Clock> clock_;
  std::chrono::nanoseconds timeout_;
};

// Publishes to the page's watch streams.
class View final : public port::window::PlaceFocus {
 public:
  // notices may be null: nothing is published; else it outlives the view.
  explicit View(const port::window::PageNotices* notices) : notices_(notices) {}

  // Never fails.
  base::Result<void> Focus(const base::Context& ctx, const shared::note::domain::Place& place) const override;
  // A change naming only that one move.
  void ShowMove(const base::Context& ctx, const shared::note::domain::Move& move) const;
  void ShowEdit(const base::Context& ctx, const shared::note::domain::Edit& edit) const;

 private:
  const port::window::PageNotices* notices_;
};

}  // namespace quorl::core::kernel::usecase::windowsession
