/*
 * Points the environment at a temporary tree to check where the package folder lands, then tries
 * the name check at its edges.
 */
#include "plugin/catalog/packagecache/package_cache.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugin::catalog::packagecache {
namespace {

TEST(PackageCacheTest, DefaultDirUnderTheUserCacheFolder) {
  // HOME and XDG_CACHE_HOME are put back after the test.
  base::testing::ScopedEnv env;
  base::testing::TempTree tree;
  const std::string home = tree.Path("home").string();
  env.Set("HOME", home);
  // Without XDG_CACHE_HOME the path falls back to .cache under HOME.
  env.Set("XDG_CACHE_HOME", std::nullopt);
  EXPECT_EQ(DefaultDir(), home + "/.cache/quorl/packages");

  const std::string xdg = tree.Path("xdg").string();
  // HOME is still set, so this also shows that XDG_CACHE_HOME wins over it.
  env.Set("XDG_CACHE_HOME", xdg);
  EXPECT_EQ(DefaultDir(), xdg + "/quorl/packages");

  env.Set("XDG_CACHE_HOME", std::nullopt);
  env.Set("HOME", std::nullopt);
  auto none = DefaultDir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "find the user cache folder: neither $XDG_CACHE_HOME nor $HOME is set");
}

TEST(PackageCacheTest, PackageNames) {
  EXPECT_TRUE(IsPackageName(std::string(64, 'a')));
  EXPECT_TRUE(IsPackageName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  // One digit short, one too many, upper case, and the right length ending in the letter just past
  // 'f'.
  EXPECT_FALSE(IsPackageName(std::string(63, 'a')));
  EXPECT_FALSE(IsPackageName(std::string(65, 'a')));
  EXPECT_FALSE(IsPackageName(std::string(64, 'A')));
  EXPECT_FALSE(IsPackageName(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace quorl::plugin::catalog::packagecache
