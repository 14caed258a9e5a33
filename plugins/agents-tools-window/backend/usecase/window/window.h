// The window tools' use case over the host's window. Without a window (no
// host endpoint, or a host that shows none) the tab list is empty and every
// other action fails with the host's no-window error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/host/client.h"

namespace quorl::plugins::agents_tools_window::backend::usecase::window {

namespace host = plugin::sdk::host;

struct TabList {
  std::vector<host::OpenTab> Tabs;
  std::string ActiveID;
};

struct Focused {
  std::string Path;
  int HighlightCount = 0;
};

// The id of the tab that stands for the note in front when the host lists none.
inline constexpr char kFrontTabID[] = "front-tab";

class Control {
 public:
  // port may be null: the plugin then runs without a window.
  explicit Control(const host::Window* port) : port_(port) {}

  // The tabs in the host's order; with none, the note the call names as its
  // focus (when any) stands in as the active tab.
  base::Result<TabList> ListTabs(const base::Context& ctx, std::string_view focus) const;
  // Makes an open tab active; an id the window does not list fails before
  // the host is asked to change anything.
  base::Result<host::ActivatedTab> ActivateTab(const base::Context& ctx, std::string_view tab_id) const;
  base::Result<host::FocusedNote> FocusNote(const base::Context& ctx, std::string_view path) const;
  // A note opens whole, so its highlight count is 0 whatever the spans.
  base::Result<Focused> FocusFile(const base::Context& ctx, std::string_view path,
                                  const std::vector<host::ByteSpan>& spans) const;

 private:
  const host::Window* port_;
};

// The title of a path: its last element without the extension.
std::string TitleOf(std::string_view path);

}  // namespace quorl::plugins::agents_tools_window::backend::usecase::window
