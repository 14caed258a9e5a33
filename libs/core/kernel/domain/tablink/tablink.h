// The tabs that tab links join, as the workspace service and the tab-link
// state share them.
#pragma once

#include <string>

namespace quorl::core::kernel::domain::tablink {

// A linkable tab and the window that owns it.
struct Tab {
  std::string ID;
  std::string Kind;  // the tab kind
  std::string Title;
  std::string WindowID;

  friend bool operator==(const Tab&, const Tab&) = default;
};

// A tab on its way to another window; State is the page's own serialised
// tab state, carried unread.
struct SavedTab {
  std::string ID;
  std::string Kind;
  std::string Path;
  std::string Title;
  std::string State;

  friend bool operator==(const SavedTab&, const SavedTab&) = default;
};

// The outcome of a move or tear-off; the values are those of the wire's.
enum class MoveError : int {
  kSuccess = 0,
  kWindowClosed = 1,
  kTimedOut = 2,
  kNotOwner = 3,
  kCanceled = 4,
};

}  // namespace quorl::core::kernel::domain::tablink
