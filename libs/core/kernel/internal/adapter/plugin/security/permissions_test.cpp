#include "core/kernel/internal/adapter/plugin/security/permissions.h"

#include <filesystem>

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
  p.Set({"network", "vault:read"});
  EXPECT_TRUE(p.Check("link:open").has_value());
  EXPECT_TRUE(p.Check("network").has_value());
  auto refused = p.Check("Vault:read");  // compared exactly
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ErrPermissionDenied());

  Permissions none;
  auto path = none.ValidatePath("", "");  // the permission comes before the path
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), ErrPermissionDenied());
}

TEST(VaultPathTest, Table) {
  TempTree tree({
      File("vault/notes/a.md", "a"),
      Folder("outside"),
      File("outside/secret.md", "s"),
      Symlink("vault/out.md", "../outside/secret.md"),
      Symlink("vault/outdir", "../outside"),
      Symlink("vault/broken-out", "../outside/missing.md"),
      Symlink("vault/broken-in", "notes/missing.md"),
      Symlink("linked-vault", "vault"),
  });
  const std::string vault = tree.Path("vault").string();
  const std::string traversal = "path traversal outside active vault is prohibited";
  struct Case {
    std::string root;
    std::string path;
    std::string want;  // the answer, or the error's text
    bool ok;
  };
  const Case cases[] = {
      {vault, "notes/a.md", vault + "/notes/a.md", true},
      {vault, vault, vault, true},  // the root itself
      {vault, ".", vault, true},
      {vault, "notes/new.md", vault + "/notes/new.md", true},       // missing target
      {vault, "new/deeper/x.md", vault + "/new/deeper/x.md", true},  // missing folders
      {vault, "broken-in", vault + "/broken-in", true},
      {vault, "..", traversal, false},
      {vault, "notes/../../x", traversal, false},
      {vault, tree.Path("outside/secret.md").string(), traversal, false},
      {vault, "out.md", traversal, false},
      {vault, "outdir/secret.md", traversal, false},
      {vault, "outdir/new.md", traversal, false},
      {vault, "broken-out", traversal, false},
      {"", "", "path cannot be empty", false},
      {" ", "a.md", "vault root cannot be empty", false},
      {tree.Path("linked-vault").string(), "notes/a.md", tree.Path("linked-vault").string() + "/notes/a.md", true},
  };
  for (const auto& c : cases) {
    auto got = ValidateVaultPath(c.root, c.path);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << c.path << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want) << c.path;
    } else {
      ASSERT_FALSE(got.has_value()) << c.path << " gave " << *got;
      EXPECT_EQ(got.error().Message(), c.want) << c.path;
    }
  }
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::security
