/*
 * Runs the storage against a temporary tree and checks folders, modes, file contents and collected
 * error reports. Most tests build a Fixture, point the storage at roots inside its tree, and then
 * look at the disk directly instead of trusting return values alone. The report list is the only
 * sign of failure for calls that return nothing, so its size is checked after both good and bad
 * steps. The tests of the default roots and of the option-list decoder need no Fixture.
 */
#include "core/kernel/internal/adapter/plugin/storage/storage.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/domain/plugin/testing/errors.h"
#include "core/kernel/internal/adapter/plugin/storage/testing/versions.h"

namespace quorl::core::kernel::internal::adapter::plugin::storage {
namespace {

namespace fs = std::filesystem;
using base::testing::File;
using base::testing::TempTree;

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Masks off the file type bits, so a folder whose st_mode is 040700 compares equal to 0700.
  return st.st_mode & 0777;
}

// Member order matters. The storage keeps pointers to errors and versions, so they are declared
// before it and destroyed after it. The version reference is bound to the field inside versions,
// so assigning to it changes what the storage sees on its next call. The roots are left for each
// test to set.
struct Fixture {
  TempTree tree;
  domain::plugin::testing::ReportedErrors errors;
  testing::FixedVersion versions{"1.2.0"};
  std::string& version = versions.version;
  Storage storage{&errors, &versions};
  std::vector<std::string> Reports() const { return errors.Messages(); }
  std::string cache = tree.Path("cache").string();
  std::string data = tree.Path("data").string();
  // A value inherited from the shell would replace the models folder the tests expect.
  Fixture() { ::unsetenv("QUORL_MODELS_DIR"); }
};

TEST(StorageTest, VariablesFoldersAndVersionWipe) {
  Fixture f;
  // No roots: no variables, no files.
  EXPECT_TRUE(f.storage.GetVars("p")->empty());
  f.storage.SetStorageRoots(f.cache, f.data);
  auto vars = f.storage.GetVars("p");
  ASSERT_TRUE(vars.has_value()) << vars.error().Message();
  // Compares the whole vector, so the order of the entries is checked along with their values.
  EXPECT_EQ(*vars, (std::vector<std::string>{
                       "QUORL_SHARED_CACHE_DIR=" + f.cache + "/shared", "QUORL_SHARED_DATA_DIR=" + f.data + "/shared",
                       "QUORL_MODELS_DIR=" + f.data + "/shared/models", "QUORL_PLUGIN_CACHE_DIR=" + f.cache + "/plugins/p",
                       "QUORL_PLUGIN_DATA_DIR=" + f.data + "/plugins/p"}));
  // "cache/plugins" is never asked for by name; it gets its mode as a parent made on the way to
  // "cache/plugins/p".
  for (const char* folder : {"cache/shared", "cache/plugins", "cache/plugins/p", "data/plugins/p", "data/shared"}) {
    EXPECT_EQ(ModeOf(f.tree.Path(folder)), 0700u) << folder;
  }
  EXPECT_FALSE(fs::exists(f.tree.Path("data/shared/models")));  // named, not made
  EXPECT_EQ(f.tree.Read("cache/plugins/p/.plugin-version"), "1.2.0");
  EXPECT_EQ(ModeOf(f.tree.Path("cache/plugins/p/.plugin-version")), 0600u);

  // One file in each private folder shows that the version change below clears the cache and
  // spares the data.
  std::ofstream(f.tree.Path("cache/plugins/p/cached")) << "x";
  std::ofstream(f.tree.Path("data/plugins/p/kept")) << "x";
  f.version = "1.3.0";
  ASSERT_TRUE(f.storage.GetVars("p").has_value());
  EXPECT_FALSE(fs::exists(f.tree.Path("cache/plugins/p/cached")));
  EXPECT_TRUE(fs::exists(f.tree.Path("data/plugins/p/kept")));
  EXPECT_EQ(f.tree.Read("cache/plugins/p/.plugin-version"), "1.3.0");

  // A folder without a marker keeps its content and gains one.
  fs::create_directories(f.tree.Path("cache/plugins/q"));
  // Without a marker there is no old version to differ from, so the call must not wipe the folder.
  std::ofstream(f.tree.Path("cache/plugins/q/cached")) << "x";
  ASSERT_TRUE(f.storage.GetVars("q").has_value());
  EXPECT_TRUE(fs::exists(f.tree.Path("cache/plugins/q/cached")));

  ::setenv("QUORL_MODELS_DIR", "/models/here", 1);
  EXPECT_EQ(f.storage.GetModelsDir(), "/models/here");
  ::unsetenv("QUORL_MODELS_DIR");
  EXPECT_TRUE(f.Reports().empty());
}

// Each id is refused by GetVars with an error, while the cache-file calls quietly do nothing.
TEST(StorageTest, IdsThatNameNoFolder) {
  Fixture f;
  f.storage.SetStorageRoots(f.cache, f.data);
  // The last id needs its explicit length of 3, since the constructor would otherwise stop at the
  // NUL and test a plain "a".
  for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                               std::string("a\\b"), std::string("a\0b", 3)}) {
    auto vars = f.storage.GetVars(id);
    ASSERT_FALSE(vars.has_value()) << id;
    EXPECT_TRUE(vars.error().Message().ends_with("does not name a storage directory")) << vars.error().Message();
    f.storage.WriteToolListing(id, "x");
    EXPECT_FALSE(f.storage.ReadToolListing(id).has_value());
  }
  // Not even the roots exist, which shows the id is checked before the shared folders are
  // prepared.
  EXPECT_FALSE(fs::exists(f.tree.Path("cache")));
  EXPECT_FALSE(fs::exists(f.tree.Path("data")));
}

TEST(StorageTest, OnlyDataRootAndBlockedFolders) {
  Fixture f;
  f.storage.SetStorageRoots("", f.data);
  auto vars = f.storage.GetVars("p");
  ASSERT_TRUE(vars.has_value());
  // With no cache root the shared cache and plugin cache entries drop out, leaving 5 - 2 = 3.
  ASSERT_EQ(vars->size(), 3u);
  EXPECT_TRUE((*vars)[0].starts_with("QUORL_SHARED_DATA_DIR="));
  EXPECT_TRUE((*vars)[1].starts_with("QUORL_MODELS_DIR="));
  EXPECT_TRUE((*vars)[2].starts_with("QUORL_PLUGIN_DATA_DIR="));

  // A file where a private folder goes.
  TempTree blocked({File("cache/plugins/p", "file"), File("cache/tools", "file")});
  // Swaps the roots on the same storage; the empty data root limits the call to the cache folders.
  // The shared folder can be made, then the file at plugins/p stops it.
  f.storage.SetStorageRoots(blocked.Path("cache").string(), "");
  auto failed = f.storage.GetVars("p");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "prepare cache directory of plugin p: not a directory");
  f.storage.WriteToolListing("p", "x");
  // Exactly one report: the GetVars failure went back to the caller, and only the failed write was
  // reported.
  ASSERT_EQ(f.Reports().size(), 1u);
  EXPECT_EQ(f.Reports()[0], "prepare the tools directory: not a directory");
}

TEST(StorageTest, CacheFilesAndOptionLists) {
  Fixture f;
  f.storage.SetStorageRoots(f.cache, f.data);
  // Nothing has been written yet, so this is a plain miss; the report count further down shows it
  // was not reported.
  EXPECT_FALSE(f.storage.ReadSourceDescription("p").has_value());
  f.storage.WriteToolListing("p", "[1]");
  f.storage.WriteSourceDescription("p", "{}");
  f.storage.WriteDetectedConnections("p", "[]");
  EXPECT_EQ(f.storage.ReadToolListing("p"), "[1]");
  EXPECT_EQ(ModeOf(f.tree.Path("cache/tools/p.json")), 0600u);
  EXPECT_EQ(ModeOf(f.tree.Path("cache/tools")), 0700u);

  OptionList full;
  full.ConnectionID = "c";
  full.Field = "model";
  // Entered as z, a; the std::map sorts them, so the encoded text is expected with a first.
  full.RowOptions = std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}};
  full.Operations = std::vector<std::string>{"chat"};
  full.Revision = 3;
  full.PluginVersion = "1.0.0";
  // Set but empty, in contrast to the unset Fields of the bare list, so the round trip has to keep
  // {} and null apart.
  full.Fields = std::map<std::string, std::string>{};
  // One option has only a title and the other only a group, which covers leaving out either key.
  full.Options = {{"v", "Title", ""}, {"w", "", "G"}};
  OptionList bare;
  bare.ConnectionID = "d";
  EXPECT_EQ(EncodeOptionLists({bare}),
            R"([{"connectionId":"d","field":"","rowOptions":null,"operations":null,"revision":0,"pluginVersion":"",)"
            R"("configRevision":"","grantRevision":"","fields":null,"options":[]}])");
  EXPECT_NE(EncodeOptionLists({full}).find(R"("rowOptions":{"a":"2","z":"1"})"), std::string::npos);
  EXPECT_NE(EncodeOptionLists({full}).find(R"("options":[{"value":"v","title":"Title"},{"value":"w","group":"G"}])"),
            std::string::npos);
  f.storage.WriteOptionLists("p", {full, bare});
  EXPECT_EQ(f.storage.ReadOptionLists("p"), (std::vector<OptionList>{full, bare}));
  // An empty vector still writes a file, holding "[]".
  f.storage.WriteOptionLists("q", {});
  EXPECT_EQ(f.tree.Read("cache/models/q.json"), "[]");

  // Replaces the good file from outside the storage, so the read succeeds and the decoding fails.
  std::ofstream(f.tree.Path("cache/models/p.json")) << "{not json";
  EXPECT_FALSE(f.storage.ReadOptionLists("p").has_value());
  ASSERT_EQ(f.Reports().size(), 1u);
  EXPECT_TRUE(f.Reports()[0].starts_with("read the option lists of plugin p: ")) << f.Reports()[0];

  // Creates the private cache and data folders, so the removal has something to delete and
  // something to spare.
  ASSERT_TRUE(f.storage.GetVars("p").has_value());
  f.storage.RemoveCacheDir("p");
  // A plugin with no folder or files; the unchanged report count at the end shows that missing
  // files are no error.
  f.storage.RemoveCacheDir("never");
  EXPECT_FALSE(fs::exists(f.tree.Path("cache/plugins/p")));
  EXPECT_FALSE(fs::exists(f.tree.Path("cache/tools/p.json")));
  EXPECT_FALSE(fs::exists(f.tree.Path("cache/models/p.json")));
  EXPECT_TRUE(fs::exists(f.tree.Path("data/plugins/p")));
  EXPECT_EQ(f.Reports().size(), 1u);
}

TEST(StorageTest, RootsInTheUsersCacheAndDataFolders) {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* data = std::getenv("XDG_DATA_HOME");
  // Copied into strings because the pointers from getenv may not stay valid once setenv changes
  // the variables.
  const std::optional<std::string> savedCache = cache ? std::optional<std::string>(cache) : std::nullopt;
  const std::optional<std::string> savedData = data ? std::optional<std::string>(data) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", "/c", 1);
  ::setenv("XDG_DATA_HOME", "/d", 1);
  // EXPECT rather than ASSERT, so a mismatch still reaches the lines that restore the environment
  // for later tests.
  EXPECT_EQ(GetStorageRoots(), (std::pair<std::string, std::string>{"/c/quorl/plugin-storage", "/d/quorl/plugin-storage"}));
  if (savedCache) ::setenv("XDG_CACHE_HOME", savedCache->c_str(), 1);
  else ::unsetenv("XDG_CACHE_HOME");
  if (savedData) ::setenv("XDG_DATA_HOME", savedData->c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
}

TEST(OptionListsTest, DeepNestingIsInvalidJson) {
  OptionList list;
  list.ConnectionID = "d";
  const std::string text = EncodeOptionLists({list});
  for (const auto& c : base::testing::DeepJsonCases()) {
    // Cuts the closing bracket and adds the deep value as a second element: "[{...}]" becomes
    // "[{...},deep]". The first element stays valid, so the error must come from the nesting.
    const std::string deep = text.substr(0, text.size() - 1) + "," + c.Text() + "]";
    auto got = DecodeOptionLists(deep);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find("nests deeper than 256 levels"), std::string::npos) << got.error().Message();
  }
  // Stripping the first and last character leaves the bare object. The array and that object add
  // two levels to the 254, which makes 256 and still decodes.
  auto read = DecodeOptionLists("[" + base::testing::WithMember(text.substr(1, text.size() - 2),
                                                                base::testing::NestedJson(false, 254)) + "]");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->at(0).ConnectionID, "d");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::storage
