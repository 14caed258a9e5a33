/*
 * Exercises the registry and the plugin caches against real files in a temporary tree. The
 * registry tests share a fixture whose path is also open to direct reads and writes, so they can
 * compare the stored bytes with what the methods report. One test forks processes to put the lock
 * file to work, and the cache tests look at the folders that were or were not created.
 */
#include "core/kernel/internal/adapter/appstate/appstate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::appstate {
namespace {

namespace fs = std::filesystem;
using base::testing::TempTree;

const base::Context kCtx = base::Context::Background();

Vault V(const std::string& id, const std::string& name, const std::string& path) {
  return Vault{VaultID(id), name, path};
}

// A store puts a new file under the name, so an unchanged inode number shows that nothing was
// written.
ino_t Inode(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

class RegistryTest : public ::testing::Test {
 protected:
  std::string Path() const { return tree.Path("config/quorl/vaults.json").string(); }
  std::string Text() const { return tree.Read("config/quorl/vaults.json"); }
  // Writes past the registry and its lock, to set up texts that Save would not produce.
  void Put(const std::string& text) {
    fs::create_directories(tree.Path("config/quorl"));
    std::ofstream(Path(), std::ios::binary) << text;
  }
  // Has to stay above registry: members are initialised in order of declaration, and Path() reads
  // the tree while registry is being built.
  TempTree tree;
  VaultRegistry registry{Path()};
};

TEST_F(RegistryTest, WithoutTheFileTheListIsEmptyAndTheFirstSaveWritesIt) {
  EXPECT_TRUE(registry.List()->empty());
  EXPECT_FALSE(*registry.GetLastVault());
  auto recorded = registry.RecordOpened(VaultID("01A"));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().Message(), "no vault on the list has the identity 01A");
  // Change made the folder and the lock file, but the callback's error came before the write, so
  // the list itself does not exist.
  EXPECT_FALSE(fs::exists(Path()));

  ASSERT_TRUE(registry.Save(V("01A", "Notes", "/home/u/Notes")));
  // There is no "last" member, since the only attempt to record a vault failed.
  EXPECT_EQ(Text(),
            "{\n  \"v\": 1,\n  \"vaults\": [\n    {\n      \"id\": \"01A\",\n      \"name\": \"Notes\",\n"
            "      \"path\": \"/home/u/Notes\"\n    }\n  ]\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, SaveRemoveAndRecordKeepOrderAndLast) {
  ASSERT_TRUE(registry.Save(V("01A", "A", "/a")));
  ASSERT_TRUE(registry.Save(V("01B", "B", "/b")));
  ASSERT_TRUE(registry.Save(V("01C", "C", "/c")));
  // A known identity with a new name and path; the vault must keep its first place in the list
  // below.
  ASSERT_TRUE(registry.Save(V("01A", "A2", "/a2")));  // in place
  EXPECT_EQ(*registry.List(), (Vaults{{V("01A", "A2", "/a2"), V("01B", "B", "/b"), V("01C", "C", "/c")}}));

  ASSERT_TRUE(registry.RecordOpened(VaultID("01B")));
  EXPECT_EQ(**registry.GetLastVault(), V("01B", "B", "/b"));
  EXPECT_NE(Text().find("\"last\": \"01B\""), std::string::npos);
  // Recording it again writes nothing.
  const ino_t before = Inode(Path());
  ASSERT_TRUE(registry.RecordOpened(VaultID("01B")));
  EXPECT_EQ(Inode(Path()), before);
  // An unknown identity is removed without a write.
  ASSERT_TRUE(registry.Remove(VaultID("01Z")));
  EXPECT_EQ(Inode(Path()), before);
  // Removing the last vault clears "last".
  ASSERT_TRUE(registry.Remove(VaultID("01B")));
  EXPECT_EQ(Text().find("last"), std::string::npos);
  EXPECT_EQ(*registry.List(), (Vaults{{V("01A", "A2", "/a2"), V("01C", "C", "/c")}}));
  EXPECT_FALSE(*registry.GetLastVault());
}

TEST_F(RegistryTest, FindVaultByIdentityFoldedNameOrAbsolutePath) {
  // The working directory goes into the stored path because FindVault resolves a relative text
  // such as "rel/b" against it. "Work" is on purpose the identity of one entry and the name of the
  // next.
  const std::string cwd = fs::current_path().string();
  Put(R"({"v": 0, "last": "gone", "extra": true, "vaults": [
    {"id": "01A", "name": "Straße", "path": "/x/a"},
    {"id": "Work", "name": "Other", "path": ")" + cwd + R"(/rel/b"},
    {"id": "01C", "name": "Work", "path": "/X/C"}]})");
  struct Case {
    std::string text;
    std::string id;  // empty: not found
  };
  // "STRASSE" finds "Straße" because folding turns both into the same text. "/x/c" finds nothing,
  // as the stored "/X/C" is compared without folding.
  const Case cases[] = {
      {"01A", "01A"},
      {"STRASSE", "01A"},
      {"work", "01C"},  // by name: the second entry's identity needs exact case
      {"Work", "Work"},  // the earlier entry matches by identity
      {"rel/b", "Work"},
      {cwd + "/rel/./b/", "Work"},
      {"/x/c", ""},
      {"/x/a/", "01A"},
      {"", ""},
      {"nothing", ""},
  };
  for (const auto& c : cases) {
    auto found = registry.FindVault(c.text);
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(*found ? (*found)->ID.str() : std::string(), c.id) << c.text;
  }
  // A last vault no longer listed is no error; "v" 0 and unknown members
  // are written back as 1 and left out.
  EXPECT_FALSE(*registry.GetLastVault());
  // Any change writes the whole list back from its decoded form, which is what drops "extra". Save
  // leaves Last alone, so "gone" stays.
  ASSERT_TRUE(registry.Save(V("01D", "D", "/d")));
  EXPECT_TRUE(Text().starts_with("{\n  \"v\": 1,\n  \"last\": \"gone\",\n  \"vaults\""));
  EXPECT_EQ(Text().find("extra"), std::string::npos);
}

TEST_F(RegistryTest, AnUnreadableListFailsEveryOperationAndKeepsItsBytes) {
  // A cut-off text, a list in place of the object, a version that is text and an identity that is
  // a number: each is refused at a different step of the decoding.
  const std::string bad[] = {"{\"vaults\": [", "[]", "{\"v\": \"one\"}", "{\"vaults\": [{\"id\": 7}]}"};
  for (const auto& text : bad) {
    Put(text);
    EXPECT_FALSE(registry.List()) << text;
    EXPECT_FALSE(registry.FindVault("x")) << text;
    EXPECT_FALSE(registry.GetLastVault()) << text;
    EXPECT_FALSE(registry.Save(V("01A", "A", "/a"))) << text;
    EXPECT_FALSE(registry.Remove(VaultID("01A"))) << text;
    EXPECT_FALSE(registry.RecordOpened(VaultID("01A"))) << text;
    EXPECT_EQ(Text(), text);
  }
}

TEST_F(RegistryTest, AVersionIsKeptAndTextThatIsNotUtf8IsRefused) {
  Put(R"({"v": 3, "vaults": []})");
  ASSERT_TRUE(registry.Save(V("01A", "quote \" slash \\ tab \t", "/a")));
  EXPECT_TRUE(Text().starts_with("{\n  \"v\": 3,"));
  EXPECT_EQ((*registry.List())[0].Name, "quote \" slash \\ tab \t");
  const std::string before = Text();
  // The name is refused while encoding, which comes before the file is opened for writing, so the
  // old text has to be intact.
  auto refused = registry.Save(V("01B", "bad \xff name", "/b"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(Text(), before);
}

// Uses processes and not threads, because the mutex serves a single registry object and only the
// lock file can order two of them.
TEST_F(RegistryTest, TwoProcessesAddingAtOnceAreBothListed) {
  for (int round = 0; round < 10; ++round) {
    // Both children wait for a byte from this pipe, which the parent sends only after the second
    // fork, so their saves start as close together as possible.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = ::fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) != 1) ::_exit(2);
        // Built in the child, so the two share nothing but the files. Leaving by _exit keeps the
        // child from going on with the parent's loop or its exit handlers.
        VaultRegistry mine(Path());
        const std::string id = "R" + std::to_string(round) + "P" + std::to_string(i);
        ::_exit(mine.Save(V(id, id, "/" + id)) ? 0 : 1);
      }
    }
    // One byte for each child, as each reads just one.
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // A status of 1 means that the save failed, 2 that the start byte never came.
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(go[0]);
    ::close(go[1]);
  }
  std::set<std::string> ids;
  auto listed = registry.List();
  ASSERT_TRUE(listed);
  for (const auto& v : *listed) ids.insert(v.ID.str());
  // Ten rounds of two saves, each under its own identity; a single lost change would leave 19.
  EXPECT_EQ(ids.size(), 20u);
}

TEST(PluginCachesTest, NamesAreCheckedBeforeAnyFileIsTouched) {
  TempTree tree;
  PluginCaches caches(tree.Path("plugins").string());
  struct Case {
    std::string plugin, cache, vault, error;
  };
  // Each row has one bad part beside two valid ones, so the message shows which check refused it.
  // The name with a NUL is given its length, since the literal alone would end after "a".
  const Case cases[] = {
      {"", "c", "v", "\"\" is not a name a cache is kept under"},
      {"a.b", "..", "v", "\"..\" is not a name a cache is kept under"},
      {"a.b", ".x", "v", "\".x\" is not a name a cache is kept under"},
      {"a.b", "a/b", "v", "\"a/b\" is not a name a cache is kept under"},
      {"a.b", "a\\b", "v", "\"a\\\\b\" is not a name a cache is kept under"},
      {"a..b", "c", "v", "\"a..b\" is not a name a cache is kept under"},
      {std::string("a\0b", 3), "c", "v", "\"a\\x00b\" is not a name a cache is kept under"},
      {"a.b", "c", "01.A", "\"01.A\" is not the identity of a vault"},
      {"a.b", "c", "", "\"\" is not the identity of a vault"},
      {"a.b", "c", "a/b", "\"a/b\" is not the identity of a vault"},
  };
  for (const auto& c : cases) {
    auto written = caches.Write(kCtx, c.plugin, c.vault, c.cache, "{}");
    ASSERT_FALSE(written) << c.error;
    EXPECT_EQ(written.error().Message(), c.error);
    auto read = caches.Read(kCtx, c.plugin, c.vault, c.cache);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().Message(), c.error);
  }
  // Not even the root was made, so Write has to check all three names before it creates folders.
  EXPECT_FALSE(fs::exists(tree.Path("plugins")));
}

TEST(PluginCachesTest, WrittenBytesReadBackAndUnwrittenOnesAreNotFound) {
  TempTree tree({base::testing::Folder("outside")});
  PluginCaches caches(tree.Path("plugins").string());
  // Here the root itself is missing; the later read for "01B" finds the folders but no file. Both
  // must come back as none and not as an error.
  EXPECT_FALSE(*caches.Read(kCtx, "a.b", "01A", "recent"));
  ASSERT_TRUE(caches.Write(kCtx, "a.b", "01A", "recent", "not json at all"));
  EXPECT_EQ(**caches.Read(kCtx, "a.b", "01A", "recent"), "not json at all");
  EXPECT_EQ(tree.Read("plugins/a.b/recent/01A.json"), "not json at all");
  EXPECT_FALSE(*caches.Read(kCtx, "a.b", "01B", "recent"));

  // A plugin folder that leads out of the root is not followed.
  fs::create_symlink(tree.Path("outside"), tree.Path("plugins/c.d"));
  EXPECT_FALSE(caches.Write(kCtx, "c.d", "01A", "recent", "x"));
  // The refusal has to come before any folder is made through the link.
  EXPECT_FALSE(fs::exists(tree.Path("outside/recent")));
}

TEST(PluginCachesTest, RootsLieUnderTheUserCacheFolder) {
  TempTree tree;
  ::setenv("XDG_CACHE_HOME", tree.Path("cache").c_str(), 1);
  EXPECT_EQ(PluginCaches::OpenIn("")->Root(), tree.Path("cache/quorl/plugins").string());
  // A given folder gets only "plugins" appended, without the "quorl" level of the default.
  EXPECT_EQ(PluginCaches::OpenIn("/x/y")->Root(), "/x/y/plugins");
  ::setenv("XDG_CONFIG_HOME", tree.Path("config").c_str(), 1);
  EXPECT_EQ(*VaultRegistry::DefaultPath(), tree.Path("config/quorl/vaults.json").string());
}

TEST(VaultListTest, DeepNestingIsNoJsonObject) {
  // A valid list serves as the carrier, so the added member alone decides whether decoding fails.
  auto written = EncodeVaultList({.Version = 1, .Last = "v1", .Entries = {}});
  ASSERT_TRUE(written);
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = DecodeVaultList(base::testing::WithMember(*written, c.Text()));
    ASSERT_FALSE(got) << c.name;
    // This message belongs to the first check in DecodeVaultList, so the refusal comes from
    // parsing and not from the checks of single members.
    EXPECT_EQ(got.error().Message(), "vaults.json is not a JSON object");
  }
  auto at_limit = DecodeVaultList(base::testing::WithMember(*written, base::testing::NestedJson(true, 255)));
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  // Shows that the list around the added member was still decoded.
  EXPECT_EQ(at_limit->Last, "v1");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::appstate
