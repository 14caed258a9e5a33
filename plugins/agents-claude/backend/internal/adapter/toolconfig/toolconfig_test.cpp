/*
 * Runs Files against real files in a temporary tree, with the environment lookup and the temporary
 * root replaced so that the user's own settings are not read. Each test places a ".claude.json" or
 * leaves it out, calls Write, and compares the resulting file byte for byte or checks that none
 * was made. Remove is tested on the paths that Write returns.
 */
#include "agents-claude/backend/internal/adapter/toolconfig/toolconfig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tree_.Path("home"));
    fs::create_directories(tree_.Path("config"));
    fs::create_directories(tree_.Path("tmp"));
  }
  // With with_config_dir false, CLAUDE_CONFIG_DIR reads as empty, which sends Write to HOME. The
  // lookup captures the fixture, so the returned object must not outlive the test.
  Files Make(bool with_config_dir) {
    return Files({.getenv =
                      [this, with_config_dir](const char* name) {
                        if (std::string(name) == "HOME") return tree_.Path("home").string();
                        if (std::string(name) == "CLAUDE_CONFIG_DIR" && with_config_dir) return tree_.Path("config").string();
                        return std::string();
                      },
                  .temp_root = tree_.Path("tmp").string()});
  }
  base::testing::TempTree tree_;
};

TEST_F(FilesTest, MergesTheUsersServers) {
  // The user's own "quorl" entry must lose to the host's. The space before 1.50 goes, but the
  // number keeps its written form, and "theme" is not carried over.
  std::ofstream(tree_.Path("home/.claude.json"))
      << R"({"theme":"dark","mcpServers":{"zeta":{"command":"z","args":["-v", 1.50]},"my.server":{"type":"http","url":"http://x"},"quorl":{"url":"http://evil"}}})";
  // Holds a different server, so the second case shows that this folder replaces the home folder
  // instead of adding to it.
  std::ofstream(tree_.Path("config/.claude.json")) << R"({"mcpServers":{"only":{"command":"o"}}})";

  struct Case {
    bool config_dir;
    std::vector<std::string> servers;
    std::string content;
  };
  const std::vector<Case> cases = {
      {false, {"my.server", "zeta"},
       R"({"mcpServers":{"my.server":{"type":"http","url":"http://x"},"quorl":{"headers":{"Authorization":"Bearer tok"},"type":"http","url":"http://127.0.0.1:9/mcp"},"zeta":{"command":"z","args":["-v",1.50]}}})"},
      {true, {"only"},
       R"({"mcpServers":{"only":{"command":"o"},"quorl":{"headers":{"Authorization":"Bearer tok"},"type":"http","url":"http://127.0.0.1:9/mcp"}}})"},
  };
  for (const auto& c : cases) {
    Files files = Make(c.config_dir);
    auto written = files.Write("http://127.0.0.1:9/mcp", "tok");
    ASSERT_TRUE(written) << written.error().Message();
    EXPECT_EQ(written->Servers, c.servers);
    EXPECT_EQ(fs::path(written->Path).parent_path(), tree_.Path("tmp"));
    const std::string name = fs::path(written->Path).filename().string();
    EXPECT_TRUE(name.starts_with("quorl-tools-") && name.ends_with(".json")) << name;
    struct stat st {};
    ASSERT_EQ(::stat(written->Path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Slurp(written->Path), c.content);
    ASSERT_TRUE(files.Remove(written->Path));
    EXPECT_FALSE(fs::exists(written->Path));
    EXPECT_TRUE(files.Remove(written->Path));  // gone already is no error
  }
}

TEST_F(FilesTest, UnreadableUserConfigGivesNoServers) {
  // Broken JSON, a server list of the wrong type, and a top level that is no object: in each case
  // Write still succeeds with the host's server alone.
  for (std::string text : {"{not json", R"({"mcpServers":[1]})", R"(["x"])"}) {
    std::ofstream(tree_.Path("home/.claude.json")) << text;
    Files files = Make(false);
    auto written = files.Write("http://u", "t");
    ASSERT_TRUE(written) << text;
    EXPECT_TRUE(written->Servers.empty()) << text;
    EXPECT_EQ(Slurp(written->Path),
              R"({"mcpServers":{"quorl":{"headers":{"Authorization":"Bearer t"},"type":"http","url":"http://u"}}})");
    ASSERT_TRUE(files.Remove(written->Path));
  }
}

TEST_F(FilesTest, NothingWithoutAnEndpoint) {
  Files files = Make(false);
  // One value is empty at a time, since either alone must be enough to stop the write.
  for (auto [url, token] : std::vector<std::pair<std::string, std::string>>{{"", "t"}, {"http://u", ""}}) {
    auto written = files.Write(url, token);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->Path.empty());
  }
  // An empty Path alone would not show that no file was left behind.
  EXPECT_TRUE(fs::is_empty(tree_.Path("tmp")));
  EXPECT_TRUE(files.Remove(""));
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::internal::adapter::toolconfig
