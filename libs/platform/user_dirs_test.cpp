/*
 * Checks how the user and system data folders are chosen from the environment. One table of $HOME
 * and XDG values runs against the configuration, data and cache functions alike, as they share a
 * rule. A second table tests the list parser on plain strings, and two last checks go through the
 * real variable.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"

namespace quorl::platform {
namespace {

using Env = base::testing::ScopedEnv;

TEST(UserDirsTest, XdgWhenAbsoluteElseUnderHome) {
  struct Case {
    const char* name;
    std::optional<std::string> home, xdg;
    std::string want;  // "" for an error
  };
  const struct Kind {
    const char* variable;
    std::function<base::Result<std::string>()> dir;
    std::string under_home;
  } kinds[] = {{"XDG_CONFIG_HOME", UserConfigDir, "/.config"},
               {"XDG_DATA_HOME", UserDataDir, "/.local/share"},
               {"XDG_CACHE_HOME", UserCacheDir, "/.cache"}};
  for (const Kind& kind : kinds) {
    // Built anew for each kind, because the fallback ends in that kind's folder: "/home/u" gives
    // "/home/u/.config" for the first.
    const Case cases[] = {
        {"xdg absolute", "/home/u", "/x/y", "/x/y"},
        {"xdg relative is ignored", "/home/u", "rel/dir", std::string("/home/u") + kind.under_home},
        {"xdg empty is ignored", "/home/u", "", std::string("/home/u") + kind.under_home},
        {"no xdg", "/home/u", std::nullopt, std::string("/home/u") + kind.under_home},
        {"xdg without home", std::nullopt, "/x", "/x"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"empty home", "", std::nullopt, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.variable) + ": " + c.name);
      Env env;
      // Both variables are set in every case, so the environment the test was started in cannot
      // decide the result.
      env.Set("HOME", c.home);
      env.Set(kind.variable, c.xdg);
      auto got = kind.dir();
      if (c.want.empty()) {
        ASSERT_FALSE(got);
        // The message names the kind's own variable, so a function reading another one fails here.
        EXPECT_EQ(got.error().Message(), std::string("neither $") + kind.variable + " nor $HOME is set");
      } else {
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, c.want);
      }
    }
  }
}

TEST(UserDirsTest, SystemDataDirsAreTheAbsoluteEntriesElseTheUsualTwo) {
  const std::vector<std::string> usual = {"/usr/local/share", "/usr/share"};
  // "rel:/a::b:/c" splits into "rel", "/a", "", "b" and "/c", of which two start with a slash. ":"
  // holds two empty entries, which leaves none and so gives the usual two.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", usual},
      {"/a:/b/", {"/a", "/b/"}},
      {"rel:/a::b:/c", {"/a", "/c"}},
      {"rel:other", usual},
      {":", usual},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(XdgDataDirs(value), want) << value;
  Env env;
  // Unset is a null from getenv, a case the table above cannot reach.
  env.Set("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(SystemDataDirs(), usual);
  env.Set("XDG_DATA_DIRS", "/x:/y");
  EXPECT_EQ(SystemDataDirs(), (std::vector<std::string>{"/x", "/y"}));
}

}  // namespace
}  // namespace quorl::platform
