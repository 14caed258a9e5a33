#include "core/kernel/usecase/note/linking.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/kernel/container/testing/note/real_vault.h"

namespace quorl::core::kernel::usecase::note {
namespace {

using base::testing::File;
using port::notequery::LinkingNote;

class LinkingTest : public ::testing::Test {
 protected:
  void Reset(const std::vector<base::testing::TreeEntry>& files) {
    vault = std::make_unique<container::testing::note::RealVault>(files);
  }
  base::Result<port::notequery::LinkingNotes> List(const std::string& path, size_t limit = 50) {
    ListLinkingNotes list({.links = vault->queries().get(), .readers = vault->readers().get()});
    return list.Execute(ctx, vault->vault(), path, limit);
  }

  base::Context ctx = base::Context::Background();
  std::unique_ptr<container::testing::note::RealVault> vault;
};

// Each linking note comes with the lines of its body that link there (each
// once, trimmed, code left out, the first few only) and whether its
// frontmatter does; the note's own links and links elsewhere are not told.
TEST_F(LinkingTest, EachLinkingNoteComesWithItsLines) {
  const std::string long_line = "  See [[Hub]] " + std::string(600, 'x') + "\n";
  Reset({
      File("Hub.md", "# Hub\n\nBack to [[Hub]].\n"),
      File("a.md", "# A\n\n  See [[Hub#Part|the hub]] today.  \nAnd [[Other]].\n\n`[[Hub]]` in code.\n"),
      File("b.md", "---\nlinks:\n  - to: Hub\n    role: ref\n---\nNo prose link.\n"),
      File("c.md", "---\nlinks:\n  - to: \"[[Hub]]\"\n    role: jump\n---\nAlso [[Hub]] here.\n"),
      File("d.md", "[[Hub]] one\n[[Hub]] one\n[[Hub]] two\n[[Hub]] three\n[[Hub]] four\n"),
      File("e.md", long_line),
      File("Other.md", "# Other\n"),
  });
  auto listed = List("Hub.md");
  ASSERT_TRUE(listed) << listed.error().Message();
  const std::vector<LinkingNote> want = {
      {"a.md", {"See [[Hub#Part|the hub]] today."}, false},
      {"b.md", {}, true},
      {"c.md", {"Also [[Hub]] here."}, true},
      {"d.md", {"[[Hub]] one", "[[Hub]] two", "[[Hub]] three"}, false},
      {"e.md", {long_line.substr(2, kMaxLinkingLineBytes)}, false},
  };
  auto got = listed->notes;
  std::ranges::sort(got, {}, &LinkingNote::path);
  EXPECT_EQ(got, want);
  EXPECT_EQ(listed->total, 5);
}

// Only the first notes are read; the total still counts every one. A note
// gone since the index saw it is listed without lines.
TEST_F(LinkingTest, TheLimitCutsTheReadsNotTheTotal) {
  std::vector<base::testing::TreeEntry> files = {File("Hub.md", "# Hub\n")};
  for (int i = 0; i < 8; ++i) files.push_back(File("n" + std::to_string(i) + ".md", "To [[Hub]].\n"));
  Reset(files);
  auto listed = List("Hub.md", 3);
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(listed->notes.size(), 3u);
  EXPECT_EQ(listed->total, 8);

  std::filesystem::remove(vault->Path(listed->notes[0].path));
  auto after = List("Hub.md", 3);
  ASSERT_TRUE(after) << after.error().Message();
  ASSERT_EQ(after->notes.size(), 3u);
  EXPECT_EQ(after->notes[0], (LinkingNote{listed->notes[0].path, {}, false}));
  EXPECT_EQ(after->notes[1].lines, (std::vector<std::string>{"To [[Hub]]."}));

  auto none = List("n0.md");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->notes.empty());
  EXPECT_EQ(none->total, 0);
}

// A line cut to its most bytes is cut before a character, never inside one.
TEST_F(LinkingTest, ALongLineIsCutBeforeACharacter) {
  std::string line = "[[Hub]] " + std::string(kMaxLinkingLineBytes - 9, 'x') + "\xC3\xA9" + "tail";
  Reset({File("Hub.md", "# Hub\n"), File("a.md", line + "\n")});
  auto listed = List("Hub.md");
  ASSERT_TRUE(listed) << listed.error().Message();
  ASSERT_EQ(listed->notes.size(), 1u);
  ASSERT_EQ(listed->notes[0].lines.size(), 1u);
  EXPECT_EQ(listed->notes[0].lines[0], line.substr(0, kMaxLinkingLineBytes - 1));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::note
