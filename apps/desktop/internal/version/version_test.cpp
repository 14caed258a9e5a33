#include "desktop/internal/version/version.h"

#include <gtest/gtest.h>

namespace quorl::desktop::internal::version {
namespace {

TEST(VersionTest, FormatsWhatTheBuildGives) {
  const struct {
    BuildInfo info;
    const char* text;
  } cases[] = {
      {{"2026.11.8", "2385", "06ee174"}, "2026.11.8 (build 2385, commit 06ee174)"},
      {{"2026.11.8", "", ""}, "2026.11.8"},
      {{"2026.11.8", "", "06ee174"}, "2026.11.8 (commit 06ee174)"},
      {{"", "", "06ee174"}, "development build (commit 06ee174)"},
      {{"", "", ""}, "development build"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersion(c.info), c.text);
}

TEST(VersionTest, LineIsTheNameABlankAndThisBuildsText) {
  EXPECT_EQ(GetVersionLine("quorl"), "quorl " + FormatVersion(ThisBuild()));
  EXPECT_EQ(GetVersionLine("quorl-flashcards").rfind("quorl-flashcards ", 0), 0u);
}

}  // namespace
}  // namespace quorl::desktop::internal::version
