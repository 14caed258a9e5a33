// The plugin SDK as a plugin's developer and its user meet it, end to end:
// the SDK installed into a prefix of its own, the example plugin built
// against that prefix outside the tree, packaged, unpacked into the user's
// plugin folder, and its command run from the palette of quorl itself on a
// real X server (Xvfb, openbox managing), where it writes its note.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
using testing::WindowIDs;
// Only a bound for what never comes; a busy machine can take a minute to
// show the window.
constexpr auto kPatience = std::chrono::seconds(120);
const std::string kDash = "\xE2\x80\x94";  // the title's "—"

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

class SdkTest : public ::testing::Test {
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
    if (!testing::FindProgram("unzip")) GTEST_SKIP() << "unzip is needed to install the packaged plugin";
  }

  // Runs a step of the developer's; its output and errors in the failure.
  void Step(const std::string& program, const std::vector<std::string>& args, const std::string& dir = "") {
    auto run = testing::RunProgram(program, args, home_.Environment(), dir);
    ASSERT_TRUE(run.has_value()) << program << ": " << run.error().Message();
    ASSERT_EQ(run->code, 0) << program << " " << (args.empty() ? "" : args.front()) << ":\n" << run->out << run->err;
  }

  // The example plugin built against the installed SDK, packaged and
  // unpacked as a user installs it: into a folder of its own under the
  // configuration folder's quorl/plugins.
  void InstallExamplePlugin() {
    const auto scratch = home_.Root() / "developer";
    const auto sdk = scratch / "sdk";
    const auto source = scratch / "tools-hello";
    const auto build = scratch / "build";
    ASSERT_NO_FATAL_FAILURE(
        Step(QUORL_CMAKE, {"--install", QUORL_BUILD_DIR, "--component", "sdk", "--prefix", sdk.string()}));
    std::filesystem::copy(QUORL_EXAMPLE_PLUGIN, source, std::filesystem::copy_options::recursive);
    // Nothing of this tree but the installed prefix; the same compiler.
    ASSERT_NO_FATAL_FAILURE(Step(QUORL_CMAKE, {"-S", source.string(), "-B", build.string(), "-G", QUORL_GENERATOR,
                                               "-DCMAKE_MAKE_PROGRAM=" QUORL_MAKE_PROGRAM,
                                               "-DCMAKE_CXX_COMPILER=" QUORL_CXX,
                                               "-DCMAKE_PREFIX_PATH=" + sdk.string()}));
    ASSERT_NO_FATAL_FAILURE(Step(QUORL_CMAKE, {"--build", build.string(), "--target", "tools-hello"}));
    const auto archive = scratch / "hello.zip";
    ASSERT_NO_FATAL_FAILURE(
        Step(QUORL_PROGRAM, {"plugin", "package", (build / "plugin").string(), "--out=" + archive.string()}));
    const auto installed = home_.ConfigHome() / "quorl" / "plugins" / "tools-hello";
    std::filesystem::create_directories(installed);
    ASSERT_NO_FATAL_FAILURE(Step(*testing::FindProgram("unzip"), {"-q", archive.string(), "-d", installed.string()}));
  }

  // quorl on the display, in the temporary home. Its temporary folder is one
  // of the home's own: the plugin host never runs a program from inside the
  // temporary folder, and the home itself lies in the test's.
  std::unique_ptr<StartedProgram> Quorl(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (auto& entry : home_.Environment()) {
      if (!entry.starts_with("TMPDIR=")) env.push_back(entry);
    }
    const auto tmp = home_.Root() / "tmp";
    std::filesystem::create_directories(tmp);
    env.push_back("TMPDIR=" + tmp.string());
    for (auto& entry : testing::DisplayEnvironment()) env.push_back(entry);
    // No session bus here: GTK keeps its settings in memory.
    env.push_back("GSETTINGS_BACKEND=memory");
    auto app = std::make_unique<StartedProgram>(QUORL_PROGRAM, args, env);
    EXPECT_TRUE(app->Started()) << app->Started().error().Message();
    return app;
  }

  // As gui_test.cpp has them: the one managed window titled title, the
  // sandbox `make run` makes (a copy of the sample vault on a vault list of
  // its own, with an index beside it), and the page's start.
  static std::string WindowTitled(const std::string& title) {
    std::vector<std::string> ids;
    (void)Eventually([&] { return (ids = WindowIDs(title)).size() == 1; }, kPatience);
    return ids.size() == 1 ? ids.front() : "";
  }
  std::filesystem::path SampleSandbox() {
    const auto sandbox = home_.Root() / "run";
    const auto vault = sandbox / "Sample vault";
    std::filesystem::create_directories(sandbox);
    std::filesystem::copy(QUORL_SAMPLE_VAULT, vault, std::filesystem::copy_options::recursive);
    auto listed = testing::RunProgram(QUORL_DEVVAULT, {(sandbox / "vaults.json").string(), vault.string()},
                                      home_.Environment());
    EXPECT_TRUE(listed.has_value()) << listed.error().Message();
    if (!listed.has_value()) return {};
    EXPECT_EQ(listed->code, 0) << listed->err;
    return listed->code == 0 ? vault : std::filesystem::path();
  }
  std::vector<std::string> SandboxArgs() const {
    const auto sandbox = home_.Root() / "run";
    return {"-registry", (sandbox / "vaults.json").string(), "-index", (sandbox / "index.db").string()};
  }
  static std::filesystem::path Shot(const std::string& name) {
    const auto shots = std::filesystem::path(QUORL_SHOTS_DIR);
    std::filesystem::create_directories(shots);
    return shots / name;
  }
  // The search box at the right of the title bar has its top edge drawn
  // unlike the bar above it once the page has started.
  static bool PageStarted(const std::string& id, const std::filesystem::path& shot) {
    const auto g = GeometryOf(id);
    return Eventually([&] {
      (void)Tool("import", {"-window", "root", shot.string()});
      return testing::Pixel(shot, g.x + 1040, g.y + 4) != testing::Pixel(shot, g.x + 1040, g.y + 2);
    }, kPatience);
  }

  testing::TempHome home_;
  static testing::Openbox* openbox_;
};
testing::Openbox* SdkTest::openbox_ = nullptr;

// The command of a plugin built outside the tree, installed into the user's
// plugin folder, runs from the palette: the host starts its program, which
// writes Hello.md into the vault the window shows, and the window opens it.
TEST_F(SdkTest, TheInstalledExamplePluginsCommandRunsFromThePalette) {
  ASSERT_NO_FATAL_FAILURE(InstallExamplePlugin());
  const auto vault = SampleSandbox();
  ASSERT_FALSE(vault.empty());
  const auto hello = vault / "Hello.md";
  ASSERT_FALSE(std::filesystem::exists(hello));
  auto app = Quorl(SandboxArgs());
  const std::string id = WindowTitled("quorl " + kDash + " Sample vault");
  ASSERT_NE(id, "") << testing::DisplayState() << app->Err();
  const auto shot = Shot("sdk-hello-note.png");
  ASSERT_TRUE(PageStarted(id, shot));

  const std::string text = "# Hello\n\nWritten by the hello plugin.\n";
  const auto written = [&] { return ReadText(hello) == text; };
  // Ctrl+K opens the palette, the command's title picks it and Enter runs
  // it; again until the note is there, as on a busy machine the page may
  // not take the keys yet (a second run finds the note there and fails,
  // leaving it as it was).
  ASSERT_TRUE(Eventually([&] {
    (void)Tool("xdotool", {"windowactivate", "--sync", id});
    (void)Tool("xdotool", {"key", "--clearmodifiers", "Escape"});
    (void)Tool("xdotool", {"key", "--clearmodifiers", "ctrl+k"});
    (void)Tool("xdotool", {"type", "--delay", "40", "Hello: write a greeting note"});
    (void)Tool("xdotool", {"key", "Return"});
    return Eventually(written, std::chrono::seconds(15));
  }, kPatience)) << ReadText(hello) << app->Err();
  // The window opens the note the command names.
  EXPECT_EQ(WindowTitled("quorl " + kDash + " Hello.md"), id) << testing::DisplayState();
  // The window with the note and, in its status bar, the plugin's greeting,
  // kept for whoever reads the run once the note's heading is drawn at the
  // top left of its text (a column there no longer of one colour).
  const auto g = GeometryOf(id);
  EXPECT_TRUE(Eventually([&] {
    (void)Tool("import", {"-window", "root", shot.string()});
    for (const int x : {245, 260, 275, 290}) {
      const auto column = testing::Column(shot, g.x + x, g.y + 100, 60);
      if (std::any_of(column.begin(), column.end(), [&](const std::string& c) { return c != column.front(); })) {
        return true;
      }
    }
    return false;
  }, kPatience));
  (void)Tool("import", {"-window", id, shot.string()});
  EXPECT_TRUE(std::filesystem::exists(shot));

  (void)Tool("wmctrl", {"-i", "-c", id});
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadText(hello), text);
}

}  // namespace
}  // namespace quorl::desktop
