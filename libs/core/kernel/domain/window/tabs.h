// The open tabs of a window, as kept between runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorl::core::kernel::domain::window {

struct Tab {
  std::string ID;
  std::string Kind;
  std::string Path;
  std::string Title;
  std::string State;
  // Where the tab is shown; not stored, so empty after a read.
  std::string Place;

  friend bool operator==(const Tab&, const Tab&) = default;
};

struct OpenTabs {
  std::vector<Tab> Tabs;
  std::string ActiveID;
  // JSON text of the window's layout; empty when there is none.
  std::string Layout;

  // The first tab with a non-empty id equal to ActiveID; nullopt when no
  // tab is active, even when some tab has an empty id.
  std::optional<Tab> GetActiveTab() const {
    if (ActiveID.empty()) return std::nullopt;
    for (const Tab& tab : Tabs) {
      if (tab.ID == ActiveID) return tab;
    }
    return std::nullopt;
  }

  friend bool operator==(const OpenTabs&, const OpenTabs&) = default;
};

// A tab torn off into a window of its own, with where that window opens.
struct DetachedTab {
  window::Tab Tab;
  int64_t X = 0;
  int64_t Y = 0;
  int64_t Width = 0;
  int64_t Height = 0;

  friend bool operator==(const DetachedTab&, const DetachedTab&) = default;
};

}  // namespace quorl::core::kernel::domain::window
