/*
 * Tests the listing and the heads against a real index holding two vaults. Every test starts from
 * the notes SetUp saves through Repository, which publishes on the feed that invalidates the
 * shared cache. The listing tests cover order, paging, limits and key selection; the heads tests
 * cover number conversion and when the cache may answer. Rows that Repository would not write, and
 * changes it should not announce, are made with plain SQL.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/kernel/adapter/index/note/queries.h"
#include "core/kernel/adapter/index/note/query_reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/note/testing/notes.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using domain::frontmatter::Query;
using shared::note::domain::Frontmatter;
using shared::note::yaml::Value;
using testing::MakeNote;

using index::testing::kV1;
using index::testing::kV2;
// Never saved to, so the index has no row for it.
const VaultID kMissing("V9");

Value Number(const char* literal) { return *Value::Number(literal); }

class FrontmatterReadsTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    cache_ = std::make_shared<Cache>();
    // Watching starts before the first Save, so every save in a test, this setup's included,
    // clears what the cache held.
    invalidating_ = db_->feed()->WatchAll([this] { cache_->Invalidate(); });
    // The value of big is 2^64, one more than an unsigned 64-bit integer holds, and huge is beyond
    // the range of a double: both can be listed exactly only as literals.
    Save({
        MakeNote({.path = "a.md",
                  .frontmatter = {{"n", Number("7")},
                                  {"f", Number("1.5")},
                                  {"big", Number("18446744073709551616")},
                                  {"huge", Number("1e400")},
                                  {"list", Value::List({Number("2"), Value::Map({{"deep", Number("3")}})})},
                                  {"s", Value::String("x")}},
                  .type = "paper"}),
        MakeNote({.path = "b.md", .frontmatter = {{"s", Value::String("y")}}}),
        MakeNote({.path = "c.md"}),  // no frontmatter
        MakeNote({.path = "d/e.md", .frontmatter = {{"n", Number("1")}}}),
    });
    // A note in a second vault shows up in a listing that fails to keep to its own vault.
    Save({MakeNote({.path = "other.md", .frontmatter = {{"s", Value::String("z")}}})}, kV2);
  }

  void Save(const std::vector<NoteChunks>& notes, const VaultID& vault = kV1) {
    // The ASSERT below leaves only this helper; the test that called it runs on, marked as failed.
    auto done = Repository(db_->write(), nullptr, db_->feed()).Save(ctx_, vault, notes);
    ASSERT_TRUE(done) << done.error().Message();
  }

  std::vector<domain::frontmatter::Note> List(const Query& query, const VaultID& vault = kV1) {
    auto got = QueryReads(db_->read(), cache_).ListFrontmatter(ctx_, vault, query);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. After a failure the
    // test goes on with an empty list.
    EXPECT_TRUE(got) << got.error().Message();
    return got.value_or(std::vector<domain::frontmatter::Note>());
  }

  static std::vector<std::string> Paths(const std::vector<domain::frontmatter::Note>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.Path);
    return out;
  }

  std::shared_ptr<Cache> cache_;
  base::Listening invalidating_;
};

TEST_F(FrontmatterReadsTest, PagesEveryNoteInPathOrderWithNumbersAsStored) {
  auto all = List({.Limit = 10});
  EXPECT_EQ(Paths(all), (std::vector<std::string>{"a.md", "b.md", "c.md", "d/e.md"}));
  EXPECT_EQ(all[0].SourceID, Count("SELECT id FROM sources WHERE path = 'a.md'"));
  const Frontmatter& a = all[0].Values;
  for (const auto& [key, literal] : std::vector<std::pair<std::string, std::string>>{
           {"n", "7"}, {"f", "1.5"}, {"big", "18446744073709551616"}, {"huge", "1e400"}}) {
    // The literal and the JSON form must both equal the text saved, so a number that went through
    // a double would show here.
    EXPECT_EQ(a.at(key).literal(), literal) << key;
    EXPECT_EQ(a.at(key).JsonNumber(), std::optional<std::string>(literal)) << key;
  }
  EXPECT_EQ(a.at("list").items()[1].Find("deep")->literal(), "3");
  EXPECT_EQ(a.at("s"), Value::String("x"));
  EXPECT_TRUE(all[2].Values.empty());  // no frontmatter: an empty map

  // After leaves out a.md itself and the limit cuts off d/e.md; the next page then starts after
  // c.md.
  EXPECT_EQ(Paths(List({.After = "a.md", .Limit = 2})), (std::vector<std::string>{"b.md", "c.md"}));
  EXPECT_EQ(Paths(List({.After = "c.md", .Limit = 2})), (std::vector<std::string>{"d/e.md"}));
  EXPECT_TRUE(List({.Limit = 0}).empty());
  EXPECT_TRUE(List({.Limit = -1}).empty());
  EXPECT_TRUE(List({.Limit = 10}, kMissing).empty());
  EXPECT_EQ(Paths(List({.Limit = 10}, kV2)), (std::vector<std::string>{"other.md"}));
}

TEST_F(FrontmatterReadsTest, ListsAtPathsOnceEachInOrderAndOnlyTheAskedKeys) {
  // Out of order, with d/e.md twice and one path that has no note.
  const std::vector<std::string> paths = {"d/e.md", "none.md", "a.md", "d/e.md", "c.md"};
  EXPECT_EQ(Paths(List({.Paths = paths, .Limit = 10})), (std::vector<std::string>{"a.md", "c.md", "d/e.md"}));
  // The path without a note does not count against the limit.
  EXPECT_EQ(Paths(List({.Paths = {"0.md", "a.md", "b.md"}, .Limit = 1})), (std::vector<std::string>{"a.md"}));
  // a.md is skipped as not after itself, which leaves the single place to c.md.
  EXPECT_EQ(Paths(List({.Paths = paths, .After = "a.md", .Limit = 1})), (std::vector<std::string>{"c.md"}));
  EXPECT_TRUE(List({.Paths = paths, .Limit = 0}).empty());
  EXPECT_TRUE(List({.Paths = paths, .Limit = 5}, kMissing).empty());

  // Only a.md has n, and none has "absent", yet all three notes are listed.
  auto keyed = List({.Paths = {"a.md", "b.md", "c.md"}, .Keys = {"n", "absent"}, .Limit = 10});
  ASSERT_EQ(keyed.size(), 3u);
  EXPECT_EQ(keyed[0].Values.size(), 1u);
  EXPECT_EQ(keyed[0].Values.at("n").literal(), "7");
  EXPECT_TRUE(keyed[1].Values.empty());  // b.md lacks n: absent, not null
  EXPECT_TRUE(keyed[2].Values.empty());
}

TEST_F(FrontmatterReadsTest, AStoredFrontmatterThatIsNoObjectFailsTheListing) {
  // Valid JSON but an array, written by SQL because a Frontmatter is encoded as an object.
  Exec("UPDATE notes SET frontmatter = '[1]' WHERE source_id = (SELECT id FROM sources WHERE path = 'b.md')");
  // One query for each way of listing: the page over the vault, which fails although a.md before
  // it reads well, and the lookup at paths.
  for (const Query& query : {Query{.Limit = 10}, Query{.Paths = {"b.md"}, .Limit = 10}}) {
    auto got = QueryReads(db_->read(), cache_).ListFrontmatter(ctx_, kV1, query);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), "b.md: read the stored frontmatter: not a JSON object");
  }
  auto heads = Queries(db_->read(), cache_).GetHeads(ctx_, kV1, {"b.md"});
  ASSERT_FALSE(heads);
  EXPECT_EQ(heads.error().Message(), "b.md: read the stored frontmatter: not a JSON object");
}

TEST_F(FrontmatterReadsTest, HeadsConvertNumbersAndLeaveOutPathsWithoutNotes) {
  // Four paths give two heads: a.md counts once and none.md is left out.
  auto got = Queries(db_->read(), cache_).GetHeads(ctx_, kV1, {"a.md", "c.md", "none.md", "a.md"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  const Head& a = got->at("a.md");
  EXPECT_EQ(a.Type, NoteType("paper"));
  ASSERT_TRUE(a.Values.has_value());
  // Here 7 is a plain integer with no literal, unlike in the listing, and big becomes a float as
  // it does not fit a 64-bit integer.
  EXPECT_EQ(a.Values->at("n"), Value::Int(7));
  EXPECT_TRUE(a.Values->at("n").literal().empty());
  EXPECT_EQ(a.Values->at("f"), Value::Float(1.5));
  EXPECT_TRUE(a.Values->at("big").is_float());
  EXPECT_EQ(a.Values->at("list").items()[0], Value::Int(2));
  EXPECT_EQ(*a.Values->at("list").items()[1].Find("deep"), Value::Int(3));
  // A head tells a note without frontmatter by an absent value, where the listing gives an empty
  // map.
  EXPECT_FALSE(got->at("c.md").Values.has_value());

  EXPECT_TRUE(Queries(db_->read(), cache_).GetHeads(ctx_, kV1, {})->empty());
  EXPECT_TRUE(Queries(db_->read(), cache_).GetHeads(ctx_, kMissing, {"a.md"})->empty());
}

TEST_F(FrontmatterReadsTest, HeadsAreReadOnceUntilAChangeIsPublished) {
  // The start of the statement GetHeads reads with; counting it in the trace shows whether the
  // cache answered.
  const std::string statement = "SELECT s.path, n.type, n.frontmatter";
  Queries queries(db_->read(), cache_);
  // Drops what SetUp traced, so that the counts below start at zero.
  ClearTrace();
  ASSERT_TRUE(queries.GetHeads(ctx_, kV1, {"a.md", "none.md"}));
  EXPECT_EQ(Traced(statement), 1);
  auto again = queries.GetHeads(ctx_, kV1, {"a.md", "none.md"});
  ASSERT_TRUE(again);
  EXPECT_EQ(Traced(statement), 1);  // both answered by the cache, the noteless path too
  EXPECT_EQ(again->size(), 1u);

  // Puts a note at a path the cache holds as noteless, so a stale entry would hide it.
  Save({MakeNote({.path = "none.md", .frontmatter = {{"n", Number("3")}}, .type = "task"})});
  auto after = queries.GetHeads(ctx_, kV1, {"a.md", "none.md"});
  ASSERT_TRUE(after);
  // One more statement, not two: both paths are read again together.
  EXPECT_EQ(Traced(statement), 2);
  EXPECT_EQ(after->at("none.md").Type, NoteType("task"));
  EXPECT_EQ(after->at("none.md").Values->at("n"), Value::Int(3));
}

// Makes a change fall between reading a head and storing it, then checks that the old head does
// not stay in the cache.
TEST_F(FrontmatterReadsTest, HeadsReadBeforeAChangeAreNotCachedAfterIt) {
  Queries queries(db_->read(), cache_);
  // With the row already cached, the store that sets off the hook below is the one for the head of
  // a.md, after it was read.
  ASSERT_TRUE(queries.GetHeads(ctx_, kV1, {"c.md"}));  // the vault's row is cached now
  bool changed = false;
  SetStoreHookForTesting(cache_.get(), [&] {
    // Makes the change only once, however often the hook runs.
    if (changed) return;
    changed = true;
    Exec("UPDATE notes SET type = 'late' WHERE source_id = (SELECT id FROM sources WHERE path = 'a.md')");
    // The SQL above bypasses Repository, so the cache is invalidated by hand.
    cache_->Invalidate();
  });
  auto first = queries.GetHeads(ctx_, kV1, {"a.md"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("a.md").Type, NoteType("paper"));  // what was read
  SetStoreHookForTesting(cache_.get(), nullptr);
  // Had "paper" been stored despite the newer generation, this call would return it from the
  // cache.
  auto second = queries.GetHeads(ctx_, kV1, {"a.md"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("a.md").Type, NoteType("late"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
