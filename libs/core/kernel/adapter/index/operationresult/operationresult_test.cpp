/*
 * Checks the stored results against a real temporary index: what a lookup returns and marks, how
 * inputs are batched, which rows a save evicts, and that a failure changes nothing. Most tests put
 * rows in with chosen used times, call the repository with a fixed time, and then read the table
 * directly. SQL triggers that refuse one chosen key make a transaction fail partway, which shows
 * whether its earlier writes are undone.
 */
#include "core/kernel/adapter/index/operationresult/operationresult.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/format.h"
#include "core/kernel/port/plugincalls/testing/recorded_log.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::operationresult {
namespace {

using port::search::OperationOutputs;

const base::Context kCtx = base::Context::Background();

base::Time At(int64_t ns) { return base::Time::FromUnixNanos(ns); }

// Pads to four digits, so 7 gives "h0007" and the hashes sort as text in the order of their
// numbers.
std::string Hash(int i) { return base::Sprintf("h%04d", i); }

class OperationResultTest : public ::testing::Test {
 protected:
  // Writes a row past the repository, so a test can pick its used time and no eviction runs. The
  // values go by column position and must follow the table's column order.
  void Store(const std::string& op, const std::string& recipe, const std::string& input, const std::string& output,
             int64_t used_at) {
    index_.Exec("INSERT INTO operation_results VALUES (?, ?, ?, ?, ?)",
                {op, recipe, input, platform::sqlite::Blob{output}, used_at});
  }
  int64_t UsedAt(const std::string& op, const std::string& recipe, const std::string& input) {
    return index_.Int("SELECT used_at FROM operation_results WHERE operation = ? AND recipe_hash = ? AND input_hash = ?",
                      {op, recipe, input});
  }
  // The keys left, in key order, as "operation/recipe/input".
  std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    auto rows = index_.write().QueryContext(
        kCtx, "SELECT operation || '/' || recipe_hash || '/' || input_hash FROM operation_results ORDER BY 1");
    EXPECT_TRUE(rows);
    while (rows && rows->Next()) {
      std::string key;
      EXPECT_TRUE(rows->Scan(key));
      keys.push_back(key);
    }
    return keys;
  }

  testing::TempIndex index_;
};

// The four rows differ from each other in operation, recipe or input, so a lookup that ignored one
// part of the key would return or mark a row too many. The input "missing" must be absent from the
// answer rather than present with an empty output.
TEST_F(OperationResultTest, FindAnswersAndMarksOnlyStoredRowsOfThatOperationAndRecipe) {
  Store("llm.rerank", "r1", "a", "out-a", 1);
  Store("llm.rerank", "r1", "b", "", 1);  // an empty output is an output
  Store("llm.rerank", "r2", "a", "other recipe", 1);
  Store("other", "r1", "a", "other operation", 1);
  Repository repo(index_.write(), 100);
  auto got = repo.FindResults(kCtx, "llm.rerank", "r1", {"a", "b", "missing"}, At(50));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (OperationOutputs{{"a", "out-a"}, {"b", ""}}));
  EXPECT_EQ(UsedAt("llm.rerank", "r1", "a"), 50);
  EXPECT_EQ(UsedAt("llm.rerank", "r1", "b"), 50);
  EXPECT_EQ(UsedAt("llm.rerank", "r2", "a"), 1);
  EXPECT_EQ(UsedAt("other", "r1", "a"), 1);
}

TEST_F(OperationResultTest, NoInputsAnswerEmpty) {
  Repository repo(index_.write(), 100);
  auto got = repo.FindResults(kCtx, "op", "r", {}, At(1));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

// Counts the batches from the index's own statement log. The stored outputs sit on both sides of
// each batch edge (499 and 500, 999 and 1000) and at the last input, so an input skipped or cut
// off at an edge would show as a missing output. That makes 172 multiples of seven plus 5 edge
// inputs, 177 rows in all.
TEST(OperationResultBatchTest, ManyInputsGoInBatchesOf500) {
  auto log = std::make_shared<port::plugincalls::testing::RecordedLog>();
  testing::TempIndex index({.clock = std::make_shared<base::RealClock>(), .log = log});
  std::vector<std::string> inputs;
  OperationOutputs stored;
  for (int i = 0; i < 1200; ++i) {
    inputs.push_back(Hash(i));
    // The batch edges and every seventh input have a stored output.
    if (i % 7 == 0 || i == 499 || i == 500 || i == 999 || i == 1000 || i == 1199) stored[Hash(i)] = "o" + Hash(i);
  }
  // The limit is far above the 177 rows, so the save evicts none of them.
  Repository repo(index.write(), 100000);
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", stored, At(1)));
  auto got = repo.FindResults(kCtx, "op", "r", inputs, At(2));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, stored);
  // Rows were saved at 1 and looked up at 2, so this counts the rows marked across all three
  // batches.
  EXPECT_EQ(index.Int("SELECT count(*) FROM operation_results WHERE used_at = 2"), static_cast<int64_t>(stored.size()));

  std::vector<std::string> find_args, touch_args;
  for (const domain::logs::Entry& e : log->Entries()) {
    const auto sql = nlohmann::json::parse(e.Properties.at("sql")).get<std::string>();
    if (sql.starts_with("SELECT r.input_hash")) find_args.push_back(e.Properties.at("args"));
    if (sql.starts_with("UPDATE operation_results SET used_at")) touch_args.push_back(e.Properties.at("args"));
  }
  for (const auto* traced : {&find_args, &touch_args}) {
    std::vector<size_t> sizes;
    for (const std::string& args : *traced) {
      const auto list = nlohmann::json::parse(args);
      // The arguments are logged as a JSON list whose third item is the hash array, itself JSON
      // text, hence the second parse.
      sizes.push_back(nlohmann::json::parse(list.at(2).get<std::string>()).size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 200}));
  }
}

// The second save hits the same key, so there must still be one row, with the newer output and
// time.
TEST_F(OperationResultTest, SaveReplacesOutputAndUsedTime) {
  Repository repo(index_.write(), 100);
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", {{"a", "first"}}, At(10)));
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", {{"a", "second"}}, At(20)));
  EXPECT_EQ(index_.Text("SELECT output FROM operation_results"), "second");
  EXPECT_EQ(UsedAt("op", "r", "a"), 20);
  EXPECT_EQ(Keys(), std::vector<std::string>{"op/r/a"});
}

// Each case fills the table by hand and triggers eviction with an empty save. In the first, five
// rows against a limit of 3 lose the two with the lowest used times, b at 1 and d at 2. In the
// second all times are equal, so the two smallest keys go, n/z/z and then o/q/z.
TEST_F(OperationResultTest, SaveEvictsLeastRecentlyUsedBeyondTheLimit) {
  struct Case {
    std::string name;
    int64_t limit;
    std::vector<std::pair<std::string, int64_t>> rows;  // key "op/recipe/input" and used_at
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"oldest two go", 3, {{"o/r/a", 5}, {"o/r/b", 1}, {"o/r/c", 4}, {"o/r/d", 2}, {"o/r/e", 3}},
       {"o/r/a", "o/r/c", "o/r/e"}},
      {"ties by operation, recipe, input", 3,
       {{"o/r/b", 1}, {"o/r/a", 1}, {"n/z/z", 1}, {"o/q/z", 1}, {"p/a/a", 1}},
       {"o/r/a", "o/r/b", "p/a/a"}},
      {"at the limit nothing goes", 5, {{"o/r/a", 1}, {"o/r/b", 2}, {"o/r/c", 3}, {"o/r/d", 4}, {"o/r/e", 5}},
       {"o/r/a", "o/r/b", "o/r/c", "o/r/d", "o/r/e"}},
      {"limit zero keeps nothing", 0, {{"o/r/a", 1}}, {}},
  };
  for (const Case& c : cases) {
    index_.Exec("DELETE FROM operation_results");
    for (const auto& [key, used_at] : c.rows) {
      // Splits at the first and last slash: in "o/r/a" these are at 1 and 3, giving "o", "r" and
      // "a". A key needs exactly two slashes.
      const size_t a = key.find('/'), b = key.rfind('/');
      Store(key.substr(0, a), key.substr(a + 1, b - a - 1), key.substr(b + 1), "x", used_at);
    }
    Repository repo(index_.write(), c.limit);
    // A save of nothing still evicts.
    ASSERT_TRUE(repo.SaveResults(kCtx, "o", "r", {}, At(100))) << c.name;
    EXPECT_EQ(Keys(), c.want) << c.name;
  }
}

// The lookup at 20 lifts a above b and c, which stay at 10. Saving d makes four rows against a
// limit of 3, so one must go, and without the mark it would have been a.
TEST_F(OperationResultTest, RowReadBeforeASaveSurvivesAheadOfUnreadRows) {
  Repository repo(index_.write(), 3);
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, At(10)));
  ASSERT_TRUE(repo.FindResults(kCtx, "op", "r", {"a"}, At(20)));
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", {{"d", "4"}}, At(30)));
  // b and c were used at 10 and tie; b is the smaller key.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"op/r/a", "op/r/c", "op/r/d"}));
}

// The limit is 1, so a save that went through would have evicted the old row. RAISE(ABORT) undoes
// only the refused insert by itself; that no other new row is left shows that the whole
// transaction was rolled back.
TEST_F(OperationResultTest, AFailedSaveStoresAndEvictsNothing) {
  Store("op", "r", "old", "x", 1);
  index_.Exec("CREATE TRIGGER refuse BEFORE INSERT ON operation_results WHEN NEW.input_hash = 'bad' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Repository repo(index_.write(), 1);
  auto saved = repo.SaveResults(kCtx, "op", "r", {{"a", "1"}, {"bad", "2"}, {"c", "3"}}, At(10));
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("store the results of op: ")) << saved.error().Message();
  EXPECT_EQ(Keys(), std::vector<std::string>{"op/r/old"});
}

// 600 inputs make batches of 500 and 100, and h0550 falls in the second. Every row must still be
// at 1, including the 500 that the first batch had already marked.
TEST_F(OperationResultTest, AFailedLookupMarksNothing) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 600; ++i) {
    inputs.push_back(Hash(i));
    Store("op", "r", Hash(i), "x", 1);
  }
  // The second batch's marks fail, after the first batch's were made.
  index_.Exec("CREATE TRIGGER refuse BEFORE UPDATE ON operation_results WHEN OLD.input_hash = 'h0550' "
              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Repository repo(index_.write(), 1000);
  auto got = repo.FindResults(kCtx, "op", "r", inputs, At(10));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("read the stored results of op: ")) << got.error().Message();
  EXPECT_EQ(index_.Int("SELECT count(*) FROM operation_results WHERE used_at <> 1"), 0);
}

// Clearing an empty table is a success that answers 0, not an error.
TEST_F(OperationResultTest, ClearAnswersTheRowsDeleted) {
  Repository repo(index_.write(), 100);
  auto none = repo.ClearResults(kCtx);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, 0);
  ASSERT_TRUE(repo.SaveResults(kCtx, "op", "r", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, At(10)));
  auto three = repo.ClearResults(kCtx);
  ASSERT_TRUE(three) << three.error().Message();
  EXPECT_EQ(*three, 3);
  EXPECT_TRUE(Keys().empty());
}

// Uses a default-made DB, on which the statement fails, to see the message a caller gets.
TEST(OperationResultFailureTest, ClearFailureIsWrapped) {
  Repository repo(platform::sqlite::DB(), 1);
  auto got = repo.ClearResults(kCtx);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("clear the stored results: ")) << got.error().Message();
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::operationresult
