/*
 * Checks the version text, the revision script and the parsing of the build number. The text and
 * number tests call the version functions directly. The revision tests run the script through
 * CMake in a temporary tree and read back the file it writes, with CommitIn making a real git
 * checkout to compare against.
 */
#include "desktop/internal/version/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "desktop/testing/program.h"

namespace quorl::desktop::internal::version {
namespace {

namespace fs = std::filesystem;

TEST(VersionTest, FormatsWhatTheBuildGives) {
  // Each case leaves out other parts, to show that the separators go with them: with no build
  // there is no ", " before the commit, and with neither build nor commit there are no brackets.
  const struct {
    BuildInfo info;
    const char* text;
  } cases[] = {
      {{"2026.11.8", "2385", "06ee174"}, "2026.11.8 (build 2385, commit 06ee174)"},
      {{"2026.11.8", "", ""}, "2026.11.8"},
      {{"2026.11.8", "", "06ee174"}, "2026.11.8 (commit 06ee174)"},
      {{"", "", "06ee174"}, "development build (commit 06ee174)"},
      {{"", "", ""}, "development build"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersion(c.info), c.text);
}

TEST(VersionTest, LineIsTheNameABlankAndThisBuildsText) {
  // Compared with this build's own text, so the test holds whatever version the build was given.
  EXPECT_EQ(GetVersionLine("quorl"), "quorl " + FormatVersion(ThisBuild()));
  // rfind from position 0 can match only at the start, so 0 means that the line begins with the
  // name and a blank.
  EXPECT_EQ(GetVersionLine("quorl-flashcards").rfind("quorl-flashcards ", 0), 0u);
}

// The build's commit as the revision script writes it: "" when the script
// failed (its output is a test failure).
std::string StampRevision(const fs::path& source, const std::string& given, const fs::path& out) {
  // DEFAULT is always 06ee174 here, so a caller passing that same value as given asks for the
  // default case, and another value counts as a revision of its own.
  auto run = testing::RunProgram(QUORL_CMAKE,
                                 {"-DSOURCE_DIR=" + source.string(), "-DGIVEN=" + given, "-DDEFAULT=06ee174",
                                  "-DOUT=" + out.string(), "-P", QUORL_REVISION_SCRIPT},
                                 testing::PassedEnvironment({"PATH", "HOME"}));
  if (!run || run->code != 0) {
    ADD_FAILURE() << (run ? run->err : run.error().Message());
    return "";
  }
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto open = text.find('"');
  const auto close = text.rfind('"');
  // Takes what stands between the first and the last quote: for "06ee174" in quotes at 0 and 8,
  // the 7 characters from 1. With no quote, or a single one, the result is empty.
  return open == std::string::npos || close <= open ? "" : text.substr(open + 1, close - open - 1);
}

// A git checkout with one commit; its short commit, or "" when git is missing.
std::string CommitIn(const fs::path& dir) {
  const auto env = testing::PassedEnvironment({"PATH", "HOME"});
  // The identity comes with the command, so the commit needs none configured, and --allow-empty
  // spares making a file first.
  const std::vector<std::vector<std::string>> steps = {
      {"-C", dir.string(), "init", "-q"},
      {"-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.org", "commit", "-q", "--allow-empty", "-m",
       "first"},
  };
  for (const auto& step : steps) {
    auto run = testing::RunProgram("/usr/bin/git", step, env);
    if (!run || run->code != 0) return "";
  }
  auto head = testing::RunProgram("/usr/bin/git", {"-C", dir.string(), "rev-parse", "--short=7", "HEAD"}, env);
  if (!head || head->code != 0) return "";
  // Cuts the line end that git prints after the commit.
  return head->out.substr(0, head->out.find('\n'));
}

// The release's default revision stands for the checkout's own commit; a
// revision given for the build, or sources without git, keep what is given.
TEST(RevisionTest, NamesTheCheckoutsCommitUnlessOneIsGiven) {
  base::testing::TempTree tree({base::testing::Folder("checkout"), base::testing::Folder("plain")});
  if (!fs::exists("/usr/bin/git")) GTEST_SKIP() << "no git on this machine";
  const std::string commit = CommitIn(tree.Path("checkout"));
  // Git is there by now, so an empty commit means that making the checkout failed; going on would
  // compare against nothing.
  ASSERT_FALSE(commit.empty());
  const struct {
    const char* source;
    std::string given;
    std::string want;
  } cases[] = {
      {"checkout", "06ee174", commit},
      {"checkout", "abc1234", "abc1234"},
      {"plain", "06ee174", "06ee174"},
      {"plain", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " " + c.given);
    // Removed before each case, so that the text read back can only come from this run of the
    // script.
    fs::remove(tree.Path("out.inc"));
    EXPECT_EQ(StampRevision(tree.Path(c.source), c.given, tree.Path("out.inc")), c.want);
  }
}

// An unchanged commit leaves the file as it is, so nothing recompiles.
TEST(RevisionTest, AnUnchangedCommitLeavesTheFileUntouched) {
  base::testing::TempTree tree({base::testing::Folder("plain")});
  ASSERT_EQ(StampRevision(tree.Path("plain"), "abc1234", tree.Path("out.inc")), "abc1234");
  const auto old_time = fs::last_write_time(tree.Path("out.inc"));
  // Set an hour back, as a rewrite straight after the first could otherwise carry the same time
  // and go unseen.
  fs::last_write_time(tree.Path("out.inc"), old_time - std::chrono::hours(1));
  // Read back rather than computed, since the file system may store the time less finely than it
  // was given.
  const auto backdated = fs::last_write_time(tree.Path("out.inc"));
  ASSERT_EQ(StampRevision(tree.Path("plain"), "abc1234", tree.Path("out.inc")), "abc1234");
  EXPECT_EQ(fs::last_write_time(tree.Path("out.inc")), backdated);
  // The counterpart: a new revision does rewrite the file and move its time, which shows that the
  // check above can tell the difference.
  ASSERT_EQ(StampRevision(tree.Path("plain"), "def5678", tree.Path("out.inc")), "def5678");
  EXPECT_NE(fs::last_write_time(tree.Path("out.inc")), backdated);
}

// The build number the pages are told: only a whole positive number is one.
TEST(BuildNumberTest, OnlyAWholePositiveNumberIsABuild) {
  // "12a" parses as 12 but leaves a character over, while "-3" and "0" parse whole and fail the
  // test for above zero; all give 0, like the empty text.
  const std::pair<std::string_view, int64_t> cases[] = {{"2385", 2385}, {"", 0}, {"12a", 0}, {"-3", 0}, {"0", 0}};
  for (const auto& [text, want] : cases) EXPECT_EQ(BuildNumber({.build = text}), want) << text;
}

}  // namespace
}  // namespace quorl::desktop::internal::version
