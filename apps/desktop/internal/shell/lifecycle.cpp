/*
 * Decides whether a window may close or the program may quit, and works out window titles,
 * addresses and places. A closing window goes through HandleWindowClosing: while others are open
 * it is only counted off in the WindowTracker, and the last one goes on to CloseWindow, which
 * needs VaultFlush to succeed. RequestQuit uses a VaultFlush too, and callers sharing one share
 * its running attempt. A failure brings the window back; a success is remembered, so later closes
 * and quits pass without asking the pages.
 */
#include "desktop/internal/shell/lifecycle.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"

namespace quorl::desktop::internal::shell {

std::string WindowTitle(const Vault& vault, const OpenTabs& tabs) {
  static constexpr std::string_view kTitled = "quorl \xE2\x80\x94 ";
  if (auto active = tabs.GetActiveTab(); active && !active->Path.empty()) {
    std::string_view path = active->Path;
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // A path of slashes only, such as "///", has been cut to "/" and is shown as it is; taking the
    // part after the slash would leave nothing.
    if (path != "/") {
      if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    }
    return std::string(kTitled) + std::string(path);
  }
  if (!vault.Name.empty()) return std::string(kTitled) + vault.Name;
  return "quorl";
}

namespace {

// A query value as URL encoders write it (blank as "+").
std::string QueryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char is not a valid argument for isalnum and would give a
  // negative index into kHex. Bytes are escaped one by one: é in UTF-8 becomes %C3%A9.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string SecondaryWindowAddress(std::string_view tab_id) {
  std::string query;
  // Escaping keeps an & or = inside the id from starting another parameter.
  if (!tab_id.empty()) query = "id=" + QueryEscape(tab_id) + "&";
  return "/?" + query + "window=secondary";
}

Placement SecondaryPlacement(const DetachedTab& tab) {
  Placement placed;
  // The size counts only as a pair: 800 by 0 keeps the default 1280 by 860. Limiting to 32768
  // before the cast keeps the value within int.
  if (tab.Width > 0 && tab.Height > 0) {
    placed.width = static_cast<int>(std::min<int64_t>(tab.Width, 1 << 15));
    placed.height = static_cast<int>(std::min<int64_t>(tab.Height, 1 << 15));
  }
  // One coordinate other than 0 is enough, so 0, 40 is a real position.
  if (tab.X != 0 || tab.Y != 0) {
    placed.x = static_cast<int>(std::clamp<int64_t>(tab.X, -(1 << 15), 1 << 15));
    placed.y = static_cast<int>(std::clamp<int64_t>(tab.Y, -(1 << 15), 1 << 15));
  }
  return placed;
}

namespace {
// A window smaller than this, or larger than a screen may be, is no place to come back to.
constexpr int kLeastSide = 320;
constexpr int kMostSide = 1 << 15;
}  // namespace

Placement ReadPlacement(std::string_view text) {
  auto read = base::ParseJson(text);
  if (!read || !read->is_object()) return {};
  const nlohmann::json& j = *read;
  auto number = [&](const char* key) -> std::optional<int64_t> {
    auto it = j.find(key);
    // Refuses 900.5 and "900" alike; a number has to be written as an integer.
    if (it == j.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
  };
  const auto width = number("width");
  const auto height = number("height");
  // A bad size discards the whole text, position and maximized state included.
  if (!width || !height || *width < kLeastSide || *height < kLeastSide || *width > kMostSide || *height > kMostSide) {
    return {};
  }
  Placement placed{.x = 0, .y = 0, .width = static_cast<int>(*width), .height = static_cast<int>(*height)};
  const auto x = number("x");
  const auto y = number("y");
  // Half a position is dropped, but the size already read stays.
  if (x && y) {
    placed.x = static_cast<int>(std::clamp<int64_t>(*x, -kMostSide, kMostSide));
    placed.y = static_cast<int>(std::clamp<int64_t>(*y, -kMostSide, kMostSide));
  }
  auto maximized = j.find("maximized");
  // The type is checked before get, which throws on a value that is not a boolean.
  placed.maximized = maximized != j.end() && maximized->is_boolean() && maximized->get<bool>();
  return placed;
}

std::string PlacementText(const Placement& placed) {
  return base::Sprintf(R"({"x": %d, "y": %d, "width": %d, "height": %d, "maximized": %s})", placed.x, placed.y,
                       placed.width, placed.height, placed.maximized ? "true" : "false");
}

void WindowTracker::Add() {
  std::lock_guard lock(mu_);
  ++count_;
}

bool WindowTracker::CloseSecondary() {
  std::lock_guard lock(mu_);
  // Test and decrement share one lock. When both of two windows close at once, the first leaves a
  // count of 1 and the second gets false.
  if (count_ < 2) return false;
  --count_;
  return true;
}

int WindowTracker::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

VaultFlush::VaultFlush(FlushFunc flush, std::chrono::nanoseconds limit) : flush_(std::move(flush)), limit_(limit) {}
// Run uses this object's members, so its tasks are closed first.
VaultFlush::~VaultFlush() { tasks_.Close(); }

bool VaultFlush::IsFlushed() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool VaultFlush::Flush(const base::Context& ctx) {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard lock(mu_);
    if (done_) return true;
    if (!turn_) {
      turn_ = std::make_shared<Attempt>();
      auto started = turn_;
      // When no task starts, the turn is cleared; otherwise later callers would wait for an
      // attempt nobody runs.
      if (!tasks_.Go([this, ctx, started](const base::Context&) { Run(ctx, started); })) {
        turn_.reset();
        return false;
      }
    }
    // Taken under the lock, as Run clears turn_. The wait below is outside it, because Run needs
    // mu_ to finish.
    attempt = turn_;
  }
  (void)attempt->ready.Wait(base::Context::Background());
  return attempt->flushed;
}

void VaultFlush::Run(const base::Context& ctx, const std::shared_ptr<Attempt>& attempt) {
  // The caller's cancellation does not cut the pages short; the limit does.
  auto [limited, release] = base::WithTimeout(base::WithoutCancel(ctx), limit_);
  // Without a flush function there is nothing to write, which counts as success.
  const bool flushed = flush_ ? flush_(limited) : true;
  {
    std::lock_guard lock(mu_);
    attempt->flushed = flushed;
    if (flushed) done_ = true;
    turn_.reset();
  }
  release();
  // Fired after the result is set, so woken callers read the final value.
  attempt->ready.Fire();
}

bool HandleWindowClosing(const Closing& closing) {
  if (closing.tracker->CloseSecondary()) return true;
  return CloseWindow(closing);
}

bool CloseWindow(const Closing& closing) {
  // Hidden first, because Flush blocks until the attempt ends.
  closing.window.hide();
  if (closing.going->Flush(closing.program)) return true;
  closing.window.show();
  // The pages are asking the user: once they report the edits written, the
  // window closes by itself (its hook asks again and finds nothing left).
  (void)closing.tasks->Go([wait = closing.wait, close = closing.close, program = closing.program](
                              const base::Context& stop) {
    auto [ctx, cancel] = base::WithCancel(program);
    // The wait also ends when the tasks are stopped, not only with the program.
    auto stopped = stop.OnDone(cancel);
    if (wait(ctx)) close();
  });
  return false;
}

bool RequestQuit(VaultFlush& going, const Visibility& main, const std::function<void()>& quit, base::Threads& tasks) {
  if (going.IsFlushed()) return true;
  (void)tasks.Go([&going, main, quit](const base::Context&) {
    main.hide();
    if (going.Flush(base::Context::Background())) {
      quit();
    } else {
      main.show();
    }
  });
  return false;
}

}  // namespace quorl::desktop::internal::shell
