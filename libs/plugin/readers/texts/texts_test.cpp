#include "plugin/readers/texts/texts.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/readers/testing/rig.h"

namespace quorl::plugin::readers::texts {
namespace {

namespace filetext = sdk::filetext;

TEST(TextsTest, BlankIsOnlyWhiteSpace) {
  for (const char* text : {"", " ", "\t\n\r\f\v "}) EXPECT_TRUE(IsBlankText(text)) << text;
  for (const char* text : {"a", " \n.", "\xc2\xa0"}) EXPECT_FALSE(IsBlankText(text)) << text;
}

TEST(TextsTest, LastElementOfAPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.pdf", "a.pdf"}, {"books/b.epub", "b.epub"}, {"books/x/", "x"}, {"", ""}, {"/", ""}};
  for (const auto& [path, want] : cases) EXPECT_EQ(LastElement(path), want) << path;
}

// A file's text is its content, so the upkeep's follower shows in the puts.
class Plain final : public filetext::Made {
 public:
  explicit Plain(std::string text) : text_(std::move(text)) {}
  bool IsBlank() const override { return IsBlankText(text_); }
  base::Result<std::vector<shared::note::domain::TextSegment>> Segments(const base::Context&) const override {
    shared::note::domain::TextSegment segment;
    segment.Text = text_;
    return std::vector<shared::note::domain::TextSegment>{segment};
  }

 private:
  std::string text_;
};

struct MakePlain {
  base::Result<std::shared_ptr<const filetext::Made>> operator()(const base::Context&, std::string content) const {
    return std::shared_ptr<const filetext::Made>(std::make_shared<Plain>(std::move(content)));
  }
};

std::unique_ptr<filetext::Writer> PlainWriter(testing::TextsRig& rig) {
  return std::make_unique<filetext::Writer>(
      filetext::Reading{.Extension = ".txt",
                        .Key = "text",
                        .Kind = "plain-text",
                        .Reader = std::make_unique<testing::MakeBy<MakePlain>>(MakePlain()),
                        .Broken = base::NewError("broken")},
      rig.WriterPorts());
}

// Only a files-changed event that names a vault wakes the follower.
TEST(UpkeepTest, FilesChangedEventsWakeTheirVault) {
  testing::TextsRig rig;
  Upkeep upkeep(rig.Host(), PlainWriter(rig), rig.Reporter());
  rig.Put("a.txt", "alpha", "file.added", 1);
  for (const char* event : {"onFilesChanged:", "onFilesChanged", "onOther:V1", ""}) {
    ASSERT_TRUE(upkeep.HandleEvent(base::Context::Background(), event));
    ASSERT_TRUE(upkeep.Follower().WaitIdle(base::Context::Background()));
    EXPECT_TRUE(rig.Puts().empty()) << event;
  }
  ASSERT_TRUE(upkeep.HandleEvent(base::Context::Background(), "onFilesChanged:V1"));
  ASSERT_TRUE(upkeep.Follower().WaitIdle(base::Context::Background()));
  ASSERT_EQ(rig.Puts().size(), 1u) << ::testing::PrintToString(rig.Reports());
  EXPECT_EQ(rig.Puts()[0].path(), "a.txt");
  EXPECT_EQ(rig.Puts()[0].kind(), "plain-text");
  EXPECT_TRUE(rig.Reports().empty()) << ::testing::PrintToString(rig.Reports());
}

}  // namespace
}  // namespace quorl::plugin::readers::texts
