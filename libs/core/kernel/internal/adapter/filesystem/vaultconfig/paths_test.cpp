/*
 * Checks the path rules in two ways: tables of paths with the exact result or error text, and a
 * comparison of the two resolving functions over the same paths. The lexical tests need no disk.
 * The others share a fixture that builds a small vault with links inside it, into its service
 * folder and out to a second tree. The comparison test moves the vault's root while it runs and
 * has to put it back.
 */
#include "core/kernel/internal/adapter/filesystem/vaultconfig/paths.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_tree.h"
#include "core/kernel/domain/vault/errors.h"

namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig {
namespace {

namespace vault = domain::vault;
using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

TEST(CleanPathTest, Table) {
  struct Case {
    std::string path;
    std::string want;  // the cleaned path, or the error text
    bool ok;
  };
  // The accepted rows are near misses of the refused ones: "COM10" and "console.md" beside "COM1"
  // and "CON", "..notes" beside "../x". "a/../b.md" is accepted because the ".." is used up inside
  // the path, while "a/.." cleans to the vault folder itself and is refused.
  const Case cases[] = {
      {"notes\\sub\\a.md", "notes/sub/a.md", true},
      {"a//b/./c.md/", "a/b/c.md", true},
      {"..notes/a.md", "..notes/a.md", true},
      {"a/../b.md", "b.md", true},
      {"COM0", "COM0", true},
      {"COM10", "COM10", true},
      {"console.md", "console.md", true},
      {"conx", "conx", true},
      {"auxiliary.md", "auxiliary.md", true},
      {"", "the path is outside the vault: it is empty", false},
      {"a/..", "a/..: the path is outside the vault", false},
      {".", ".: the path is outside the vault", false},
      {"a/../../b", "a/../../b: the path is outside the vault", false},
      {"../x", "../x: the path is outside the vault", false},
      {"..\\x", "..\\x: the path is outside the vault", false},
      {"/a.md", "/a.md: the path is outside the vault", false},
      {"\\a.md", "\\a.md: the path is outside the vault", false},
      {"C:\\x.md", "C:\\x.md: the path is outside the vault", false},
      {"C:x.md", "C:x.md: the path is outside the vault", false},
      {"a.md:stream", "a.md:stream: the path is outside the vault", false},
      {std::string("a\0b.md", 6), std::string("a\0b.md", 6) + ": the path is outside the vault", false},
      {"con.txt", "con.txt: the path is outside the vault", false},
      {"CON", "CON: the path is outside the vault", false},
      {"Con .md", "Con .md: the path is outside the vault", false},
      {"prn.", "prn.: the path is outside the vault", false},
      {"aux.tar.gz", "aux.tar.gz: the path is outside the vault", false},
      {"COM1", "COM1: the path is outside the vault", false},
      {"lpt9.md", "lpt9.md: the path is outside the vault", false},
      {"CONIN$", "CONIN$: the path is outside the vault", false},
      {"conout$.md", "conout$.md: the path is outside the vault", false},
      {"x/nul/y.md", "x/nul/y.md: the path is outside the vault", false},
      {"notes\\lpt3\\x.md", "notes\\lpt3\\x.md: the path is outside the vault", false},
      {"COM\u00b2.md", "COM\u00b2.md: the path is outside the vault", false},
  };
  for (const Case& c : cases) {
    auto got = CleanPath(c.path);
    if (c.ok) {
      // ASSERT rather than EXPECT, as the next line reads the value; a failure here ends the test,
      // and later rows don't run.
      ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path << " gave " << *got;
      EXPECT_EQ(got.error().Message(), c.want);
      // Callers tell errors apart by the wrapped error, which matching text alone wouldn't prove.
      EXPECT_TRUE(base::Is(got.error(), vault::ErrOutside())) << c.path;
    }
  }
}

TEST(IsPortableNameTest, LeavesOutWhatThePathRulesRefuse) {
  // These names only look like refused ones: "..x" isn't a parent step and "COM0" isn't a device
  // name.
  for (const char* name : {"a.md", "..x", "COM0", "x y"}) EXPECT_TRUE(IsPortableName(name)) << name;
  for (const char* name : {"a:b", "a\\b", "nul", "Aux.md", "lpt1"}) EXPECT_FALSE(IsPortableName(name)) << name;
}

class ResolveTest : public ::testing::Test {
 protected:
  // The initializers run in the order the members are declared, so outside_ already exists when
  // the body links to it.
  ResolveTest()
      : outside_({File("secret.md", "s")}),
        tree_({
            File("notes/a.md", "a"),
            File(".quorl/config.json", "{}"),
            Symlink("inside", "notes"),
            Symlink("app", ".quorl"),
        }) {
    // Makes "out/secret.md" leave the vault without any ".." in its text, which cleaning alone
    // can't notice.
    std::filesystem::create_directory_symlink(outside_.Path(), tree_.Path("out"));
    // ResolveVaultPath wants a root with its links resolved, and the temporary folder may itself
    // lie behind one. The expected real paths are built from this string too.
    root_ = std::filesystem::canonical(tree_.Path()).string();
  }

  TempTree outside_;
  TempTree tree_;
  std::string root_;
};

TEST_F(ResolveTest, Table) {
  struct Case {
    std::string path;
    std::string want;  // the real path below the root, or the error text
    bool ok;
  };
  // Missing files are accepted: "inside/missing/x.md" follows the link to "notes" and keeps the
  // rest. ".quorlx" shares just its first letters with the service folder, so it belongs to the
  // vault. "app" shows that a link into the service folder is refused under the caller's spelling.
  const Case cases[] = {
      {"notes/a.md", "notes/a.md", true},
      {"notes\\new\\deep.md", "notes/new/deep.md", true},
      {"inside/a.md", "notes/a.md", true},
      {"inside/missing/x.md", "notes/missing/x.md", true},
      {".quorlx/a.md", ".quorlx/a.md", true},
      {".quorl", ".quorl belongs to the application, not to the vault", false},
      {".Quorl/x", ".Quorl/x belongs to the application, not to the vault", false},
      {".QUORL/config.json", ".QUORL/config.json belongs to the application, not to the vault", false},
      {"app/config.json", "app/config.json belongs to the application, not to the vault", false},
      {"out/secret.md", "out/secret.md: the path is outside the vault", false},
      {"out/new/x.md", "out/new/x.md: the path is outside the vault", false},
      {"out", "out: the path is outside the vault", false},
  };
  for (const Case& c : cases) {
    auto got = ResolveVaultPath(root_, c.path, ".quorl");
    if (c.ok) {
      ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
      EXPECT_EQ(got->real, root_ + "/" + c.want) << c.path;
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error().Message(), c.want);
    }
  }
  auto outside = ResolveVaultPath(root_, "out/secret.md", ".quorl");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(base::Is(outside.error(), vault::ErrOutside()));
}

// The answer, or the error's text.
std::string Answer(const base::Result<ResolvedPath>& got) {
  // One string holds all the fields or the error, so a single comparison covers success, values
  // and message.
  return got ? got->joined + " | " + got->real + " | " + got->cleaned : "error: " + got.error().Message();
}

TEST_F(ResolveTest, BelowAResolvedRootAnswersAsTheFullCheck) {
  // Mixes existing, missing, linked and refused paths; "notes/a.md/below" asks for something under
  // a plain file.
  const char* paths[] = {"notes/a.md",   "notes\\new\\deep.md", "inside/a.md",       "inside/missing/x.md",
                         ".quorlx/a.md", ".quorl",                ".Quorl/x",          "app/config.json",
                         "out/secret.md", "out/new/x.md",         "out",               "../x.md",
                         "notes",        "notes/a.md/below"};
  const auto each = [&](const std::string& root, const std::string& when) {
    for (const char* path : paths) {
      // No result is written down here: ResolveVaultPath is the measure, whatever it answers for
      // the root given.
      EXPECT_EQ(Answer(ResolveBelowResolvedRoot(root, path, ".quorl")), Answer(ResolveVaultPath(root, path, ".quorl")))
          << when << ": " << path;
    }
  };
  each(root_, "the resolved root");
  // Roots that are no longer what the caller resolved: reached through a
  // link, one of its folders turned into a link, gone.
  each(root_ + "/inside", "a root below a link");
  const std::string moved = root_ + ".moved";
  std::filesystem::rename(root_, moved);
  // The same root string now names a link to the moved folder, so it is no longer a resolved path.
  std::filesystem::create_directory_symlink(moved, root_);
  each(root_, "a root that became a link");
  // Removes the link itself; the folder it points to stays at moved.
  std::filesystem::remove(root_);
  each(root_, "a root that is gone");
  // Brings the tree back to its own path before the fixture is torn down.
  std::filesystem::rename(moved, root_);
}

TEST_F(ResolveTest, DeepestExistingKeepsTheMissingRestAsWritten) {
  auto got = GetDeepestExisting(tree_.Path("inside/no/such/File.md").string());
  ASSERT_TRUE(got) << got.error().Message();
  // The link is resolved and the missing part is joined on unchanged, capital "F" included. The
  // expected value starts with root_, so links above the vault must be resolved as well.
  EXPECT_EQ(*got, root_ + "/notes/no/such/File.md");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::filesystem::vaultconfig
