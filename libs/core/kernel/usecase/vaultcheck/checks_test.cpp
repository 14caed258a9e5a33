/*
 * Tests the checks in two ways: against a fixture vault saved into a real index, and against a
 * stub whose frontmatter query fails. The first group pins the exact sentences, the sort order,
 * the default set and the refusal of unknown names. The stub shows how an error travels out of
 * Run. Expected counts and orders depend on the contents of the fixture vault, so a change there
 * has to be matched here.
 */
#include "core/kernel/usecase/vaultcheck/checks.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "core/kernel/adapter/index/note/problems.h"
#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/testing/temp_index.h"

namespace quorl::core::kernel::usecase::vaultcheck {
namespace {

using shared::note::domain::VaultID;

// The checks pass only the vault's ID to the queries, so the path need not exist.
const Vault kFixture{.ID = VaultID("V1"), .Name = "fixture", .Path = "/nowhere"};

// The fixture vault "queries_vault" in the real index: odd.md has three
// parse problems, broken.md unreadable frontmatter, c/y.md an ambiguous
// [[Topic]] and a dangling [[Missing]], notes/diary.md two dangling links.
class ChecksTest : public adapter::index::testing::IndexTest {
 protected:
  // The fixture is saved through db_, which is inherited, so the base SetUp runs first. It is
  // stored under kFixture's ID, the same one the tests then query by.
  void SetUp() override {
    IndexTest::SetUp();
    adapter::index::note::testing::SaveFixtureVault(*db_, kFixture.ID, "queries_vault");
  }

  Checks Standard() { return NewChecks(std::make_shared<adapter::index::note::Problems>(db_->read())); }

  // Flattens each problem to "path kind: detail", so a mismatch prints as readable text. Target
  // and Candidates are left out and need their own assertions.
  static std::vector<std::string> Show(const std::vector<VaultProblem>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.Path + " " + p.Kind.str() + ": " + p.Detail);
    return out;
  }
};

// The three odd.md lines share path and kind, so their order here is the query's own, kept by the
// stable sort. The same holds for the two diary.md lines, Missing before Photo.
TEST_F(ChecksTest, AllFourInPathThenKindOrderWithTheirSentences) {
  auto got = Standard().Run(ctx_, kFixture, {Check("parse"), Check("frontmatter"), Check("ambiguous"), Check("dangling")});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Show(*got),
            (std::vector<std::string>{
                "broken.md frontmatter: the frontmatter is not YAML, so nothing may be written here: yaml: line 2: "
                "did not find expected ',' or ']' (while parsing a flow sequence at line 1)",
                "c/y.md ambiguous: Topic answers for 2 notes, so this link reaches a/Topic.md and would reach "
                "another if either moved: a/Topic.md, b/Topic.md",
                "c/y.md dangling: nothing in this vault answers to Missing; writing the note it names is what mends it",
                "notes/diary.md dangling: nothing in this vault answers to Missing; writing the note it names is what "
                "mends it",
                "notes/diary.md dangling: nothing in this vault answers to Photo; writing the note it names is what "
                "mends it",
                "odd.md parse: links: entry is not a mapping",
                "odd.md parse: id x is not a ULID",
                "odd.md parse: type is not text",
            }));
  // Positions follow the sorted list above: 0 is broken.md, 1 the ambiguous link in c/y.md and 2
  // the dangling link in the same note.
  const VaultProblem& ambiguous = got->at(1);
  EXPECT_EQ(ambiguous.Target, (shared::note::domain::Address{"name", "Topic"}));
  EXPECT_EQ(ambiguous.Candidates, (std::vector<std::string>{"a/Topic.md", "b/Topic.md"}));
  EXPECT_EQ(got->at(2).Target, (shared::note::domain::Address{"name", "Missing"}));
  EXPECT_TRUE(got->at(2).Candidates.empty());
}

TEST_F(ChecksTest, NoNamesRunsTheDefaultSetWithoutDangling) {
  Checks checks = Standard();
  EXPECT_EQ(checks.Names(), (std::vector<Check>{Check("parse"), Check("frontmatter"), Check("ambiguous"), Check("dangling")}));
  EXPECT_EQ(checks.GetDefaultNames(), (std::vector<Check>{Check("parse"), Check("frontmatter"), Check("ambiguous")}));
  auto got = checks.Run(ctx_, kFixture, {});
  ASSERT_TRUE(got) << got.error().Message();
  // One frontmatter problem, one ambiguous link and three parse problems make 5; the three
  // dangling links are the rest of the 8 that all four checks find.
  EXPECT_EQ(got->size(), 5u);
  for (const auto& p : *got) EXPECT_NE(p.Kind, "dangling");

  // Naming an opt-in check is enough to run it, and it then runs alone, without the default set.
  auto only = checks.Run(ctx_, kFixture, {Check("dangling")});
  ASSERT_TRUE(only) << only.error().Message();
  EXPECT_EQ(only->size(), 3u);
}

TEST_F(ChecksTest, UnknownNamesAreRefusedBeforeAnyCheckRuns) {
  // "Parse" differs from a real name only in case, which pins exact matching. The empty string is
  // still a name, unlike an empty list, so it is refused and does not select the defaults.
  for (const char* name : {"Parse", "links", ""}) {
    auto got = Standard().Run(ctx_, kFixture, {Check("parse"), Check(name)});
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().Message(), base::Sprintf("%q is not a check; the checks are parse, frontmatter, ambiguous, dangling", name));
  }
}

// A vault ID with no rows in the index is a success with an empty list, not an error.
TEST_F(ChecksTest, AVaultNeverWrittenHasNone) {
  auto got = Standard().Run(ctx_, Vault{.ID = VaultID("V9"), .Name = "new", .Path = "/new"},
                            {Check("parse"), Check("frontmatter"), Check("ambiguous"), Check("dangling")});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(got->empty());
}

// A failing check names itself, and no problems come back.
class FailingQueries final : public port::vault::ProblemQueries {
 public:
  // This query succeeds with one problem and its check comes first in the list, so Run already
  // holds a result when the next check fails.
  base::Result<std::vector<VaultProblem>> GetParseProblems(const base::Context&, const VaultID&) override {
    return std::vector<VaultProblem>{{.Path = "a.md", .Kind = {}, .Detail = "bad", .Target = {}, .Candidates = {}}};
  }
  base::Result<std::vector<VaultProblem>> GetUnreadable(const base::Context&, const VaultID&) override {
    return base::Fail(err);
  }
  base::Result<std::vector<shared::note::domain::ResolvedLink>> GetDanglingLinks(const base::Context&, const VaultID&) override {
    return {};
  }
  base::Result<std::vector<shared::note::domain::AmbiguousLink>> GetAmbiguousLinks(const base::Context&, const VaultID&) override {
    return {};
  }
  // Kept as a public member so that the test can compare the error Run returns with this very one.
  base::Error err = base::NewError("database is locked");
};

TEST(ChecksFailureTest, AFailingCheckNamesItselfAndAnswersNothing) {
  auto queries = std::make_shared<FailingQueries>();
  // With no names the default set runs: parse succeeds, frontmatter fails, and Run returns before
  // it reaches ambiguous.
  auto got = NewChecks(queries).Run(base::Context::Background(), kFixture, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "frontmatter: database is locked");
  // The added prefix must not hide the cause: callers can still recognise the underlying error.
  EXPECT_TRUE(base::Is(got.error(), queries->err));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultcheck
