/*
 * Walks the frontmatter of a small indexed vault page by page. Each test builds its own reader
 * over the fixture's index with the limits it needs, so page borders can be tried with a page size
 * of 2 and refusals with the host's limits. Checked are the order of refusals, the path that leads
 * to the next page, the cursor, and narrowing by path and key.
 */
#include "core/kernel/usecase/notequery/frontmatter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/adapter/index/frontmatterpages/frontmatterpages.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace fm = domain::frontmatter;
using shared::note::domain::VaultID;

// Five notes with a frontmatter each, in a real index.
class FrontmatterTest : public ::testing::Test {
 protected:
  FrontmatterTest() {
    std::vector<base::testing::TreeEntry> files;
    for (int i = 1; i <= 5; ++i) {
      // Two keys per note, so that a query for one of them can be seen to leave the other out.
      files.push_back(base::testing::File("vault/n" + std::to_string(i) + ".md",
                                          "---\nrank: " + std::to_string(i) + "\ntag: x\n---\nbody\n"));
    }
    tree = base::testing::TempTree(files);
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault, tree.Path("vault"));
    EXPECT_TRUE(indexed) << indexed.error().Message();
  }

  // The pages and the feed come from the same index, so a page's cursor belongs to the notes it
  // holds.
  ReadFrontmatter Reader(FrontmatterLimits limits) const {
    return ReadFrontmatter(std::make_shared<adapter::index::frontmatterpages::FrontmatterPages>(index.db().NoteQueryReads()),
                           std::make_shared<adapter::index::changefeed::Feed>(index.db().FileChanges()), limits);
  }

  static std::vector<std::string> Paths(const fm::Page& page) {
    std::vector<std::string> out;
    for (const fm::Note& n : page.Notes) out.push_back(n.Path);
    return out;
  }

  base::Context ctx = base::Context::Background();
  VaultID vault{"01HV0000000000000000000001"};
  base::testing::TempTree tree;
  // Mutable because Reader is const and still needs db() from it.
  mutable adapter::index::testing::TempIndex index;
};

TEST_F(FrontmatterTest, RefusedBeforeTheIndexIsAsked) {
  struct Case {
    fm::Query query;
    std::string message;
  };
  // The 1001 paths are copies of one name: repeats count toward the limit, as the list's size is
  // compared and not its distinct entries.
  const Case cases[] = {
      {{.Paths = std::vector<std::string>(1001, "n1.md")}, "invalid frontmatter query: 1001 paths, at most 1000"},
      {{.Keys = std::vector<std::string>(65, "k")}, "invalid frontmatter query: 65 keys, at most 64"},
      {{.Limit = 1001}, "invalid frontmatter query: a page of 1001 notes, at most 1000"},
      {{.Limit = -1}, "invalid frontmatter query: a page of -1 notes, at most 1000"},
      // Paths are checked first.
      {{.Paths = std::vector<std::string>(1001, "n1.md"), .Keys = std::vector<std::string>(65, "k"), .Limit = -1},
       "invalid frontmatter query: 1001 paths, at most 1000"},
  };
  for (const Case& c : cases) {
    auto got = Reader(kHostFrontmatterLimits).Execute(ctx, vault, c.query);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidFrontmatterQuery()));
  }
}

TEST_F(FrontmatterTest, PagesEndWithAnEmptyAfter) {
  // Nothing is written during the walk, so each page must carry this same cursor.
  auto head = adapter::index::changefeed::Feed(index.db().FileChanges()).GetHead(ctx, vault);
  ASSERT_TRUE(head) << head.error().Message();
  // A page size of 2: limit 0 asks for a full page.
  const ReadFrontmatter reader = Reader({.PageSize = 2, .MaxPaths = 10, .MaxKeys = 2});
  std::vector<std::vector<std::string>> pages;
  // Empty for the first page, which therefore starts at the first path.
  std::string after;
  do {
    auto got = reader.Execute(ctx, vault, {.After = after, .Limit = 0});
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Cursor, head->Cursor);
    pages.push_back(Paths(*got));
    after = got->After;
    // Stops a walk whose After never becomes empty; three pages are expected, and a fifth fails
    // the test.
    ASSERT_LT(pages.size(), 5u);
  } while (!after.empty());
  // Five notes at two a page give 2, 2 and 1. The third page is shorter than the limit, so its
  // After is empty and the loop ends.
  EXPECT_EQ(pages, (std::vector<std::vector<std::string>>{{"n1.md", "n2.md"}, {"n3.md", "n4.md"}, {"n5.md"}}));

  // Exactly full with nothing beyond still names the last path: the reader
  // learns there is no more from the next, empty page.
  auto last = reader.Execute(ctx, vault, {.After = "n3.md", .Limit = 2});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->After, "n5.md");
  auto empty = reader.Execute(ctx, vault, {.After = "n5.md", .Limit = 2});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Notes.empty());
  EXPECT_EQ(empty->After, "");

  // The path without a note is left out of the answer and causes no error.
  auto keyed = reader.Execute(ctx, vault, {.Paths = {"n4.md", "nope.md"}, .Keys = {"rank"}, .Limit = 1});
  ASSERT_TRUE(keyed) << keyed.error().Message();
  ASSERT_EQ(keyed->Notes.size(), 1u);
  EXPECT_EQ(keyed->Notes[0].Path, "n4.md");
  EXPECT_EQ(keyed->Notes[0].Values.size(), 1u) << "only the asked key";
  // One note at a limit of 1 makes a full page, so After is set although no other asked path has a
  // note.
  EXPECT_EQ(keyed->After, "n4.md");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
