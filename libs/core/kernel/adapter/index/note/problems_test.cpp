#include "core/kernel/adapter/index/note/problems.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/note/repository.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::adapter::index::note {
namespace {

using index::testing::kV1;

class ProblemsTest : public index::testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    testing::SaveFixtureVault(*db_, kV1, "queries_vault");
  }

  Problems problems() { return Problems(db_->read()); }

  static std::vector<std::string> Show(const std::vector<VaultProblem>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) {
      EXPECT_TRUE(p.Kind.empty() && p.Target == shared::note::domain::Address{} && p.Candidates.empty());
      out.push_back(p.Path + ": " + p.Detail);
    }
    return out;
  }

  static std::string Show(const ResolvedLink& l) {
    std::string s = l.From + ": " + l.Target.String() + " (" + l.Role.str() + ")";
    if (!l.To.empty()) s += " -> " + l.To + " @" + l.ToVault.str();
    if (l.IsAmbiguous) s += " ambiguous";
    return s;
  }
};

TEST_F(ProblemsTest, ParseProblemsInTheOrderStored) {
  auto got = problems().GetParseProblems(ctx_, kV1);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Show(*got), (std::vector<std::string>{"odd.md: links: entry is not a mapping",
                                                  "odd.md: id x is not a ULID", "odd.md: type is not text"}));
}

TEST_F(ProblemsTest, NotesWhoseFrontmatterCouldNotBeRead) {
  auto got = problems().GetUnreadable(ctx_, kV1);
  ASSERT_TRUE(got) << got.error().Message();
  // The reader's own message, as the parser gave it.
  EXPECT_EQ(Show(*got), (std::vector<std::string>{"broken.md: yaml: line 2: did not find expected ',' or ']' (while parsing a flow sequence at line 1)"}));
}

TEST_F(ProblemsTest, DanglingLinksAreNamesNoNoteAnswersTo) {
  auto got = problems().GetDanglingLinks(ctx_, kV1);
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::string> shown;
  for (const auto& l : *got) shown.push_back(Show(l));
  // The unknown identifier and the web address never dangle; only notes
  // answer to names, so the image named Photo does not. (The parser keeps
  // one of the two [[Missing]] in c/y.md.)
  EXPECT_EQ(shown, (std::vector<std::string>{"c/y.md: name://Missing (ref)",
                                             "notes/diary.md: name://Missing (ref)",
                                             "notes/diary.md: name://Photo (ref)"}));
}

TEST_F(ProblemsTest, AmbiguousLinksAreGuessesAmongNotesOfOneName) {
  auto got = problems().GetAmbiguousLinks(ctx_, kV1);
  ASSERT_TRUE(got) << got.error().Message();
  // [[Topic]] in a/x.md is settled by its folder, [[b/Topic]] by its path
  // and [[Case]], [[case]] by the root note whose path is the name.
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(Show(got->at(0)), "c/y.md: name://Topic (ref) -> a/Topic.md @V1 ambiguous");
  EXPECT_EQ(got->at(0).Candidates, (std::vector<std::string>{"a/Topic.md", "b/Topic.md"}));
}

TEST_F(ProblemsTest, AVaultTheIndexDoesNotHoldHasNone) {
  const VaultID unknown("V9");
  EXPECT_TRUE(problems().GetParseProblems(ctx_, unknown)->empty());
  EXPECT_TRUE(problems().GetUnreadable(ctx_, unknown)->empty());
  EXPECT_TRUE(problems().GetDanglingLinks(ctx_, unknown)->empty());
  EXPECT_TRUE(problems().GetAmbiguousLinks(ctx_, unknown)->empty());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::index::note
