// When the program's windows may close and the program may quit: the last
// window, or a quit, first asks the open pages to write their unsaved edits,
// one attempt at a time, and after one success never again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/signal.h"
#include "base/threads.h"
#include "core/kernel/domain/window/tabs.h"
#include "shared/note/domain/note.h"

namespace quorl::desktop::internal::shell {

using core::kernel::domain::window::DetachedTab;
using core::kernel::domain::window::OpenTabs;
using shared::note::domain::Vault;

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 860;
// How long the pages have to write their edits.
inline constexpr std::chrono::seconds kFlushLimit{3};

// "quorl — plan.md" for the active tab's file, "quorl — Work" for the vault,
// else "quorl".
std::string WindowTitle(const Vault& vault, const OpenTabs& tabs);
// "/?id=t1&window=secondary": the torn-off window's page shows that tab.
std::string SecondaryWindowAddress(std::string_view tab_id);
struct Placement {
  int x = 0;  // 0, 0: where the window manager puts it
  int y = 0;
  int width = kWindowWidth;
  int height = kWindowHeight;
  bool maximized = false;
};
Placement SecondaryPlacement(const DetachedTab& tab);
// The main window's place as the file kept with the vault list holds it
// ({"x", "y", "width", "height", "maximized"}), and back. What does not read
// as a place (a text of another kind, sizes out of reason) is the default
// place: the window then opens where the window manager puts it.
Placement ReadPlacement(std::string_view text);
std::string PlacementText(const Placement& placed);

// The open windows, main and torn-off.
class WindowTracker {
 public:
  void Add();
  // One window less when two or more are open: true. The last is never
  // taken off: its close ends the program or is cancelled.
  bool CloseSecondary();
  int Count() const;

 private:
  mutable std::mutex mu_;
  int count_ = 0;
};

// The flush guard: any number of callers share the attempt under way.
class VaultFlush {
 public:
  // Asks the pages to write; true when they all did.
  using FlushFunc = std::function<bool(const base::Context&)>;
  explicit VaultFlush(FlushFunc flush, std::chrono::nanoseconds limit = kFlushLimit);
  ~VaultFlush();
  VaultFlush(const VaultFlush&) = delete;
  VaultFlush& operator=(const VaultFlush&) = delete;

  // True when the pages are flushed: at once after a success, else after
  // the attempt under way (joined, or started here) ends.
  bool Flush(const base::Context& ctx);
  bool IsFlushed() const;

 private:
  struct Attempt {
    base::Signal ready;
    bool flushed = false;
  };
  void Run(const base::Context& ctx, const std::shared_ptr<Attempt>& attempt);

  FlushFunc flush_;
  std::chrono::nanoseconds limit_;
  mutable std::mutex mu_;
  // Shared by the attempt's runner and every caller waiting for it.
  std::shared_ptr<Attempt> turn_;
  bool done_ = false;
  base::Threads tasks_;  // last: attempts end before the guard
};

struct Visibility {
  std::function<void()> hide;
  std::function<void()> show;
};
// Waits for the flush under way: true when every page reported it written.
using WaitFunc = std::function<bool(const base::Context&)>;

struct Closing {
  base::Context program;  // the program's context
  WindowTracker* tracker = nullptr;
  VaultFlush* going = nullptr;
  Visibility window;
  WaitFunc wait;
  std::function<void()> close;  // the window's close, through its hook again
  base::Threads* tasks = nullptr;  // where the wait for a late flush runs
};
// Whether the window may close now: at once when others stay open, else
// once the pages have flushed. A window kept open closes by itself when
// the pages report their flush later.
bool HandleWindowClosing(const Closing& closing);
// The last window's part of it.
bool CloseWindow(const Closing& closing);
// The should-quit hook: yes once the pages have flushed; otherwise no for
// now, and a task hides the main window, asks for the flush and either
// quits (asking again) or shows the window and drops the quit. Never blocks.
bool RequestQuit(VaultFlush& going, const Visibility& main, const std::function<void()>& quit, base::Threads& tasks);

}  // namespace quorl::desktop::internal::shell
