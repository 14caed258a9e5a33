// What the tab-link state tells the connected windows: a snapshot of the
// links, a path synced within a group, a tab offered to a window, or a
// window's highlight. Exactly one part of an event is set; the parts are
// shared by every window that receives the event and never changed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/kernel/domain/tablink/tablink.h"

namespace quorl::core::kernel::domain::tablink {

// What a window last reported about itself.
struct Window {
  std::string ID;
  bool IsMain = false;  // the main window rather than a torn-off one
  std::string ActiveTitle;
  std::string ActiveKind;
  int TabCount = 0;  // all its tabs, linkable or not

  friend bool operator==(const Window&, const Window&) = default;
};

struct Group {
  std::string ID;  // "group-" and a number
  int ColorIndex = 0;  // 1 to 4
  std::vector<std::string> TabIDs;
  std::string Path;  // the last path synced in the group; empty until then
  std::string Title;

  friend bool operator==(const Group&, const Group&) = default;
};

struct Snapshot {
  std::vector<Group> Groups;
  std::vector<Tab> Tabs;
  std::vector<Window> Windows;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct PathSync {
  std::string GroupID;
  std::string SourceTabID;
  std::string Path;
  std::string Title;

  friend bool operator==(const PathSync&, const PathSync&) = default;
};

// A tab offered to a window.
struct MovedTab {
  std::string WindowID;  // the target window
  std::string MoveID;
  SavedTab Tab;

  friend bool operator==(const MovedTab&, const MovedTab&) = default;
};

struct Highlight {
  std::string WindowID;
  bool IsOn = false;

  friend bool operator==(const Highlight&, const Highlight&) = default;
};

struct Event {
  std::shared_ptr<const tablink::Snapshot> Snapshot;
  std::shared_ptr<const PathSync> Sync;
  std::shared_ptr<const MovedTab> Move;
  std::shared_ptr<const tablink::Highlight> Highlight;
};

// What a newer event of the same topic may replace while it waits: a
// snapshot any snapshot, a sync the syncs of its group, a move the moves of
// its tab, a highlight the highlights of its window.
std::string TopicOf(const Event& event);

// A move is for its target window only, a highlight for its window only,
// snapshots and syncs for every window.
bool IsFor(const Event& event, const std::string& window_id);

}  // namespace quorl::core::kernel::domain::tablink
