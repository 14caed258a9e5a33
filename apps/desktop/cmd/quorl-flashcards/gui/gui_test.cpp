// quorl-flashcards on a real X server (Xvfb, openbox managing): its one
// window over a sandbox of two vaults, a settings file with problems shown
// nowhere, the console's interrupt ending it cleanly with its children, and
// quorl beside it on the same index.
#include <signal.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/scope_exit.h"
#include "base/testing/eventually.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

using base::testing::Eventually;
using testing::GeometryOf;
using testing::StartedProgram;
using testing::Tool;
constexpr auto kPatience = std::chrono::seconds(60);

class FlashcardsGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::WhyNoDisplay().empty()) openbox_ = new testing::Openbox();
  }
  static void TearDownTestSuite() {
    delete openbox_;
    openbox_ = nullptr;
  }
  void SetUp() override {
    if (const std::string why = testing::WhyNoDisplay(); !why.empty()) GTEST_SKIP() << why;
  }

  // Two copies of the sample vault on a vault list of their own.
  std::filesystem::path Sandbox() {
    const auto sandbox = home_.Root() / "run";
    for (const char* name : {"Sample vault", "Second vault"}) {
      const auto vault = sandbox / name;
      std::filesystem::create_directories(vault);
      std::filesystem::copy(QUORL_SAMPLE_VAULT, vault, std::filesystem::copy_options::recursive);
      auto listed =
          testing::RunProgram(QUORL_DEVVAULT, {(sandbox / "vaults.json").string(), vault.string()}, home_.Environment());
      EXPECT_TRUE(listed.has_value()) << listed.error().Message();
      if (listed) {
        EXPECT_EQ(listed->code, 0) << listed->err;
      }
    }
    return sandbox;
  }

  std::unique_ptr<StartedProgram> Edition(const std::vector<std::string>& args,
                                          const std::vector<std::string>& more_env = {}) {
    std::vector<std::string> env = home_.Environment();
    env.insert(env.end(), more_env.begin(), more_env.end());
    for (auto& entry : testing::DisplayEnvironment()) env.push_back(entry);
    // No session bus here: GTK keeps its settings in memory.
    env.push_back("GSETTINGS_BACKEND=memory");
    auto app = std::make_unique<StartedProgram>(QUORL_PROGRAM, args, env);
    EXPECT_TRUE(app->Started()) << app->Started().error().Message();
    return app;
  }

  // The one window titled "quorl — flashcards" (wmctrl reads the UTF-8
  // title, "—" and all); "" when it never shows.
  static std::string EditionWindow() {
    std::vector<std::string> ids;
    (void)Eventually([&] { return (ids = testing::WindowIDs("quorl \xE2\x80\x94 flashcards")).size() == 1; },
                     kPatience);
    return ids.size() == 1 ? ids.front() : "";
  }

  testing::TempHome home_;
  static testing::Openbox* openbox_;
};
testing::Openbox* FlashcardsGuiTest::openbox_ = nullptr;

TEST_F(FlashcardsGuiTest, ItsOneWindowOpensAt760By720AndSigintEndsItCleanly) {
  const auto sandbox = Sandbox();
  // Readable, with problems: the start goes on and shows them nowhere.
  std::ofstream(sandbox / "quorl.json") << R"({"plugins":{"not an id":{"k":"v"}}})";
  auto app = Edition({"-registry", (sandbox / "vaults.json").string(), "-index", (sandbox / "index.db").string()});

  const std::string id = EditionWindow();
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  EXPECT_TRUE(Eventually([&] {
    const auto g = GeometryOf(id);
    return g.width == 760 && g.height == 720;
  }, kPatience)) << GeometryOf(id).width << "x" << GeometryOf(id).height;
  std::filesystem::create_directories(QUORL_SHOTS_DIR);
  (void)Tool("import", {"-window", id, std::string(QUORL_SHOTS_DIR) + "/flashcards-window.png"});

  const std::vector<pid_t> children = testing::Children(app->Pid());
  EXPECT_FALSE(children.empty()) << "the web processes are its children";
  ASSERT_EQ(::kill(app->Pid(), SIGINT), 0);
  ASSERT_TRUE(Eventually([&] { return app->Exited(); }, kPatience)) << app->Err();
  EXPECT_TRUE(Eventually([&] { return testing::Children(app->Pid()).empty(); }, kPatience));
  EXPECT_TRUE(Eventually([&] {
    for (pid_t child : children) {
      if (!testing::Ended(child)) return false;
    }
    return true;
  }, kPatience));
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
}

// A themes folder that cannot be made is one line on standard error; the
// window opens all the same.
TEST_F(FlashcardsGuiTest, AThemeFailureIsPrintedAndTheWindowStillOpens) {
  const auto sandbox = Sandbox();
  std::ofstream(sandbox / "themes") << "a file where the themes folder goes";
  auto app = Edition({"-registry", (sandbox / "vaults.json").string(), "-index", (sandbox / "index.db").string()});
  ASSERT_NE(EditionWindow(), "") << testing::DisplayState() << app->Err();
  ASSERT_EQ(::kill(app->Pid(), SIGINT), 0);
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("themes: ")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A plugin front-end with a main-pane tab kind: the chooser lists the two
// vaults, "B" opens the second in the plugin's tab, and closing the window
// first asks the tab to write what it holds. The stub answers "unsaved"
// once, which keeps the window, then writes, which lets it close.
TEST_F(FlashcardsGuiTest, BOpensTheSecondVaultAndAnUnsavedTabKeepsTheWindowOnce) {
  const auto sandbox = Sandbox();
  const auto plugins = sandbox / "plugins";
  std::filesystem::create_directories(plugins);
  std::filesystem::copy(QUORL_STUB_CARDS, plugins / "qx.test.stub.cards", std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(QUORL_SHOTS_DIR);
  const auto shot = std::filesystem::path(QUORL_SHOTS_DIR) / "flashcards-second-vault.png";

  // The pages have 3 s to answer a close; on a machine too busy for the
  // stub's answer to come back in time the window closes, as it should,
  // and the run is tried again.
  constexpr int kTries = 5;
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    auto app = Edition({"-registry", (sandbox / "vaults.json").string(), "-index", (sandbox / "index.db").string()},
                       {"QUORL_PLUGINS_PATH=" + plugins.string()});
    const std::string id = EditionWindow();
    ASSERT_NE(id, "") << testing::DisplayState() << app->Err();

    // The middle of the window, where the tab draws its colour.
    const auto middle = [&] {
      const auto g = GeometryOf(id);
      (void)Tool("import", {"-window", "root", shot.string()});
      return testing::Pixel(shot, g.x + g.width / 2, g.y + g.height / 2);
    };
    // Pressed until the tab shows: the chooser takes letters only once the
    // plugin's front-end has registered its kind, and a tab that is open
    // takes the later presses itself.
    // Sent to the focused window: GTK drops the synthetic events that
    // xdotool sends to a named one.
    ASSERT_TRUE(Eventually([&] {
      (void)Tool("xdotool", {"windowactivate", "--sync", id});
      (void)Tool("xdotool", {"key", "b"});
      return Eventually([&] { return middle() == "#ff00ff"; }, std::chrono::seconds(2));
    }, kPatience)) << middle() << app->Err();
    (void)Tool("import", {"-window", id, shot.string()});

    // The first close: the tab answers "unsaved" and turns yellow, and the
    // window, hidden while it was asked, is shown again (a screenshot of the
    // screen sees it) and the program goes on.
    (void)Tool("wmctrl", {"-i", "-c", id});
    ASSERT_TRUE(Eventually([&] { return app->Exited() || middle() == "#ffff00"; }, kPatience))
        << middle() << app->Err();
    if (app->Exited()) {
      const auto run = app->Wait();
      EXPECT_EQ(run.code, 0) << run.err;
      ASSERT_LT(attempt, kTries) << "the tab's answer never came back within the close's limit";
      continue;
    }

    // The second close: written, and the program ends.
    (void)Tool("wmctrl", {"-i", "-c", id});
    const auto run = app->Wait();
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, "");
    return;
  }
}

// Both programs at once on one index, each a process of its own: a note
// written into a vault that quorl follows while the edition runs reaches the
// index through quorl, and a plugin of the edition hears of it through its
// move watch and finds the note there; once both have ended the index is
// whole and its write-ahead file is folded back.
TEST_F(FlashcardsGuiTest, BothProgramsAtOnceShareOneIndex) {
  const auto sandbox = Sandbox();
  // The plugin folder lies in the build tree: the host runs no backend from
  // the temporary folder, where the sandbox is.
  const auto plugins = std::filesystem::path(QUORL_BINARY_DIR) / "test-plugins" /
                       ("flashcards-gui.two-programs." + std::to_string(::getpid()));
  base::ScopeExit removeOnExit([path = plugins] {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  });
  std::filesystem::remove_all(plugins);
  const auto watcher = plugins / "qx.test.index.watcher";
  std::filesystem::create_directories(plugins);
  std::filesystem::copy(QUORL_INDEX_WATCHER, watcher, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(watcher / "backend");
  std::error_code linked;
  std::filesystem::create_hard_link(QUORL_TEST_PLUGIN, watcher / "backend" / "server", linked);
  if (linked) std::filesystem::copy_file(QUORL_TEST_PLUGIN, watcher / "backend" / "server");
  const auto script = sandbox / "watch.calls";
  const auto configured = sandbox / "configured";
  const std::string index = (sandbox / "index.db").string();
  const std::string registry = (sandbox / "vaults.json").string();
  const auto vault = sandbox / "Second vault";

  auto edition = Edition({"-registry", registry, "-index", index},
                         {"QUORL_PLUGINS_PATH=" + plugins.string(), "QUORL_TEST_HOST_SCRIPT=" + script.string(),
                          "QUORL_TEST_CONFIGURE_LOG=" + configured.string()});
  ASSERT_NE(EditionWindow(), "") << Tool("wmctrl", {"-l"}) << edition->Err();
  // The page's front-end starts the plugin's backend. Its calls are taken
  // once the host has its token, which is before it is first configured.
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(configured); }, kPatience)) << edition->Err();
  // The plugin opens its watch, then looks the note up after every move it
  // hears of, until the index holds it.
  const std::string get = "/quorl.v1.HostVaultService/GetNoteRefs";
  std::ofstream(script.string() + ".tmp") << "!watch /quorl.v1.HostVaultService/WatchMoves {}\n"
                                          << "@Quorl-Vault: " << vault.string() << "\n"
                                          << "!until \"Fresh\" " << get << R"( {"paths":["Fresh.md"]})" << "\n";
  std::filesystem::rename(script.string() + ".tmp", script);

  std::vector<std::string> env = home_.Environment();
  for (auto& entry : testing::DisplayEnvironment()) env.push_back(entry);
  env.push_back("GSETTINGS_BACKEND=memory");
  auto quorl = std::make_unique<StartedProgram>(
      QUORL_EDITOR, std::vector<std::string>{"-registry", registry, "-index", index, "-vault", vault.string()}, env);
  ASSERT_TRUE(quorl->Started()) << quorl->Started().error().Message();
  std::vector<std::string> shown;
  ASSERT_TRUE(Eventually([&] { return (shown = testing::WindowIDs("quorl \xE2\x80\x94 Second vault")).size() == 1; },
                         kPatience))
      << Tool("wmctrl", {"-l"}) << quorl->Err();
  std::ofstream(vault / "Fresh.md") << "# Fresh\n\nWritten while both programs run.\n";

  const auto out = std::filesystem::path(script.string() + ".out");
  // Told apart on failure: quorl never indexed the note, or the plugin never
  // found what the index holds.
  const auto indexed = [&] {
    return "rows of Fresh.md in the index: " +
           Tool("sqlite3", {index, "SELECT count(*) FROM sources WHERE path = 'Fresh.md';"});
  };
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(out); }, std::chrono::seconds(120)))
      << indexed() << edition->Err() << quorl->Err();
  std::vector<std::string> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << edition->Err();
  EXPECT_EQ(lines[0], "/quorl.v1.HostVaultService/WatchMoves watching 200");
  EXPECT_THAT(lines[1], ::testing::StartsWith(get + " 200 ")) << indexed() << edition->Err() << quorl->Err();
  EXPECT_THAT(lines[1], ::testing::HasSubstr(R"("title":"Fresh")")) << indexed() << edition->Err() << quorl->Err();
  EXPECT_THAT(lines[1], ::testing::ContainsRegex(" after [1-9][0-9]*$")) << "heard through the watch";

  for (StartedProgram* app : {quorl.get(), edition.get()}) {
    ASSERT_EQ(::kill(app->Pid(), SIGINT), 0);
    ASSERT_TRUE(Eventually([&] { return app->Exited(); }, kPatience)) << app->Err();
    const auto run = app->Wait();
    EXPECT_EQ(run.code, 0) << run.err;
  }
  std::error_code ec;
  const auto wal = std::filesystem::file_size(index + "-wal", ec);
  EXPECT_TRUE(ec || wal == 0) << "the last to close folds the write-ahead file back: " << wal << " bytes";
  EXPECT_EQ(Tool("sqlite3", {index, "PRAGMA integrity_check;"}), "ok\n");
}

}  // namespace
}  // namespace quorl::desktop
