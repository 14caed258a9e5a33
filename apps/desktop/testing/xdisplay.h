// The X server side of the window tests (Xvfb, with openbox as the window
// manager): the display tools (xdotool, wmctrl, import, convert) run as
// children, and what they print is what the tests look at.
//
//   Openbox wm;  // once per suite
//   ASSERT_TRUE(Eventually([] { return WindowIDs("quorl").size() == 1; }, kPatience));
//   EXPECT_EQ(GeometryOf(WindowIDs("quorl").front()).width, 1280);
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace quorl::desktop::testing {

// The program of that name on PATH.
std::optional<std::string> FindProgram(const std::string& name);

// NO_AT_BRIDGE=1 and our DISPLAY and XAUTHORITY, for a child on the display.
std::vector<std::string> DisplayEnvironment();

// Why the window tests cannot run here ("" when they can): no display, or a
// display tool missing.
std::string WhyNoDisplay();

// A display tool's standard output ("" when it is missing, fails to start or
// has not ended after a minute).
std::string Tool(const std::string& name, const std::vector<std::string>& args);

// The managed windows: id and title, as wmctrl lists them.
std::vector<std::pair<std::string, std::string>> Windows();
// The ids of the managed windows titled exactly title.
std::vector<std::string> WindowIDs(const std::string& title);
bool IsVisible(const std::string& title);
// What the display holds, for a failure message: the manager wmctrl names,
// its managed windows, and the windows of any title with "quorl" in it.
std::string DisplayState();

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
Geometry GeometryOf(const std::string& id);

// The colour of one pixel of a screenshot, "#rrggbb".
std::string Pixel(const std::filesystem::path& shot, int x, int y);
// The colours of a column of a screenshot, height pixels down from (x, y).
std::vector<std::string> Column(const std::filesystem::path& shot, int x, int y, int height);

// Live processes whose parent is pid (pgrep -P).
std::vector<pid_t> Children(pid_t pid);

// openbox on the display for as long as it lives; managing once wmctrl can
// name it.
class Openbox {
 public:
  Openbox();
  ~Openbox();
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  // Whether a window manager answers on the display.
  static bool Managing();

 private:
  std::optional<platform::Spawned> spawned_;
  std::shared_ptr<platform::Process> process_;
};

}  // namespace quorl::desktop::testing
