/*
 * Checks the folder lookups against a controlled environment and the file reader against a
 * temporary tree. The table covers the fallback from shared to plugin folder, and the later tests
 * pin which variable each getter reads and what the reader refuses.
 */
#include "plugin/sdk/cache/folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugin::sdk::cache {
namespace {

using base::testing::ScopedEnv;

TEST(FoldersTest, TheSharedCacheFolderWinsOverThePluginsOwn) {
  struct Case {
    const char* name;
    std::optional<std::string> shared;
    std::optional<std::string> plugin;
    std::string want;  // empty: the failure
  };
  const std::vector<Case> cases = {
      {"both", "/c/shared", "/c/plugin", "/c/shared"},
      {"plugin only", std::nullopt, "/c/plugin", "/c/plugin"},
      {"shared empty", "", "/c/plugin", "/c/plugin"},
      {"shared only", "/c/shared", std::nullopt, "/c/shared"},
      {"neither", std::nullopt, std::nullopt, ""},
      {"both empty", "", "", ""},
      {"kept as written", "relative/dir/", std::nullopt, "relative/dir/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new environment for each case keeps one case's variables from reaching the next.
    ScopedEnv env;
    // ScopedEnv clears a variable for nullopt; an empty value is set as empty.
    env.Set(kSharedCacheDirVar, c.shared);
    env.Set(kPluginCacheDirVar, c.plugin);
    auto dir = GetSharedDirOrPluginDir();
    if (c.want.empty()) {
      ASSERT_FALSE(dir);
      // With both folders absent the message names the plugin's variable, because the fallback
      // lookup runs last and its failure is the one returned.
      EXPECT_EQ(dir.error().Message(), "the host granted no directory: QUORL_PLUGIN_CACHE_DIR is not set");
    } else {
      ASSERT_TRUE(dir) << dir.error().Message();
      EXPECT_EQ(*dir, c.want);
    }
  }
}

TEST(FoldersTest, EachGetterReadsItsOwnVariable) {
  ScopedEnv env;
  env.Set(kSharedCacheDirVar, "/s");
  env.Set(kPluginCacheDirVar, "/p");
  // Cleared on purpose while the other two are set: a getter reading the wrong variable would
  // succeed here instead of failing.
  env.Set(kPluginDataDirVar, std::nullopt);
  EXPECT_EQ(GetSharedDir(), std::string("/s"));
  EXPECT_EQ(GetPluginDir(), std::string("/p"));
  auto data = GetDataDir();
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error().Message(), "the host granted no directory: QUORL_PLUGIN_DATA_DIR is not set");
  env.Set(kPluginDataDirVar, "/d");
  EXPECT_EQ(GetDataDir(), std::string("/d"));
}

TEST(FoldersTest, ReadWholeFileRefusesWhatIsNoFileOrTooLarge) {
  base::testing::TempTree tree({base::testing::File("a.json", "0123456789"), base::testing::Folder("dir")});
  // The limit is inclusive: the file has 10 bytes, so a limit of 10 returns it and 9 refuses it by
  // the size from fstat, before any read.
  EXPECT_EQ(ReadWholeFile(tree.Path("a.json"), 10), std::string("0123456789"));
  auto large = ReadWholeFile(tree.Path("a.json"), 9);
  ASSERT_FALSE(large);
  EXPECT_NE(large.error().Message().find("larger than 9 bytes"), std::string::npos);
  auto missing = ReadWholeFile(tree.Path("b.json"), 10);
  ASSERT_FALSE(missing);
  // The kind of failure must survive the added operation and path, so that a caller can tell a
  // missing file from other trouble.
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist()));
  // A folder can be opened read-only, so it is the regular-file test after the open that refuses
  // it.
  EXPECT_FALSE(ReadWholeFile(tree.Path("dir"), 10));
  // A FIFO would block a plain open until a writer came.
  ASSERT_EQ(::mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(ReadWholeFile(tree.Path("fifo"), 10));
}

}  // namespace
}  // namespace quorl::plugin::sdk::cache
