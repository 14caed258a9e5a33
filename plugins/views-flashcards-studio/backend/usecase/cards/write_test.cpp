// The card model listing, the card model write and the typed link write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/fake_clock.h"
#include "shared/note/edit/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/cards/cards.h"

namespace quorl::plugins::views_flashcards_studio::usecase::cards {
namespace {

namespace edit = shared::note::edit;
using ports::testing::CountingEntropy;
using ports::testing::MemoryVault;

// Wires a Config to an in-memory vault. The config holds pointers into vault_ and entropy_, so
// both are declared before it and outlive it. GoogleTest builds a new fixture for each test, so
// files, locks and write records do not carry over.
class CardWrites : public ::testing::Test {
 protected:
  CardWrites() {
    config_.Readers = &vault_.readers();
    config_.Writers = &vault_.writers();
    config_.Notes = &vault_.types();
    config_.CardModels = &vault_.card_models();
    config_.Links = &vault_.links();
    config_.Index = vault_.Updater();
    config_.Now = std::make_shared<base::testing::FakeClock>();
    config_.Entropy = &entropy_;
  }

  base::Context ctx_ = base::Context::Background();
  Vault vault_id_{shared::note::domain::VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  CountingEntropy entropy_;
  Config config_;
};

// Zero and negative limits list everything, and a limit above the number of files does too. Total
// stays 5 even when only 2 are listed.
TEST_F(CardWrites, ListTakesTheLimitAndCountsEvery) {
  for (char c = 'a'; c <= 'e'; ++c) {
    vault_.Put(std::string("m/") + c + ".md", "---\ntype: card-model\nfields: [F" + std::string(1, c) + "]\n---\n");
  }
  // The explicit length of 27 covers 25 bytes of frontmatter, the 0xff byte, which cannot occur in
  // UTF-8, and the literal's closing NUL.
  vault_.Put("m/c.md", std::string("---\ntype: card-model\n---\n\xff", 27));  // not text: no fields
  struct Case {
    int64_t limit;
    size_t listed;
  };
  for (const Case& c : {Case{0, 5}, Case{-1, 5}, Case{2, 2}, Case{9, 5}}) {
    // Reads add up over the loop, so each case compares with the count before it. m/e.md sorts
    // last, which makes it the file a limit of 2 must leave unread.
    const int before = vault_.Reads("m/e.md");
    auto list = List(config_).Execute(ctx_, c.limit, vault_id_);
    ASSERT_TRUE(list) << list.error().Message();
    EXPECT_EQ(list->Total, 5) << c.limit;
    ASSERT_EQ(list->CardModels.size(), c.listed) << c.limit;
    // Only the card models listed are read.
    EXPECT_EQ(vault_.Reads("m/e.md") - before, c.listed == 5 ? 1 : 0) << c.limit;
  }
  auto all = List(config_).Execute(ctx_, 0, vault_id_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->CardModels[0].Fields, std::vector<std::string>{"Fa"});
  // The unreadable card model keeps its place in the list and merely has no fields.
  EXPECT_TRUE(all->CardModels[2].Fields.empty());
  EXPECT_EQ(all->CardModels[2].Path, "m/c.md");
}

// The body is replaced in both cases, while the frontmatter changes only for a new order. Even
// then 'Front' keeps its quotes, though the list moves from one line to one item per line.
TEST_F(CardWrites, CardModelRewritesFieldsOnlyWhenTheyDiffer) {
  const std::string head = "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: card-model\nfields: ['Front', Back]\n---\n";
  struct Case {
    std::vector<std::string> fields;
    std::string want_head;
  };
  const Case cases[] = {
      // Same names in the same order: the list's own spelling stays.
      {{"Front", "Back"}, head},
      {{"Back", "Front"},
       "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\ntype: card-model\nfields:\n  - Back\n  - 'Front'\n---\n"},
  };
  for (const Case& c : cases) {
    // Putting the file back undoes the previous case's write, and the stat must follow it to be a
    // current baseline.
    vault_.Put("m.md", head + "old\n");
    const FileStat read = vault_.Stat("m.md");
    auto done = Write(config_).CardModel(ctx_, vault_id_, "m.md", "## T\n", c.fields, read);
    ASSERT_FALSE(done.Err) << done.Err.Message();
    EXPECT_EQ(vault_.Bytes("m.md"), c.want_head + "## T\n");
    // The returned stat matches the file as written, so a caller can use it as the baseline of its
    // next write.
    EXPECT_EQ(done.Value.Hash, vault_.Stat("m.md").Hash);
  }
}

TEST_F(CardWrites, CardModelRefusesBeforeTheLock) {
  vault_.Put("m.md", "---\ntype: card-model\n---\n");
  const FileStat read = vault_.Stat("m.md");
  // One byte over the limit is the smallest body that is too large. The second body opens with
  // CRLF frontmatter, so the check has to recognise more than plain newlines.
  auto big = Write(config_).CardModel(ctx_, vault_id_, "m.md", std::string(kCardModelLimit + 1, 'x'), {"F"}, read);
  EXPECT_TRUE(base::Is(big.Err, edit::ErrTooLarge())) << big.Err.Message();
  auto fm = Write(config_).CardModel(ctx_, vault_id_, "m.md", "---\r\nx: 1\r\n---\r\n", {"F"}, read);
  EXPECT_TRUE(base::Is(fm.Err, edit::ErrBodyHasFrontmatter())) << fm.Err.Message();
  // Zero locks shows that both refusals come from looking at the arguments, before the vault is
  // touched.
  EXPECT_EQ(vault_.Locks(), 0);
  EXPECT_TRUE(vault_.Writes().empty());
}

TEST_F(CardWrites, CardModelAgainstAStaleBaselineWritesNothing) {
  vault_.Put("m.md", "---\ntype: card-model\n---\nold\n");
  const FileStat read = vault_.Stat("m.md");
  // The second Put makes the stat in read stale, as if another program had saved the file in
  // between.
  vault_.Put("m.md", "---\ntype: card-model\n---\nchanged\n");
  auto done = Write(config_).CardModel(ctx_, vault_id_, "m.md", "new\n", {"F"}, read);
  EXPECT_TRUE(base::Is(done.Err, edit::ErrChanged())) << done.Err.Message();
  EXPECT_EQ(vault_.Bytes("m.md"), "---\ntype: card-model\n---\nchanged\n");
  // The failed write must still give the lock back.
  EXPECT_FALSE(vault_.Locked());
}

// The frontmatter is only searched for the link's words, so its exact layout is not fixed here;
// the body must come through unchanged. One write leads to one index call.
TEST_F(CardWrites, PointAtWritesOneTypedLink) {
  vault_.Put("d.md", "---\nid: 01HYYYYYYYYYYYYYYYYYYYYYYY\ntype: deck\n---\nbody\n");
  const LinkEntry link{"preset", {"name", "Daily"}, shared::note::domain::LinkRole("ref")};
  auto done = Write(config_).PointAt(ctx_, vault_id_, "d.md", link, vault_.Stat("d.md"));
  ASSERT_FALSE(done.Err) << done.Err.Message();
  const std::string bytes = vault_.Bytes("d.md");
  EXPECT_NE(bytes.find("Daily"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("preset"), std::string::npos) << bytes;
  EXPECT_TRUE(bytes.ends_with("---\nbody\n")) << bytes;
  ASSERT_EQ(vault_.IndexCalls().size(), 1u);

  // The same link with an unknown role is refused, and the message must quote that role.
  const LinkEntry bad{"preset", {"name", "Daily"}, shared::note::domain::LinkRole("sibling")};
  auto refused = Write(config_).PointAt(ctx_, vault_id_, "d.md", bad, {});
  ASSERT_TRUE(refused.Err);
  EXPECT_NE(refused.Err.Message().find("\"sibling\" is not a role a link can have"), std::string::npos)
      << refused.Err.Message();
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::cards
