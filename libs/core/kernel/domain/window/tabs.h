// The open tabs of a window, as kept between runs.
#pragma once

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

  friend bool operator==(const OpenTabs&, const OpenTabs&) = default;
};

}  // namespace quorl::core::kernel::domain::window
