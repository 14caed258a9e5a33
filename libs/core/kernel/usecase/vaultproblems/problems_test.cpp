/*
 * Runs the vault problem queries, the open tab queries and the recording of the last opened vault.
 * SetUp saves a fixture vault's notes into the test index under one identity and leaves a second
 * identity without any, so the queries can be tried on a filled vault and on an empty one. The use
 * cases are built on the index adapters of db_, while RecordOpen needs no index and works on an
 * in-memory registry.
 */
#include "core/kernel/usecase/vaultproblems/problems.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/index/note/problems.h"
#include "core/kernel/adapter/index/note/testing/reads.h"
#include "core/kernel/adapter/index/testing/temp_index.h"
#include "core/kernel/port/vault/testing/registry.h"
#include "core/kernel/usecase/vaultcheck/checks.h"

namespace quorl::core::kernel::usecase::vaultproblems {
namespace {

const Vault kFixture{.ID = VaultID("V1"), .Name = "fixture", .Path = "/fixture"};
// Nothing is written to the index under V2, so this vault must read as empty everywhere.
const Vault kFresh{.ID = VaultID("V2"), .Name = "fresh", .Path = "/fresh"};

class VaultProblemsTest : public adapter::index::testing::IndexTest {
 protected:
  void SetUp() override {
    // The base fixture goes first because the next line already uses db_.
    IndexTest::SetUp();
    adapter::index::note::testing::SaveFixtureVault(*db_, kFixture.ID, "queries_vault");
  }

  // Each call builds a new use case over the index's read side: the adapter goes into the checks,
  // and the checks into GetProblems.
  GetProblems Problems() {
    return GetProblems(std::make_shared<vaultcheck::Checks>(
        vaultcheck::NewChecks(std::make_shared<adapter::index::note::Problems>(db_->read()))));
  }
};

TEST_F(VaultProblemsTest, TheChecksThatRanComeWithTheProblems) {
  auto defaults = Problems().Execute(ctx_, kFixture, {});
  ASSERT_TRUE(defaults) << defaults.error().Message();
  // An empty request runs three checks. "dangling" is known too but runs only when asked for by
  // name, as the next block does.
  EXPECT_EQ(defaults->Ran, (std::vector<Check>{Check("parse"), Check("frontmatter"), Check("ambiguous")}));
  EXPECT_EQ(defaults->Found.size(), 5u);

  auto dangling = Problems().Execute(ctx_, kFixture, {Check("dangling")});
  ASSERT_TRUE(dangling) << dangling.error().Message();
  EXPECT_EQ(dangling->Ran, (std::vector<Check>{Check("dangling")}));
  // An ASSERT, because Found[0] below must exist.
  ASSERT_EQ(dangling->Found.size(), 3u);
  EXPECT_EQ(dangling->Found[0].Path, "c/y.md");

  // A name that is no check fails the whole call, and the message lists the known checks,
  // "dangling" included.
  auto unknown = Problems().Execute(ctx_, kFixture, {Check("spelling")});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "\"spelling\" is not a check; the checks are parse, frontmatter, ambiguous, dangling");
}

TEST_F(VaultProblemsTest, AVaultNeverWrittenHasNoProblemsAndNoTabs) {
  // An identity the index has never seen is a success with nothing in it, not an error.
  auto problems = Problems().Execute(ctx_, kFresh, {});
  ASSERT_TRUE(problems) << problems.error().Message();
  EXPECT_TRUE(problems->Found.empty());
  auto parse = GetParseProblems(std::make_shared<adapter::index::note::Problems>(db_->read())).Execute(ctx_, kFresh);
  ASSERT_TRUE(parse) << parse.error().Message();
  EXPECT_TRUE(parse->empty());

  auto tabs = ReadOpenTabs(std::make_shared<adapter::index::opentabs::Repository>(db_->OpenTabs())).Execute(ctx_, kFresh);
  ASSERT_TRUE(tabs) << tabs.error().Message();
  // Tabs that were never saved read as a default OpenTabs, so a caller needs no special case for a
  // first start.
  EXPECT_EQ(*tabs, domain::window::OpenTabs{});
}

TEST_F(VaultProblemsTest, OpenTabsPassThrough) {
  auto store = std::make_shared<adapter::index::opentabs::Repository>(db_->OpenTabs());
  domain::window::OpenTabs tabs;
  tabs.Tabs.push_back(domain::window::Tab{.ID = "t1", .Kind = "note", .Path = "a.md", .Title = "A", .State = "{}", .Place = ""});
  tabs.ActiveID = "t1";
  ASSERT_TRUE(WriteOpenTabs(store).Execute(ctx_, kFixture, tabs));
  auto read = ReadOpenTabs(store).Execute(ctx_, kFixture);
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(*read, tabs);
  // Another vault's tabs are its own.
  EXPECT_EQ(*ReadOpenTabs(store).Execute(ctx_, kFresh), domain::window::OpenTabs{});
}

TEST_F(VaultProblemsTest, ParseProblemsAreTheParsersWords) {
  auto parse = GetParseProblems(std::make_shared<adapter::index::note::Problems>(db_->read())).Execute(ctx_, kFixture);
  ASSERT_TRUE(parse) << parse.error().Message();
  ASSERT_EQ(parse->size(), 3u);
  EXPECT_EQ(parse->at(0).Detail, "links: entry is not a mapping");
}

TEST(RecordOpenTest, RecordsTheVaultOpenedLast) {
  auto registry = std::make_shared<port::vault::testing::MemoryRegistry>(port::vault::Vaults{kFixture, kFresh});
  ASSERT_TRUE(RecordOpen(registry).Execute(kFresh.ID));
  EXPECT_EQ(registry->last(), kFresh.ID);
  // From here on the registry refuses to write. RecordOpen must hand that error on with its
  // message unchanged.
  registry->Fail(base::NewError("the vault list cannot be written"));
  auto failed = RecordOpen(registry).Execute(kFixture.ID);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "the vault list cannot be written");
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::vaultproblems
