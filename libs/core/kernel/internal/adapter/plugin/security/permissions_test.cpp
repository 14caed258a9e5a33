/*
 * Checks the permission names, then the confinement of paths against real files and links in a
 * temporary tree. The table covers one path at a time, with its exact result or error text,
 * including opens that create files. The last test runs a second thread that keeps swapping a
 * folder with a link while paths through it are opened, which a check separate from the open would
 * not withstand.
 */
#include "core/kernel/internal/adapter/plugin/security/permissions.h"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::core::kernel::internal::adapter::plugin::security {
namespace {

using base::testing::File;
using base::testing::Folder;
using base::testing::Symlink;
using base::testing::TempTree;

TEST(PermissionsTest, GrantedNames) {
  Permissions p;
  EXPECT_FALSE(p.Has("vault:read"));
  // Granted under one name, the permission must be found under both "network" and "link:open".
  p.Set({"network", "vault:read"});
  EXPECT_TRUE(p.Check("link:open").has_value());
  EXPECT_TRUE(p.Check("network").has_value());
  auto refused = p.Check("Vault:read");  // compared exactly
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ErrPermissionDenied());

  Permissions none;
  auto path = none.ValidatePath("", "", O_RDONLY);  // the permission comes before the path
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), ErrPermissionDenied());
}

TEST(VaultPathTest, Table) {
  // The links cover each direction with a target that exists and one that does not. The broken
  // ones matter for creating opens: following "broken-out" with O_CREAT would make a file outside
  // the vault.
  TempTree tree({
      File("vault/notes/a.md", "a"),
      Folder("outside"),
      File("outside/secret.md", "s"),
      Symlink("vault/out.md", "../outside/secret.md"),
      Symlink("vault/outdir", "../outside"),
      Symlink("vault/broken-out", "../outside/missing.md"),
      Symlink("vault/broken-in", "notes/missing.md"),
      Symlink("vault/in.md", "notes/a.md"),
      Symlink("linked-vault", "vault"),
  });
  const std::string vault = tree.Path("vault").string();
  const std::string traversal = "path traversal outside active vault is prohibited";
  // Without O_EXCL, so that a creating open may follow a link and make its target.
  const int create = O_WRONLY | O_CREAT;
  struct Case {
    std::string root;
    std::string path;
    int flags;
    std::string want;  // the answer's path, or the error's text
    bool ok;
  };
  // The rows run in order on one tree, and those that create leave their files behind. Expected
  // paths keep the name that was asked for: "in.md" answers as vault/in.md, although the open file
  // is notes/a.md. The same holds for the root reached through "linked-vault".
  const Case cases[] = {
      {vault, "notes/a.md", O_RDONLY, vault + "/notes/a.md", true},
      {vault, "in.md", O_RDONLY, vault + "/in.md", true},  // a link that stays inside
      {vault, vault, O_RDONLY | O_DIRECTORY, vault, true},  // the root itself
      {vault, ".", O_PATH, vault, true},
      {vault, "notes/new.md", create, vault + "/notes/new.md", true},  // made inside
      {vault, "broken-in", create, vault + "/broken-in", true},        // made at the link's target inside
      {vault, "new/deeper/x.md", create, "open new/deeper/x.md: No such file or directory", false},
      {vault, "..", O_PATH, traversal, false},
      {vault, "notes/../../x", O_PATH, traversal, false},
      {vault, tree.Path("outside/secret.md").string(), O_RDONLY, traversal, false},
      {vault, "out.md", O_RDONLY, traversal, false},
      {vault, "outdir/secret.md", O_RDONLY, traversal, false},
      {vault, "outdir/new.md", create, traversal, false},
      {vault, "broken-out", create, traversal, false},
      {"", "", O_RDONLY, "path cannot be empty", false},
      {" ", "a.md", O_RDONLY, "vault root cannot be empty", false},
      {tree.Path("linked-vault").string(), "notes/a.md", O_RDONLY, tree.Path("linked-vault").string() + "/notes/a.md",
       true},
  };
  for (const auto& c : cases) {
    // The mode counts just for the rows that create a file.
    auto got = ValidateVaultPath(c.root, c.path, c.flags, 0600);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
      EXPECT_EQ(got->path, c.want) << c.path;
      EXPECT_TRUE(got->file.IsOpen()) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path << " gave " << got->path;
      EXPECT_EQ(got.error().Message(), c.want) << c.path;
    }
  }
  // An error alone would not prove the confinement, since a file could have been made before the
  // refusal; these two are what the creating rows through outward links would have left.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("outside/missing.md")));
  EXPECT_FALSE(std::filesystem::exists(tree.Path("outside/new.md")));
  auto read = ValidateVaultPath(vault, "in.md", O_RDONLY);
  ASSERT_TRUE(read.has_value());
  // Shows that the link was followed to notes/a.md, as the answer's path alone does not tell.
  EXPECT_EQ(*read->file.ReadAll(), "a");
}

// A folder of the vault flips between a real folder and a link to a folder
// outside while paths through it are opened: every open either reads the
// file inside or is refused, never the one outside.
TEST(VaultPathTest, AFolderFlippedToALinkNeverLeadsOutside) {
  TempTree tree({
      File("vault/dir/f.md", "inside"),
      File("outside/f.md", "outside"),
      Symlink("vault/dir.link", "../outside"),
  });
  const std::string vault = tree.Path("vault").string();
  const std::string dir = tree.Path("vault/dir").string();
  const std::string link = tree.Path("vault/dir.link").string();
  std::atomic<bool> stop{false};
  // Runs until told to stop. If the exchange fails, the thread ends with a failure recorded; the
  // loop below then stops at its bound.
  std::thread flipper([&] {
    while (!stop.load()) {
      // Swaps the folder and the link in one step, so "dir" always exists.
      if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0) {
        ADD_FAILURE() << "exchange: " << std::strerror(errno);
        return;
      }
    }
  });
  int inside = 0;
  int refused = 0;
  int outside = 0;
  // Until both sides of the flip were met often, within a bound.
  for (int i = 0; i < 2'000'000 && (inside < 200 || refused < 200); ++i) {
    auto got = ValidateVaultPath(vault, "dir/f.md", O_RDONLY);
    // A refusal may be either a traversal or a missing file; another error fails the test.
    if (!got) {
      EXPECT_TRUE(base::Is(got.error(), ErrPathTraversal()) || base::Is(got.error(), base::ErrNotExist()))
          << got.error().Message();
      ++refused;
      continue;
    }
    // Reads through the handle that is already open, so a swap after the open cannot change which
    // file is read.
    auto text = got->file.ReadAll();
    ASSERT_TRUE(text.has_value());
    if (*text == "inside") {
      ++inside;
    } else {
      ++outside;
    }
  }
  // Must come before the join, which would otherwise wait for a thread that never ends.
  stop = true;
  flipper.join();
  EXPECT_EQ(outside, 0);
  // Without enough hits on both sides, a count of zero outside would prove little, as the race
  // might hardly have taken place.
  EXPECT_GE(inside, 200);
  EXPECT_GE(refused, 200);
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::security
