// The shell's windows on a real X server (Xvfb, with openbox as the window
// manager): the fixture program runs the real shell and page handler, and
// the tests look at it from outside with xdotool and wmctrl.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"
#include "desktop/testing/xdisplay.h"
#include "platform/process.h"

namespace quorl::desktop::internal::shell {
namespace {

using base::testing::Eventually;
constexpr auto kPatience = std::chrono::seconds(60);

using testing::DisplayEnvironment;
using testing::Geometry;
using testing::GeometryOf;
using testing::IsVisible;
using testing::Openbox;
using testing::Pixel;
using testing::Tool;
using testing::WindowIDs;

// The fixture program, its lines as they come and its errors.
class Fixture {
 public:
  explicit Fixture(std::vector<std::string> args = {}) {
    std::vector<std::string> full = {"-pages", QUORL_FIXTURE_PAGES};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<std::string> env = home_.Environment();
    for (auto& entry : DisplayEnvironment()) env.push_back(entry);
    // No session bus here: the file chooser keeps its own settings in memory.
    env.push_back("GSETTINGS_BACKEND=memory");
    auto spawned = platform::Spawn(
        {.program = QUORL_SHELL_FIXTURE, .args = full, .env = env, .capture_stderr = true});
    if (!spawned) {
      ADD_FAILURE() << spawned.error().Message();
      return;
    }
    spawned_ = std::move(*spawned);
    out_ = std::thread([this] { Read(spawned_->stdout_reader, false); });
    err_ = std::thread([this] { Read(spawned_->stderr_reader, true); });
  }
  ~Fixture() {
    if (spawned_) {
      (void)spawned_->process->Kill();
      (void)spawned_->process->Wait(base::Context::Background());
    }
    if (out_.joinable()) out_.join();
    if (err_.joinable()) err_.join();
  }

  pid_t Pid() const { return spawned_->process->Pid(); }
  void Send(const std::string& command) { (void)spawned_->stdin_writer.WriteAll(command + "\n"); }
  // Waits until the line has come (count times); the lines so far.
  bool Saw(const std::string& line, int count = 1) {
    return Eventually([&] { return Count(line) >= count; }, kPatience);
  }
  int Count(const std::string& line) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  std::optional<std::string> LineStarting(const std::string& prefix) {
    std::optional<std::string> found;
    (void)Eventually([&] {
      std::lock_guard lock(mu_);
      for (const auto& l : lines_) {
        if (l.starts_with(prefix)) found = l;
      }
      return found.has_value();
    }, kPatience);
    return found;
  }
  std::string Lines() {
    std::lock_guard lock(mu_);
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all;
  }
  std::string Errors() {
    std::lock_guard lock(mu_);
    return errors_;
  }
  // The exit status, once the program has ended by itself.
  platform::ExitStatus Wait() {
    auto status = spawned_->process->Wait(base::Context::Background());
    if (out_.joinable()) out_.join();
    if (err_.joinable()) err_.join();
    return status ? *status : platform::ExitStatus{.code = -1, .signal = 0};
  }
  // Waits until the process has exited (not yet reaped): then every
  // child it had is either gone or ours to see.
  bool Exited() {
    return Eventually([&] { return testing::Ended(Pid()); }, kPatience);
  }

 private:
  void Read(platform::File& from, bool errors) {
    std::string held;
    char buffer[4096];
    for (;;) {
      auto n = from.Read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      std::lock_guard lock(mu_);
      if (errors) {
        errors_.append(buffer, *n);
        continue;
      }
      held.append(buffer, *n);
      for (size_t end; (end = held.find('\n')) != std::string::npos; held.erase(0, end + 1)) {
        lines_.push_back(held.substr(0, end));
      }
    }
  }

  testing::TempHome home_;
  std::optional<platform::Spawned> spawned_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::string errors_;
  std::thread out_;
  std::thread err_;
};

using testing::Children;
using testing::Ended;

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::WhyNoDisplay().empty()) openbox_ = new Openbox();
  }
  static void TearDownTestSuite() {
    delete openbox_;
    openbox_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = testing::WhyNoDisplay(); !why.empty()) GTEST_SKIP() << why;
  }
  static Openbox* openbox_;
};
Openbox* WindowTest::openbox_ = nullptr;

TEST_F(WindowTest, ThePageReachesTheHandlerThroughTheScheme) {
  Fixture app;
  // A POST body and the caller header reach the handler, "—" intact.
  EXPECT_TRUE(app.Saw("echo POST caller=editor body=hello \xE2\x80\x94 there")) << app.Lines();
  EXPECT_TRUE(app.Saw("page: echo said hello \xE2\x80\x94 there"));
  // fetch sees the answer's type and the handler's policy, and the policy
  // holds: the inline script never ran and eval throws.
  EXPECT_TRUE(app.Saw("page: echo type application/json; charset=utf-8"));
  auto policy = app.LineStarting("page: echo policy ");
  ASSERT_TRUE(policy);
  EXPECT_TRUE(policy->starts_with("page: echo policy default-src 'self'; ")) << *policy;
  EXPECT_TRUE(app.Saw("page: inline ran false"));
  EXPECT_TRUE(app.Saw("page: eval threw true"));
  EXPECT_TRUE(app.Saw("page: missing 404"));
  EXPECT_TRUE(app.Saw("page: window.open gave null"));
  EXPECT_TRUE(app.Saw("page: still at quorl://app/")) << app.Lines();
  // Three chunks written 400 ms apart arrive as three reads, apart.
  auto stream = app.LineStarting("page: stream reads ");
  ASSERT_TRUE(stream) << app.Lines();
  EXPECT_TRUE(stream->starts_with("page: stream reads 3 text \"chunk 1\\nchunk 2\\nchunk 3\\n\" gaps ")) << *stream;
  int first = 0, second = 0;
  ASSERT_EQ(std::sscanf(stream->c_str() + stream->rfind(' ') + 1, "%d,%d", &first, &second), 2) << *stream;
  EXPECT_GT(first, 200);
  EXPECT_GT(second, 200);
  // An abort on the page is a broken pipe for the writer.
  auto stopped = app.LineStarting("endless stopped: ");
  ASSERT_TRUE(stopped) << app.Lines();
  EXPECT_NE(stopped->find("Broken pipe"), std::string::npos) << *stopped;
  app.Send("quit");
  EXPECT_TRUE(app.Saw("shell gone"));
  EXPECT_EQ(app.Wait().code, 0);
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, TheInterfacesOwnChecksPassInTheRealWindowAndReportThroughTheRuntime) {
  // The built interface the program embeds, at the address that asks for
  // its checks: they run under the window's policy, on WebKit, in the shell.
  ASSERT_TRUE(std::filesystem::exists(QUORL_APP_PAGES "/index.html")) << "run: make interface";
  Fixture app({"-pages", QUORL_APP_PAGES, "-address", "/?smoke"});
  // The page took up the shell's runtime: it said it drew, and reports.
  EXPECT_TRUE(app.Saw("ready")) << app.Lines() << app.Errors();
  auto report = app.LineStarting("report ");
  ASSERT_TRUE(report) << app.Lines() << app.Errors();
  EXPECT_EQ(*report, "report 5 passed, 0 failed") << app.Lines();
  app.Send("quit");
  EXPECT_TRUE(app.Saw("shell gone")) << app.Lines();
  EXPECT_EQ(app.Wait().code, 0);
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, TheMainWindowIsTitledAndSizedAndSigintEndsTheProgramCleanly) {
  Fixture app({"-vault", "Work"});
  ASSERT_TRUE(app.Saw("ready")) << app.Lines();
  const std::string title = "quorl \xE2\x80\x94 Work";
  ASSERT_TRUE(Eventually([&] { return WindowIDs(title).size() == 1; }, kPatience)) << testing::DisplayState();
  const std::string geometry = Tool("xdotool", {"getwindowgeometry", WindowIDs(title).front()});
  EXPECT_NE(geometry.find("Geometry: 1280x860"), std::string::npos) << geometry;
  // The window carries the program's icon (GDK hands X the sizes it keeps).
  const std::string icons = Tool("xprop", {"-id", WindowIDs(title).front(), "_NET_WM_ICON"});
  EXPECT_NE(icons.find("Icon (16 x 16)"), std::string::npos) << icons.substr(0, 200);
  const std::vector<pid_t> children = Children(app.Pid());
  EXPECT_FALSE(children.empty());

  ASSERT_EQ(::kill(app.Pid(), SIGINT), 0);
  ASSERT_TRUE(app.Exited()) << app.Lines();
  // Its web processes go with it.
  EXPECT_TRUE(Eventually([&] {
    for (pid_t child : children) {
      if (!Ended(child)) return false;
    }
    return true;
  }, kPatience));
  const auto status = app.Wait();
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(status.signal, 0);
  EXPECT_EQ(app.Errors(), "");
  EXPECT_TRUE(app.Saw("page: asked to flush, answering written"));
  EXPECT_TRUE(app.Saw("after shutdown"));
}

// The main window comes back as it was left: maximised, or at its size.
TEST_F(WindowTest, TheMainWindowComesBackMaximisedOrAtTheSizeItWasLeft) {
  base::testing::TempTree dir;
  const std::string place = (dir.Path() / "window.json").string();
  const auto read = [&] {
    std::ifstream in(place);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const auto maximised = [](const std::string& id) {
    return Tool("xprop", {"-id", id, "_NET_WM_STATE"}).find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos;
  };
  {
    std::ofstream(place) << R"({"x": 30, "y": 20, "width": 900, "height": 700, "maximized": true})";
    Fixture app({"-vault", "Work", "-place", place});
    ASSERT_TRUE(app.Saw("ready")) << app.Lines();
    const std::string title = "quorl \xE2\x80\x94 Work";
    ASSERT_TRUE(Eventually([&] { return WindowIDs(title).size() == 1; }, kPatience)) << testing::DisplayState();
    EXPECT_TRUE(Eventually([&] { return maximised(WindowIDs(title).front()); }, kPatience));
    (void)Tool("wmctrl", {"-c", title});
    ASSERT_TRUE(app.Saw("ended")) << app.Lines();
    EXPECT_EQ(app.Wait().code, 0);
    // Still maximised, with the size it is restored to.
    EXPECT_EQ(read(), "{\"x\": 30, \"y\": 20, \"width\": 900, \"height\": 700, \"maximized\": true}\n");
  }
  {
    std::ofstream(place) << R"({"x": 30, "y": 20, "width": 900, "height": 700, "maximized": false})";
    Fixture app({"-vault", "Work", "-place", place});
    ASSERT_TRUE(app.Saw("ready")) << app.Lines();
    const std::string title = "quorl \xE2\x80\x94 Work";
    ASSERT_TRUE(Eventually([&] { return WindowIDs(title).size() == 1; }, kPatience)) << testing::DisplayState();
    const std::string id = WindowIDs(title).front();
    EXPECT_FALSE(maximised(id));
    const std::string geometry = Tool("xdotool", {"getwindowgeometry", id});
    EXPECT_NE(geometry.find("Geometry: 900x700"), std::string::npos) << geometry;
    // Maximised by the person, it is kept so.
    (void)Tool("wmctrl", {"-r", title, "-b", "add,maximized_vert,maximized_horz"});
    ASSERT_TRUE(Eventually([&] { return maximised(id); }, kPatience));
    (void)Tool("wmctrl", {"-c", title});
    ASSERT_TRUE(app.Saw("ended")) << app.Lines();
    EXPECT_EQ(app.Wait().code, 0);
    EXPECT_NE(read().find("\"width\": 900, \"height\": 700, \"maximized\": true"), std::string::npos) << read();
  }
}

TEST_F(WindowTest, TheLastWindowWaitsForUnsavedEditsAndClosesOnceTheyAreWritten) {
  Fixture app;
  app.Send("answer unsaved");
  ASSERT_TRUE(app.Saw("ready")) << app.Lines();
  ASSERT_FALSE(WindowIDs("quorl").empty());
  (void)Tool("wmctrl", {"-c", "quorl"});
  ASSERT_TRUE(app.Saw("page: asked to flush, answering unsaved")) << app.Lines();
  ASSERT_TRUE(app.Saw("flush refused"));
  EXPECT_TRUE(Eventually([] { return IsVisible("quorl"); }, kPatience));

  // Once the page reports its edits written, the window closes by itself.
  app.Send("answer written");
  ASSERT_TRUE(app.Saw("flush done")) << app.Lines();
  ASSERT_TRUE(app.Saw("ended"));
  EXPECT_TRUE(app.Saw("flushed yes"));
  EXPECT_EQ(app.Wait().code, 0);
  // The user closed the last window: no quit, no after-shutdown hook.
  EXPECT_EQ(app.Count("after shutdown"), 0);
  EXPECT_EQ(app.Count("flush done"), 1);
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, AQuitWithUnsavedEditsIsRefusedAndTheWindowShownAgain) {
  Fixture app;
  app.Send("answer unsaved");
  ASSERT_TRUE(app.Saw("ready")) << app.Lines();
  ASSERT_EQ(::kill(app.Pid(), SIGINT), 0);
  ASSERT_TRUE(app.Saw("flush refused")) << app.Lines();
  EXPECT_TRUE(Eventually([] { return IsVisible("quorl"); }, kPatience));
  EXPECT_EQ(app.Count("after shutdown"), 0);

  // The refused quit is dropped; the next one, with the edits written, goes.
  app.Send("answer written");
  ASSERT_TRUE(app.Saw("page: written later"));
  ASSERT_EQ(::kill(app.Pid(), SIGINT), 0);
  ASSERT_TRUE(app.Saw("flush done")) << app.Lines();
  ASSERT_TRUE(app.Saw("after shutdown"));
  EXPECT_EQ(app.Wait().code, 0);
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, ATornOffTabGetsItsOwnWindowAndInheritsThePickerWhenTheMainCloses) {
  Fixture app;
  ASSERT_TRUE(app.Saw("ready")) << app.Lines();
  ASSERT_TRUE(Eventually([] { return WindowIDs("quorl").size() == 1; }, kPatience));
  const std::string main = WindowIDs("quorl").front();
  app.Send("detach");
  // 0×500 is no size: the window opens at 1280×860.
  ASSERT_TRUE(app.Saw("page: loaded secondary t1 1280x860")) << app.Lines();
  ASSERT_TRUE(Eventually([] { return WindowIDs("quorl").size() == 2; }, kPatience));

  // Closing the main window while the other stays: at once, no flush.
  (void)Tool("wmctrl", {"-i", "-c", main});
  ASSERT_TRUE(Eventually([] { return WindowIDs("quorl").size() == 1; }, kPatience));
  EXPECT_EQ(app.Count("flush done") + app.Count("flush refused"), 0);
  ASSERT_TRUE(app.Saw("dialog set", 2));

  // The torn-off window now holds the picker, and a quit still works.
  app.Send("choose-folder");
  ASSERT_TRUE(Eventually([] { return !WindowIDs("Choose a folder").empty(); }, kPatience));
  app.Send("cancel-choice");
  EXPECT_TRUE(app.Saw("chose folder \"\" not chosen"));
  ASSERT_EQ(::kill(app.Pid(), SIGINT), 0);
  ASSERT_TRUE(app.Saw("flush done")) << app.Lines();
  ASSERT_TRUE(app.Saw("after shutdown"));
  EXPECT_EQ(app.Wait().code, 0);
  EXPECT_EQ(app.Errors().find("CRITICAL"), std::string::npos) << app.Errors();
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, OnePickerAtATimePerWindow) {
  Fixture app;
  ASSERT_TRUE(app.Saw("ready")) << app.Lines();
  app.Send("choose-folder");
  ASSERT_TRUE(Eventually([] { return !WindowIDs("Choose a folder").empty(); }, kPatience));
  app.Send("choose-folder");
  EXPECT_TRUE(app.Saw("choose failed: a folder picker is already open"));
  app.Send("choose-file");
  EXPECT_TRUE(app.Saw("choose failed: a folder picker is already open", 2));
  // A caller that gives up closes the dialog, answering "not chosen".
  app.Send("cancel-choice");
  EXPECT_TRUE(app.Saw("chose folder \"\" not chosen"));
  EXPECT_TRUE(Eventually([] { return WindowIDs("Choose a folder").empty(); }, kPatience));
  // After it, a new one shows.
  app.Send("choose-file");
  ASSERT_TRUE(Eventually([] { return !WindowIDs("Choose a file").empty(); }, kPatience));
  app.Send("cancel-choice");
  EXPECT_TRUE(app.Saw("chose file \"\""));
  // A quit with a picker open closes it, answering "not chosen".
  app.Send("choose-folder");
  ASSERT_TRUE(Eventually([] { return !WindowIDs("Choose a folder").empty(); }, kPatience));
  app.Send("quit");
  EXPECT_TRUE(app.Saw("chose folder \"\" not chosen", 2));
  EXPECT_EQ(app.Wait().code, 0);
  EXPECT_EQ(app.Errors(), "");
}

TEST_F(WindowTest, TheFatalReportShowsInItsOwnWindowInTheSystemsColours) {
  struct Case {
    std::string theme;  // the GTK theme the program runs under
    std::string header;
    std::string page;
    bool close_button;  // closed by its ✕, else by the window manager
  };
  const Case cases[] = {
      {"Adwaita", "#f1f1ef", "#fbfbfa", true},
      {"Adwaita:dark", "#1d1f22", "#17181a", false},
  };
  for (const Case& c : cases) {
    Fixture app({"-fatal", "-theme", c.theme});
    ASSERT_TRUE(Eventually([] { return WindowIDs("quorl").size() == 1; }, kPatience)) << testing::DisplayState();
    const std::string id = WindowIDs("quorl").front();
    Geometry g;
    ASSERT_TRUE(Eventually([&] {
      g = GeometryOf(id);
      return g.width == 720 && g.height == 520;
    }, kPatience)) << g.width << "x" << g.height;
    // The page has drawn once the header shows its colour.
    base::testing::TempTree tree;
    const auto shot = tree.Path("shot.png");
    EXPECT_TRUE(Eventually([&] {
      (void)Tool("import", {"-window", "root", shot.string()});
      return Pixel(shot, g.x + 200, g.y + 12) == c.header;
    }, kPatience)) << c.theme << " " << Pixel(shot, g.x + 200, g.y + 12);
    EXPECT_EQ(Pixel(shot, g.x + 360, g.y + 500), c.page) << c.theme;
    if (c.close_button) {
      (void)Tool("xdotool", {"mousemove", std::to_string(g.x + 710), std::to_string(g.y + 14), "click", "1"});
    } else {
      (void)Tool("wmctrl", {"-c", "quorl"});
    }
    ASSERT_TRUE(app.Saw("report closed")) << c.theme;
    EXPECT_EQ(app.Wait().code, 1);
    EXPECT_TRUE(app.Errors().ends_with("quorl: \"-interface-scale\": 3 is out of range 0.8..2\n")) << app.Errors();
  }
}

}  // namespace
}  // namespace quorl::desktop::internal::shell
