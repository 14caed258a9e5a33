#include <gtest/gtest.h>

#include "core/kernel/adapter/settings/splice.h"
#include "core/kernel/adapter/settings/testing/fixture.h"
#include "core/kernel/adapter/settings/testing/splice_property.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

// Seeded random files: each write through the write frame is refused with the
// file unchanged, or leaves exactly the spliced text, which reads back as the
// old document with the one value set.
TEST(SplicePropertyTest, RandomWritesChangeExactlyTheirValueOrNothing) {
  std::mt19937 random(26);
  int made = 0;
  for (int round = 0; round < 300; ++round) {
    const testing::SpliceCase c = testing::RandomSpliceCase(random);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(testing::CheckSplice(c.text, c.path, c.value), "");
    if (round % 5 != 0) continue;
    testing::SettingsFolder folder;
    folder.Write(c.text);
    File doc = DefaultFile(folder.app());
    std::vector<std::string> path = c.path;
    if (path.front() == "app") path.front() = "org.example.app";  // application values have checks of their own
    auto written = folder.files().SaveVersioned(base::Context::Background(), folder.Path(), doc, {{path, c.value}},
                                                folder.app());
    auto spliced = ApplySetting(c.text, path, c.value);
    if (!written) {
      EXPECT_EQ(folder.Read(), c.text);
      continue;
    }
    ++made;
    ASSERT_TRUE(spliced);
    EXPECT_EQ(folder.Read(), *spliced);
  }
  EXPECT_GT(made, 10) << "the cases should mostly be writable";
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
