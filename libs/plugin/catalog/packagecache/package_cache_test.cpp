#include "plugin/catalog/packagecache/package_cache.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::plugin::catalog::packagecache {
namespace {

// Points HOME and XDG_CACHE_HOME for one test and puts them back after it.
class CacheEnv {
 public:
  CacheEnv() {
    for (const char* name : {"HOME", "XDG_CACHE_HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
  }
  ~CacheEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(PackageCacheTest, DefaultDirUnderTheUserCacheFolder) {
  CacheEnv env;
  base::testing::TempTree tree;
  const std::string home = tree.Path("home").string();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(DefaultDir(), home + "/.cache/quorl/packages");

  const std::string xdg = tree.Path("xdg").string();
  ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
  EXPECT_EQ(DefaultDir(), xdg + "/quorl/packages");

  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  auto none = DefaultDir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "find the user cache folder: neither $XDG_CACHE_HOME nor $HOME is set");
}

TEST(PackageCacheTest, PackageNames) {
  EXPECT_TRUE(IsPackageName(std::string(64, 'a')));
  EXPECT_TRUE(IsPackageName("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsPackageName(std::string(63, 'a')));
  EXPECT_FALSE(IsPackageName(std::string(65, 'a')));
  EXPECT_FALSE(IsPackageName(std::string(64, 'A')));
  EXPECT_FALSE(IsPackageName(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace quorl::plugin::catalog::packagecache
