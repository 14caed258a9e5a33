/*
 * Runs the change feed pages against a real index built from a temporary folder. The fixture
 * indexes the notes and keeps the feed's head, and the tests then ask for pages by cursor, event
 * and limit, moving the trimmed number directly in the database where a case needs it. The tests
 * cover refused queries, page borders, resets and a vault that has no feed.
 */
#include "core/kernel/usecase/notequery/filechanges.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/testing/indexed_vault.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

namespace fc = domain::filechange;
using shared::note::domain::VaultID;

// Twelve notes taken into a real index: twelve additions in its feed.
class FileChangesTest : public ::testing::Test {
 protected:
  FileChangesTest() {
    std::vector<base::testing::TreeEntry> files;
    // Starting at 10 keeps every name at two digits, n10 to n21, so sorting by name and by number
    // agree.
    for (int i = 0; i < 12; ++i) files.push_back(base::testing::File("vault/n" + std::to_string(10 + i) + ".md", "x\n"));
    tree = base::testing::TempTree(files);
    auto indexed = adapter::index::testing::IndexVaultFolder(index.db(), vault, tree.Path("vault"));
    // A constructor cannot use the ASSERT macros, which return from the function, so failures are
    // recorded here and the tests check the head themselves.
    EXPECT_TRUE(indexed) << indexed.error().Message();
    auto got = feed->GetHead(ctx, vault);
    EXPECT_TRUE(got) << got.error().Message();
    if (got) head = *got;
  }

  // Moves the trimmed number without deleting any change, which is enough to make a cursor too
  // old. The statement has no condition and so reaches each feed in this index; gtest builds a new
  // fixture per test, so nothing carries over.
  void Trim(int64_t seq) { index.Exec("UPDATE change_feeds SET trimmed_seq = ?1", {seq}); }

  base::Context ctx = base::Context::Background();
  VaultID vault{"01HV0000000000000000000001"};
  base::testing::TempTree tree;
  // Declared before the feed and the list, because members are initialized in this order and each
  // of those is built from the one above it.
  adapter::index::testing::TempIndex index;
  std::shared_ptr<port::filechange::FileChangeFeed> feed =
      std::make_shared<adapter::index::changefeed::Feed>(index.db().FileChanges());
  ListFileChanges list{feed};
  fc::Head head;
};

TEST_F(FileChangesTest, RefusedQueries) {
  struct Case {
    fc::Query query;
    std::string message;
  };
  // The feed name can be made up, since these queries are refused before the head is read.
  const fc::Cursor at{"f", 0};
  const Case cases[] = {
      {{at, {fc::kFileAdded}, 1001}, "invalid file change query: a page of 1001 changes, at most 1000"},
      {{at, {fc::kFileAdded}, -1}, "invalid file change query: a page of -1 changes, at most 1000"},
      {{at, {}, 10}, "invalid file change query: no events"},
      {{at, {fc::kFileAdded, "file.renamed", "x"}, 10}, "invalid file change query: the feed keeps no event \"file.renamed\""},
      // The limit is checked first.
      {{at, {}, 2000}, "invalid file change query: a page of 2000 changes, at most 1000"},
  };
  for (const Case& c : cases) {
    auto got = list.Execute(ctx, vault, c.query);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().Message(), c.message);
    EXPECT_TRUE(base::Is(got.error(), ErrInvalidFileChangeQuery()));
  }
}

TEST_F(FileChangesTest, Pages) {
  ASSERT_EQ(head.Cursor.Seq, 12) << "one addition per note";
  ASSERT_FALSE(head.Cursor.FeedID.empty());
  const std::string id = head.Cursor.FeedID;
  const std::vector<std::string> all = {fc::kFileAdded, fc::kFileChanged, fc::kFileMoved, fc::kFileRemoved,
                                        fc::kNoteFrontmatterChanged};
  struct Case {
    std::string name;
    int64_t trimmed;
    fc::Query query;
    bool reset;
    std::vector<int64_t> seqs;  // of the changes answered
    fc::Cursor next;
    bool more;
  };
  const fc::Cursor end{id, 12};
  // The full page case asks for 4 after number 8: five are requested, 9 to 12 come back, and four
  // is not more than the limit, so the page ends at the head. With 9 trimmed, a cursor at 5 is
  // reset while one at 9 still gets 10, 11 and 12.
  const Case cases[] = {
      {"a first query is reset to the head", 0, {{"", 0}, all, 0}, true, {}, end, false},
      {"another feed is reset", 0, {{"other", 3}, all, 0}, true, {}, end, false},
      {"limit 0 reads everything", 0, {{id, 0}, all, 0}, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, end, false},
      {"a page that is not the last", 0, {{id, 2}, all, 3}, false, {3, 4, 5}, {id, 5}, true},
      {"an exactly full page has no more", 0, {{id, 8}, all, 4}, false, {9, 10, 11, 12}, end, false},
      {"only the asked events", 0, {{id, 0}, {fc::kFileRemoved}, 0}, false, {}, end, false},
      {"below the trimmed number is reset", 9, {{id, 5}, all, 0}, true, {}, end, false},
      {"at the trimmed number is not", 9, {{id, 9}, all, 0}, false, {10, 11, 12}, end, false},
      // A follower at 0 would miss the trimmed removals.
      {"at 0 after a trim is reset", 9, {{id, 0}, all, 0}, true, {}, end, false},
      {"at the head nothing is new", 9, {{id, 12}, all, 0}, false, {}, end, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, also back to 0, so that no case depends on the one before it.
    Trim(c.trimmed);
    auto got = list.Execute(ctx, vault, c.query);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->IsReset, c.reset);
    std::vector<int64_t> seqs;
    for (const fc::Change& change : got->Changes) {
      seqs.push_back(change.Seq);
      EXPECT_EQ(change.Event, fc::kFileAdded);
    }
    EXPECT_EQ(seqs, c.seqs);
    EXPECT_EQ(got->Next, c.next);
    EXPECT_EQ(got->HasMore, c.more);
  }
}

TEST_F(FileChangesTest, AVaultWithoutAFeedIsReset) {
  auto got = list.Execute(ctx, VaultID("01HV0000000000000000000009"), {{"f", 4}, {fc::kFileAdded}, 0});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->IsReset);
  EXPECT_TRUE(got->Changes.empty());
  // Reading the head of an unknown vault succeeds with an empty cursor, and that cursor is handed
  // on as the place to continue from.
  EXPECT_EQ(got->Next, fc::Cursor{});
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
