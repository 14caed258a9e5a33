/*
 * Tests the search order and the runnable check on real files in a temporary tree. The fixture
 * replaces the environment with a map and the home folder with a path inside the tree, so only the
 * system-wide install places still depend on the machine.
 */
#include "agents-claude/backend/internal/adapter/executable/executable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::executable {
namespace {

namespace fs = std::filesystem;

class FinderTest : public ::testing::Test {
 protected:
  // Creates the file with its folders and returns its full path; runnable decides between mode
  // 0755 and 0644.
  std::string Program(const std::string& rel, bool runnable = true) {
    const fs::path path = tree_.Path(rel);
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n";
    ::chmod(path.c_str(), runnable ? 0755 : 0644);
    return path.string();
  }
  Finder Make() {
    // The lookup reads env_ at call time, so changes made after Make count too, and the finder
    // must not outlive the fixture.
    return Finder({.getenv = [this](const char* name) {
                     auto it = env_.find(name);
                     return it == env_.end() ? std::string() : it->second;
                   },
                   .home = tree_.Path("home [x]").string()});
  }
  base::testing::TempTree tree_;
  std::map<std::string, std::string> env_;
};

// One source after another is taken away, and the next in line must then win.
TEST_F(FinderTest, Order) {
  const std::string configured = Program("conf/claude");
  const std::string quorl_cmd = Program("q/claude");
  const std::string claude_cmd = Program("c/claude");
  const std::string on_path = Program("bin/claude");
  const std::string nvm_b = Program("home [x]/.nvm/versions/node/v22/bin/claude");
  // Made after v22, so the order of creation cannot be what puts v20 first.
  const std::string nvm_a = Program("home [x]/.nvm/versions/node/v20/bin/claude");
  // Bun comes before nvm in the search places, so only the missing execute bit lets nvm win.
  const std::string bun = Program("home [x]/.bun/bin/claude", /*runnable=*/false);
  const std::string plain = Program("conf/not-runnable", false);
  env_ = {{"QUORL_CLAUDE_COMMAND", quorl_cmd}, {"CLAUDE_COMMAND", claude_cmd},
          {"PATH", tree_.Path("empty").string() + ":" + tree_.Path("bin").string()}};
  Finder finder = Make();
  EXPECT_EQ(finder.Find(configured), configured);
  EXPECT_EQ(finder.Find(plain), quorl_cmd);  // not runnable: passed over
  EXPECT_EQ(finder.Find(tree_.Path("conf").string()), quorl_cmd);  // a folder
  env_["QUORL_CLAUDE_COMMAND"] = tree_.Path("nowhere").string();  // checked too
  EXPECT_EQ(Make().Find(""), claude_cmd);
  env_.erase("CLAUDE_COMMAND");
  EXPECT_EQ(Make().Find(""), on_path);
  env_.erase("PATH");
  // The known places: bun is not runnable; the nvm matches in sorted order,
  // below a home whose path holds glob characters.
  EXPECT_EQ(Make().Find(""), nvm_a);
  fs::remove(nvm_a);
  EXPECT_EQ(Make().Find(""), nvm_b);
  fs::remove(nvm_b);
  EXPECT_EQ(Make().Find(""), "");  // unless a system place holds one
  (void)bun;
}

TEST(IsRunnableTest, Table) {
  base::testing::TempTree tree;
  const fs::path exe = tree.Path("exe"), plain = tree.Path("plain"), link = tree.Path("link");
  std::ofstream(exe) << "x";
  std::ofstream(plain) << "x";
  ::chmod(exe.c_str(), 0700);
  ::chmod(plain.c_str(), 0600);
  // The link passes through its target's mode, while the tree's own folder fails despite its
  // execute bit.
  fs::create_symlink(exe, link);
  EXPECT_TRUE(IsRunnable(exe.string()));
  EXPECT_TRUE(IsRunnable(link.string()));
  EXPECT_FALSE(IsRunnable(plain.string()));
  EXPECT_FALSE(IsRunnable(tree.Path().string()));
  EXPECT_FALSE(IsRunnable(tree.Path("missing").string()));
  EXPECT_FALSE(IsRunnable(""));
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::executable
