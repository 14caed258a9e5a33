// The program's one tab-link state, shared by every window: which windows
// are connected, the linkable tabs each reports and who owns each tab, the
// link groups with their colours, and the tabs on their way from one window
// to another. Every change is published to the connected windows as an
// event. One mutex guards it all; every time rule runs on the injected
// clock.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/topic.h"
#include "core/kernel/domain/tablink/events.h"
#include "core/kernel/domain/tablink/tablink.h"
#include "core/kernel/port/window/tab_links.h"

namespace quorl::core::kernel::usecase::tablinks {

using domain::tablink::Event;
using domain::tablink::Group;
using domain::tablink::MoveError;
using domain::tablink::SavedTab;
using domain::tablink::Snapshot;
using domain::tablink::Tab;
using domain::tablink::Window;

// A move not accepted within this ends as timed out.
inline constexpr std::chrono::seconds kMoveLimit{10};
// A tear-off's limit, a left window's grace and how long an accepted
// transfer is remembered.
inline constexpr std::chrono::seconds kGrace{30};

using Outcome = port::window::MoveOutcome;

struct LinksOptions {
  std::shared_ptr<base::Clock> clock;  // null: the machine's
  // The event broadcaster's settings; absent: room for 1024 events a window,
  // a newer event of the same topic replacing a waiting one at the back.
  std::optional<base::TopicOptions<Event>> events;
};

struct State;

// One open stream of a window; closes itself when destroyed.
class Watch final : public port::window::LinkWatch {
 public:
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() override { Close(); }

  const Snapshot& Initial() const override { return initial_; }
  // The window's events; IsFor decides which of them it passes on.
  base::Subscription<Event>& Events() override { return events_; }
  // Ends when the window's watches are canceled.
  const base::Context& Stop() const override { return stop_; }
  const std::string& WindowID() const { return window_id_; }
  // Ends the watch; the window's last one ends the window's transfers in and
  // may start its removal. Later calls do nothing.
  void Close() override;

 private:
  friend class Windows;
  Watch(Snapshot initial, base::Subscription<Event> events, base::Context stop, std::string window_id, uint64_t id,
        std::shared_ptr<State> state)
      : initial_(std::move(initial)),
        events_(std::move(events)),
        stop_(std::move(stop)),
        window_id_(std::move(window_id)),
        id_(id),
        state_(std::move(state)) {}

  Snapshot initial_;
  base::Subscription<Event> events_;
  base::Context stop_;
  std::string window_id_;
  uint64_t id_ = 0;
  std::shared_ptr<State> state_;  // null once closed
};

class Links final : public port::window::TabLinking {
 public:
  explicit Links(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void Link(const std::string& source, const std::string& target) const override;
  void Unlink(const std::string& tab_id) const override;
  bool SyncPath(const std::string& source, const std::string& path, const std::string& title) const override;

 private:
  std::shared_ptr<State> state_;
};

class Windows final : public port::window::LinkedWindows {
 public:
  explicit Windows(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<port::window::LinkWatch> Watch(const std::string& window_id) const override;
  void Cancel(const std::string& window_id) const override;
  Snapshot GetSnapshot() const;
  void Highlight(const std::string& window_id, bool is_on) const override;
  void WriteTabs(const Window& window, const std::vector<Tab>& tabs) const override;

  // What the state holds, so that tests can see that it stays bounded: the
  // window entries and the event subscribers.
  size_t Entries() const;
  size_t Subscribers() const;

 private:
  std::shared_ptr<State> state_;
};

using Detached = port::window::TearOff;

class Transfers final : public port::window::TabTransfers {
 public:
  explicit Transfers(std::shared_ptr<State> state) : state_(std::move(state)) {}
  Outcome Move(const std::string& window_id, const std::string& target, const SavedTab& tab) const override;
  void CancelMove(const std::string& tab_id, const Outcome& outcome) const override;
  MoveError Accept(const std::string& window_id, const std::string& tab_id,
                   const std::string& move_id) const override;
  Outcome Detach(const SavedTab& tab) const override;
  std::optional<Detached> ReadDetached(const std::string& window_id, const std::string& tab_id) const override;
  void CancelDetach(const std::string& tab_id) const override;
  // The tabs with a move or tear-off in flight, so that tests can see that
  // every transfer ends.
  size_t InFlight() const;

 private:
  std::shared_ptr<State> state_;
};

// Three views over one new state; each view (and each watch) shares it.
struct Tabs {
  std::shared_ptr<const Links> links;
  std::shared_ptr<const Windows> windows;
  std::shared_ptr<const Transfers> transfers;
};
Tabs NewLinks(LinksOptions options = {});

}  // namespace quorl::core::kernel::usecase::tablinks
