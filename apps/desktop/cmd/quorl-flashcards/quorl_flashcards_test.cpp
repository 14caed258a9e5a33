// The command line of the real edition binary, in a home of its own.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/internal/version/version.h"
#include "desktop/testing/program.h"
#include "desktop/testing/temp_home.h"

namespace quorl::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Google Test builds a new fixture object for each test, so every test starts with its own home_
// and files written by one are not seen by the next.
class FlashcardsTest : public ::testing::Test {
 protected:
  // extraEnv goes after the home's own variables. A program that could not be run is recorded as a
  // failure, and the default ProgramRun handed back lets the caller's checks go on without
  // touching an empty result.
  testing::ProgramRun Run(const std::vector<std::string>& args, std::vector<std::string> extraEnv = {}) {
    auto env = home_.Environment();
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    auto run = testing::RunProgram(QUORL_PROGRAM, args, env);
    EXPECT_TRUE(run.has_value()) << run.error().Message();
    return run.value_or(testing::ProgramRun{});
  }

  testing::TempHome home_;
};

TEST_F(FlashcardsTest, VersionPrintsExactlyTheLine) {
  // The third line names an index in a folder that need not exist: the version is answered before
  // any index is opened.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-version"}, {"--version=true"}, {"-index", "/nowhere/i.db", "-version"}}) {
    SCOPED_TRACE(args.front());
    const auto run = Run(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, internal::version::GetVersionLine("quorl-flashcards") + "\n");
    EXPECT_EQ(run.err, "");
  }
}

// The plugin services are built before the flags are read, so a failing
// discovery is printed even when only the version is asked for.
TEST_F(FlashcardsTest, AFailingDiscoveryIsPrintedBeforeTheVersion) {
  const std::string notAFolder = (home_.Root() / "not-a-folder").string();
  // The temporary stream closes at the end of the statement, so the byte is on disk before the
  // program starts.
  std::ofstream(notAFolder) << "x";
  const auto run = Run({"-version"}, {"QUORL_PLUGINS_PATH=" + notAFolder});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, internal::version::GetVersionLine("quorl-flashcards") + "\n");
  // The text after the last colon is the system's reason and is left open.
  EXPECT_THAT(run.err, StartsWith("quorl-flashcards: discover plugins: read plugin dir " + notAFolder + ": "));
}

TEST_F(FlashcardsTest, FlagsOfTheDesktopProgramAreRefusedWithStatus2) {
  for (const char* flag : {"-vault", "-safe-mode", "-rebuild-index", "-interface-scale"}) {
    SCOPED_TRACE(flag);
    // The "x" has no part in the refusal: parsing stops at the undefined flag, which the message
    // names.
    const auto run = Run({flag, "x"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith(std::string("flag provided but not defined: ") + flag +
                                    "\nUsage: quorl-flashcards "));
  }
}

TEST_F(FlashcardsTest, HelpNamesTheThreeFlags) {
  const auto run = Run({"-h"});
  EXPECT_EQ(run.code, 0);
  EXPECT_THAT(run.out, StartsWith("Usage: quorl-flashcards "));
  for (const char* flag : {"-index text", "-registry text", "-version switch"}) {
    EXPECT_THAT(run.out, HasSubstr(flag));
  }
  EXPECT_THAT(run.out, ::testing::Not(HasSubstr("-vault")));
}

TEST_F(FlashcardsTest, AFailedStartPrintsTheErrorWithStatus1) {
  // Settings are looked for beside the vault list, so a broken quorl.json in that folder fails the
  // start, although vaults.json itself is not there.
  std::filesystem::create_directories(home_.Root() / "vaults");
  std::ofstream(home_.Root() / "vaults" / "quorl.json") << "{not json";
  const auto run = Run({"-registry", (home_.Root() / "vaults" / "vaults.json").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_THAT(run.err, StartsWith("quorl-flashcards: "));
  EXPECT_THAT(run.err, HasSubstr((home_.Root() / "vaults" / "quorl.json").string()));
}

// An index that cannot be opened stops the start before any window: one
// line on standard error, status 1.
TEST_F(FlashcardsTest, AnIndexThatCannotBeOpenedFailsTheStartWithStatus1) {
  // A path below a regular file cannot be made by creating folders, so the index fails to open
  // whatever rights the test runs with.
  const auto file = home_.Root() / "a-file";
  std::ofstream(file) << "x";
  const auto run = Run({"-index", (file / "index.db").string(), "-registry", (home_.Root() / "vaults.json").string()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, StartsWith("quorl-flashcards: "));
  // Exactly one newline also shows that the shutdown steps run on the way out add no lines of
  // their own.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace quorl::desktop
