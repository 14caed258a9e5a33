// quorl-flashcards on a real X server (Xvfb, openbox managing): its one
// window over a sandbox of two vaults, a settings file with problems shown
// nowhere, and the console's interrupt ending it cleanly with its children.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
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
    std::vector<std::string> args{(sandbox / "vaults.json").string()};
    for (const char* name : {"Sample vault", "Second vault"}) {
      const auto vault = sandbox / name;
      std::filesystem::create_directories(vault);
      std::filesystem::copy(QUORL_SAMPLE_VAULT, vault, std::filesystem::copy_options::recursive);
      args.push_back(vault.string());
    }
    auto listed = testing::RunProgram(QUORL_DEVVAULT, args, home_.Environment());
    EXPECT_TRUE(listed.has_value()) << listed.error().Message();
    if (listed) {
      EXPECT_EQ(listed->code, 0) << listed->err;
    }
    return sandbox;
  }

  std::unique_ptr<StartedProgram> Edition(const std::vector<std::string>& args) {
    std::vector<std::string> env = home_.Environment();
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
  ASSERT_NE(id, "") << Tool("wmctrl", {"-l"}) << app->Err();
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
  ASSERT_NE(EditionWindow(), "") << Tool("wmctrl", {"-l"}) << app->Err();
  ASSERT_EQ(::kill(app->Pid(), SIGINT), 0);
  const auto run = app->Wait();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with("themes: ")) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
