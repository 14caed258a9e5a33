// The plugin SDK as a plugin's developer and its user meet it, end to end:
// the SDK installed into a prefix of its own, the example plugin built
// against that prefix outside the tree, packaged, unpacked into the user's
// plugin folder, and its command run from the palette of quorl itself on a
// real X server (Xvfb, openbox managing), where it writes its note.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/eventually.h"
#include "desktop/testing/journey.h"
#include "desktop/testing/journey_fixture.h"
#include "desktop/testing/program.h"
#include "desktop/testing/xdisplay.h"

namespace quorl::desktop {
namespace {

using base::testing::Eventually;
using testing::kJourneyPatience;

class SdkTest : public testing::JourneyTest {
 protected:
  void SetUp() override {
    if (!testing::FindProgram("unzip")) GTEST_SKIP() << "unzip is needed to install the packaged plugin";
    JourneyTest::SetUp();
  }

  // Runs a step of the developer's; its output and errors in the failure.
  void Step(const std::string& program, const std::vector<std::string>& args) {
    auto run = testing::RunProgram(program, args, trip_.Home().Environment());
    ASSERT_TRUE(run.has_value()) << program << ": " << run.error().Message();
    ASSERT_EQ(run->code, 0) << program << " " << (args.empty() ? "" : args.front()) << ":\n" << run->out << run->err;
  }

  // The example plugin built against the installed SDK, packaged and
  // unpacked as a user installs it: into a folder of its own under the
  // configuration folder's quorl/plugins.
  void InstallExamplePlugin() {
    const auto scratch = trip_.Home().Root() / "developer";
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
    const auto installed = trip_.UserPluginsFolder() / "tools-hello";
    std::filesystem::create_directories(installed);
    ASSERT_NO_FATAL_FAILURE(Step(*testing::FindProgram("unzip"), {"-q", archive.string(), "-d", installed.string()}));
  }

};

// The command of a plugin built outside the tree, installed into the user's
// plugin folder, runs from the palette: the host starts its program, which
// writes Hello.md into the vault the window shows, and the window opens it.
TEST_F(SdkTest, TheInstalledExamplePluginsCommandRunsFromThePalette) {
  ASSERT_NO_FATAL_FAILURE(InstallExamplePlugin());
  ASSERT_EQ(trip_.Read("Hello.md"), "");
  ASSERT_NO_FATAL_FAILURE(Start());

  const std::string text = "# Hello\n\nWritten by the hello plugin.\n";
  const auto written = [&] { return trip_.Read("Hello.md") == text; };
  // Ctrl+K opens the palette, the command's title picks it and Enter runs
  // it; again until the note is there, as on a busy machine the page may
  // not take the keys yet (a second run finds the note there and fails,
  // leaving it as it was).
  ASSERT_TRUE(Eventually([&] {
    trip_.Keys("Escape");
    trip_.Keys("ctrl+k");
    trip_.Type("Hello: write a greeting note");
    trip_.Keys("Return");
    return Eventually(written, std::chrono::seconds(15));
  }, kJourneyPatience)) << trip_.Read("Hello.md") << trip_.App().Err();
  // The window opens the note the command names.
  EXPECT_TRUE(Eventually([&] { return trip_.Titled("Hello.md"); }, kJourneyPatience)) << testing::DisplayState();
  EXPECT_TRUE(std::filesystem::exists(trip_.Shot("sdk-hello-note.png")));

  const auto run = trip_.Close();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(trip_.Read("Hello.md"), text);
}

}  // namespace
}  // namespace quorl::desktop
