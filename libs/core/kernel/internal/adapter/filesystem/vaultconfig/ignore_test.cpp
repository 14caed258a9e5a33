/*
 * Checks the wildcard matcher and the ignore lists in three ways: fixed tables, agreement between
 * two code paths, and agreement with git. The tables cover single patterns and paths 600 folders
 * deep. Random patterns then compare Matches, which decides all folders in one pass, with
 * MatchesOwn asked folder by folder. The last tests write the same patterns to a .gitignore, ask
 * git about each entry of kTree and report the differences; they are skipped where git is not
 * installed.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/ignore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "base/testing/temp_tree.h"
#include "core/kernel/internal/adapter/filesystem/vaultconfig/wildmatch.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace fs = std::filesystem;
using base::testing::TempTree;

TEST(WildMatchTest, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool pathname;
    bool want;
  };
  const Case cases[] = {
      {"*.md", "a.md", true, true},
      {"*.md", "x/a.md", true, false},
      {"*.md", "x/a.md", false, true},
      {"a/**/b", "a/b", true, true},
      {"a/**/b", "a/x/y/b", true, true},
      {"a/**", "a/x/y", true, true},
      {"a/**", "a", true, false},
      {"**/b", "x/y/b", true, true},
      {"a**b", "a/b", true, false},
      {"a?c", "a/c", true, false},
      {"a?c", "abc", true, true},
      {"[!a]x", "bx", true, true},
      {"[^a]x", "ax", true, false},
      {"[a-c]", "b", true, true},
      {"[]]", "]", true, true},
      {"[[:digit:]]z", "7z", true, true},
      {"[[:nope:]]", "a", true, false},
      {"\\*", "*", true, true},
      {"\\*", "a", true, false},
      {"a\\", "a", true, false},
      {"[ab", "a", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildMatch(c.pattern, c.text, c.pathname), c.want) << c.pattern << " ~ " << c.text;
  }
}

TEST(IgnoringTest, BuiltInPatternHidesDotNamesAtAnyDepth) {
  const Ignoring ignoring;
  for (const char* path : {".trash/a.md", "notes/.hidden/a.md", ".quorl", ".quorl/", "a/.md", ".git/"}) {
    EXPECT_TRUE(ignoring.MatchesPath(path)) << path;
  }
  // Dots inside a name do not count: ".*" has no slash, so it is held against each path element
  // and needs the dot in front.
  for (const char* path : {"notes/a.md", "notes/", "a..b/c.md", "x.y"}) {
    EXPECT_FALSE(ignoring.MatchesPath(path)) << path;
  }
}

// Ignoring joins the verdicts of its two lists with "or", so "!.keep" can only change the verdict
// of the vault's own list. The built-in ".*" still hides the file.
TEST(IgnoringTest, VaultPatternsAddToTheBuiltInOneAndCannotUndoIt) {
  const Ignoring ignoring({"build/", "*.log", "!.keep"});
  EXPECT_TRUE(ignoring.MatchesPath("build/"));
  EXPECT_TRUE(ignoring.MatchesPath("build/out.md"));
  EXPECT_FALSE(ignoring.MatchesPath("build"));  // a file named build: the pattern is for folders
  EXPECT_TRUE(ignoring.MatchesPath("x/debug.log"));
  EXPECT_TRUE(ignoring.MatchesPath(".keep"));
}

// DeepPath("d", 2, "n.md") gives "d/d/n.md"; an empty leaf leaves the trailing slash, which marks
// a folder.
std::string DeepPath(std::string_view folder, int depth, std::string_view leaf) {
  std::string path;
  for (int i = 0; i < depth; ++i) (path += folder) += '/';
  return path += leaf;
}

// Folders hundreds deep, each pattern matched against every folder above
// the path and the path itself: a verdict on a folder high up, deep down or
// at the path, with the last matching pattern deciding at each.
TEST(IgnoreListTest, DeepPathsAreDecidedAtEveryFolder) {
  const std::string deep = DeepPath("d", 600, "n.md");
  // 300 + 1 + 299 folders: as deep as the path above, with "build" as the 301st, far from both
  // ends.
  const std::string deep_mid = DeepPath("d", 300, "") + DeepPath("build", 1, "") + DeepPath("d", 299, "n.md");
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool want;
  };
  const Case cases[] = {
      {{"**/build/"}, deep, false},
      {{"**/build/"}, deep_mid, true},
      {{"**/build"}, deep_mid, true},
      {{"**/build/**"}, deep_mid, true},
      {{"d/**/build/"}, deep_mid, true},
      {{"d/**/nope/"}, deep_mid, false},
      {{"**/d/**/n.md"}, deep, true},
      {{"**/d/**/x.md"}, deep, false},
      {{"**/*.md"}, deep, true},
      {{"**/*.md/"}, deep, false},  // the note is no folder
      {{"**/n.md/"}, deep + "/", true},
      {{"d/d/d/*"}, deep, true},     // a folder three down
      {{"d/d/d/"}, deep, true},
      {{"/d"}, deep, true},
      {{"/d/", "!/d/"}, deep, false},
      {{"**/d/", "!**/d/"}, deep, false},
      {{"**/d/", "!d/"}, deep, false},  // every folder kept again
      {{"**/d/", "!/d/"}, deep, true},  // the top one kept, the one below still ignored
      {{"build"}, deep_mid, true},
      {{"build", "!build"}, deep_mid, false},
      {{"*.md", "!n.md"}, deep, false},
      {{"**/d/d/d/d/d/d/d/d/d/d/n.md"}, deep, true},
      {{"**/d/d/d/d/d/d/d/d/d/d/x.md"}, deep, false},
      {{DeepPath("d", 600, "")}, deep, true},  // the path's own parent, spelled out
      {{DeepPath("d", 601, "")}, deep, false},
      {{"[ab"}, deep, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IgnoreList(c.patterns).Matches(c.path), c.want)
        << c.patterns.front() << " ~ " << c.path.substr(0, 40) << "...";
  }
}

// ---- agreement with git ----------------------------------------------------

// The vault tree the patterns are tried on: folders end in "/".
const std::vector<std::string> kTree = {
    "a/", "a/b/", "a/b/c/", "a/b/c/x.md", "a/b/x.md", "a/x.md", "a/foo", "a/foo.md", "a/bar/", "a/bar/foo",
    "b/", "b/a/", "b/a/x.md", "b/foo/", "b/foo/bar.md", "foo/", "foo/bar/", "foo/bar/baz.md", "foo/x.log",
    "x.md", "X.MD", "foo.log", "bar", "abc", "ab/", "ab/c.md", "d1/", "d1/d2/", "d1/d2/deep.md", ".h/",
    ".h/in.md", "n.h", "#x", "t ", "sp ace.md", "[x]", "*star", "q?", "deep/", "deep/a/", "deep/a/b/",
    "deep/a/b/foo", "deep/a/b/foo.md", "c/", "c/a/", "c/a/b", "notes/", "notes/.hidden/", "notes/.hidden/a.md",
};

// Each of these names occurs in kTree, so random patterns often hit something instead of agreeing
// trivially on no match.
const std::vector<std::string> kNames = {"a", "b", "c", "foo", "bar", "x.md", "d1", ".h", "ab", "deep", "notes"};
const std::vector<std::string> kWild = {"*",   "?",    "**",     "*.md", "f*",     "[ab]",       "[!a]",
                                        "[a-c]", "b?r", "\\f*", "*o*",  "[[:alpha:]]*", "x.*", "*.log"};

std::string RandomSegment(std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 9);
  // Half of the segments are plain names, the other half wildcards.
  if (pick(rng) < 5) return kNames[std::uniform_int_distribution<size_t>(0, kNames.size() - 1)(rng)];
  return kWild[std::uniform_int_distribution<size_t>(0, kWild.size() - 1)(rng)];
}

std::string RandomPattern(std::mt19937& rng) {
  std::uniform_int_distribution<int> pct(0, 99);
  std::string p;
  const int segments = 1 + std::uniform_int_distribution<int>(0, 2)(rng);
  for (int i = 0; i < segments; ++i) {
    if (i > 0) p += '/';
    p += RandomSegment(rng);
  }
  if (pct(rng) < 15) p = "/" + p;
  if (pct(rng) < 10) p = "**/" + p;
  if (pct(rng) < 10) p += "/**";
  if (pct(rng) < 20) p += "/";
  if (pct(rng) < 20) p = "!" + p;
  return p;
}

// One to four random patterns, as lines of one ignore file.
std::vector<std::string> RandomPatterns(std::mt19937& rng) {
  std::vector<std::string> patterns;
  const int count = 1 + std::uniform_int_distribution<int>(0, 3)(rng);
  for (int i = 0; i < count; ++i) patterns.push_back(RandomPattern(rng));
  return patterns;
}

// Matches, every folder at once, agrees with deciding each folder above the
// path and the path itself one by one (MatchesOwn).
TEST(IgnoreListTest, AllFoldersAtOnceAgreeWithEachFolderAlone) {
  // A fixed seed repeats the same patterns and paths on each run, so a failure can be reproduced.
  std::mt19937 rng(20250101);
  for (int round = 0; round < 2000; ++round) {
    const std::vector<std::string> patterns = RandomPatterns(rng);
    std::string path;
    const int depth = std::uniform_int_distribution<int>(0, 12)(rng);
    for (int i = 0; i < depth; ++i) {
      path += kNames[std::uniform_int_distribution<size_t>(0, kNames.size() - 1)(rng)] + "/";
    }
    path += kNames[std::uniform_int_distribution<size_t>(0, kNames.size() - 1)(rng)];
    const bool is_folder = round % 3 == 0;
    if (is_folder) path += '/';
    const IgnoreList list(patterns);
    bool want = false;
    // MatchesOwn takes the folder mark as a flag, so the trailing slash that Matches reads has to
    // go first.
    const std::string bare = is_folder ? path.substr(0, path.size() - 1) : path;
    for (size_t slash = bare.find('/'); slash != std::string::npos; slash = bare.find('/', slash + 1)) {
      // Each prefix before a slash is a folder, hence the fixed true. For "a/b/x.md" the loop asks
      // about "a" and "a/b", and the path itself follows after it. One ignored folder settles the
      // result, and later verdicts cannot take it back.
      want = want || list.MatchesOwn(bare.substr(0, slash), true);
    }
    want = want || list.MatchesOwn(bare, is_folder);
    std::string shown;
    for (const std::string& p : patterns) shown += " '" + p + "'";
    ASSERT_EQ(list.Matches(path), want) << path << " with" << shown;
  }
}

// Runs git check-ignore over every path of the tree with the patterns as the
// top .gitignore, and gives the paths git calls ignored.
std::set<std::string> GitIgnored(const fs::path& root, const std::vector<std::string>& patterns) {
  {
    // The inner block closes the stream, which flushes it, before git reads the file. Truncating
    // drops the patterns of the previous call, so one repository serves many rounds.
    std::ofstream out(root / ".gitignore", std::ios::trunc);
    for (const std::string& p : patterns) out << p << "\n";
  }
  // The list sits inside .git, so it does not become part of the tree being matched.
  const fs::path list = root / ".git" / "paths";
  {
    std::ofstream out(list, std::ios::binary | std::ios::trunc);
    for (std::string path : kTree) {
      // Paths go to git without the slash; git finds out from the disk which ones are folders,
      // which is why SetUp creates the whole tree. They end in a zero byte, as -z asks for, so
      // names with blanks or other special characters need no quoting.
      if (path.back() == '/') path.pop_back();
      out << path << '\0';
    }
  }
  // The settings keep the machine's own git configuration and exclude file out of the answer, and
  // make case count, since kTree holds both "x.md" and "X.MD". With --no-index the index is not
  // consulted.
  const std::string command = "cd '" + root.string() +
                              "' && GIT_CONFIG_NOSYSTEM=1 HOME=/nonexistent git -c core.excludesFile=/dev/null "
                              "-c core.ignorecase=false check-ignore --no-index --stdin -z < .git/paths";
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  // check-ignore exits with 0 when some path is ignored and 1 when none is; both are normal
  // answers here. Anything else is a failure of the command.
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) << command;
  std::set<std::string> ignored;
  std::stringstream in(output);
  std::string path;
  while (std::getline(in, path, '\0')) ignored.insert(path);
  return ignored;
}

class GitAgreementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("git --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    // A folder has to stand before its contents in kTree, because a file is simply opened for
    // writing and its folder must already exist.
    for (const std::string& path : kTree) {
      if (path.back() == '/') {
        fs::create_directories(tree_.Path(path));
      } else {
        std::ofstream(tree_.Path(path)) << "x";
      }
    }
    ASSERT_EQ(std::system(("git init -q '" + tree_.Path().string() + "'").c_str()), 0);
  }

  // Every path on which our matcher and git disagree, as readable lines.
  std::vector<std::string> Disagreements(const std::vector<std::string>& patterns) {
    const std::set<std::string> git = GitIgnored(tree_.Path(), patterns);
    // IgnoreList is used rather than Ignoring, whose built-in ".*" would hide ".h/" and
    // "notes/.hidden/" where git has no such rule.
    const IgnoreList ours(patterns);
    std::vector<std::string> out;
    for (const std::string& path : kTree) {
      std::string bare = path;
      if (bare.back() == '/') bare.pop_back();
      // Git echoes a path as it was given, so the lookup needs the form without the slash, while
      // our matcher needs the slash to know a folder.
      const bool want = git.contains(bare);
      if (ours.Matches(path) != want) {
        std::string line = (want ? "git ignores " : "git keeps ") + path + " with [";
        for (const std::string& p : patterns) line += " '" + p + "'";
        out.push_back(line + " ]");
      }
    }
    return out;
  }

  TempTree tree_;
};

TEST_F(GitAgreementTest, HandPickedPatterns) {
  const std::vector<std::vector<std::string>> cases = {
      {"*.md"},
      {"foo"},
      {"foo/"},
      {"/foo"},
      {"a/b"},
      {"a/**/x.md"},
      {"**/foo"},
      {"foo/**"},
      {"d1/**/"},
      {"a/", "!a/x.md"},
      {"foo/*", "!foo/bar"},
      {"*", "!*/", "!*.md"},
      {"#x"},
      {"\\#x"},
      {"t\\ "},
      {"t "},
      {"\\[x\\]"},
      {"\\*star"},
      {"q\\?"},
      {"\\!x"},
      {"a**/x.md"},
      {"**"},
      {"*/"},
      {"/*/"},
      {"!"},
      {"", "   "},
      {"notes/.hidden/"},
      {"deep/**/foo"},
      {"c/a/b/"},
      {"[a-"},
      {"x.MD"},
  };
  for (const auto& patterns : cases) {
    // ADD_FAILURE does not stop the test, so one run lists the disagreements of all pattern sets.
    for (const std::string& line : Disagreements(patterns)) ADD_FAILURE() << line;
  }
}

TEST_F(GitAgreementTest, GeneratedPatterns) {
  std::mt19937 rng(20240611);
  // Each round starts git once for the whole tree, which makes it far dearer than a round of the
  // comparison without git; hence 300 rounds here against 2000 there.
  for (int round = 0; round < 300; ++round) {
    const std::vector<std::string> patterns = RandomPatterns(rng);
    for (const std::string& line : Disagreements(patterns)) ADD_FAILURE() << line;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
