/*
 * Checks which renames follow each other for both settings and both title sources, and the default
 * when no setting is supplied.
 */
#include "core/kernel/domain/naming/rename_effects.h"

#include <gtest/gtest.h>

namespace quorl::core::kernel::domain::naming {
namespace {

TEST(RenameEffectsTest, Table) {
  struct Case {
    bool setting;
    std::string_view source;
    bool file;
    bool title;
  };
  // A filename title renames the file even with the setting off and never touches a stored title;
  // a frontmatter title follows the setting in both directions.
  const Case cases[] = {
      {false, kSourceFilename, true, false},
      {false, kSourceFrontmatter, false, false},
      {true, kSourceFilename, true, false},
      {true, kSourceFrontmatter, true, true},
  };
  for (const Case& c : cases) {
    const RenameEffects got = SyncTitleAndFilename{c.setting}.GetRenameEffects(c.source);
    EXPECT_EQ(got.RenamesFile, c.file) << c.setting << " " << c.source;
    EXPECT_EQ(got.RenamesTitle, c.title) << c.setting << " " << c.source;
  }
}

// Calling an empty std::function throws std::bad_function_call, so GetSetting has to test it
// first.
TEST(RenameEffectsTest, AnAbsentSettingIsOn) {
  EXPECT_TRUE(SyncSetting{}.GetSetting().Value);
  EXPECT_FALSE(SyncSetting{[] { return SyncTitleAndFilename{false}; }}.GetSetting().Value);
}

}  // namespace
}  // namespace quorl::core::kernel::domain::naming
