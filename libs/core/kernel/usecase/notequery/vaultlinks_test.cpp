/*
 * Checks both link use cases against fakes that answer from memory. FakeLinks notes the vault of
 * each resolution, so a test can see that the lookup passed the registry and where it went.
 * FakeIndexed replays one settable answer, which lets a single object go through yes, no and
 * error.
 */
#include "core/kernel/usecase/notequery/vaultlinks.h"

#include <gtest/gtest.h>

#include "core/kernel/port/notequery/errors.h"
#include "core/kernel/port/vault/testing/registry.h"

namespace quorl::core::kernel::usecase::notequery {
namespace {

using shared::note::domain::ResolvedLink;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;

// Records the vault each resolution was asked in.
class FakeLinks final : public port::notequery::LinkQueries {
 public:
  std::vector<std::string> asked;
  base::Result<std::vector<ResolvedLink>> GetLinks(const base::Context&, const VaultID&, const std::string&) override {
    return std::vector<ResolvedLink>{};
  }
  base::Result<std::vector<ResolvedLink>> GetBacklinks(const base::Context&, const VaultID&,
                                                       const std::string&) override {
    return std::vector<ResolvedLink>{};
  }
  base::Result<std::unordered_map<std::string, ResolvedLink>> ResolveLinks(const base::Context&, const VaultID& vault,
                                                                           const std::string&,
                                                                           const std::vector<std::string>&) override {
    // Only the vault is noted; from and targets are dropped, so these tests do not show that the
    // two are passed on.
    asked.push_back(vault.str());
    return std::unordered_map<std::string, ResolvedLink>{};
  }
};

class FakeIndexed final : public port::notequery::IndexedVaults {
 public:
  // Read again at each Has, so a test can change it after the use case was built.
  base::Result<bool> answer = true;
  base::Result<bool> Has(const base::Context&, const VaultID&) override { return answer; }
};

// Two entries share the id v1. The loop returns at the first, so asked holds one "v1" and not two.
TEST(ResolveVaultLinks, ResolvesInTheRegisteredVaultAndNamesAnUnknownOne) {
  auto links = std::make_shared<FakeLinks>();
  const ResolveVaultLinks resolve(std::make_shared<port::vault::testing::MemoryRegistry>(shared::note::domain::Vaults{
                                      {VaultID("v1"), "First", "/first"}, {VaultID("v1"), "Again", "/again"}}),
                                  ResolveLinks(links));
  ASSERT_TRUE(resolve.Execute(base::Context::Background(), VaultID("v1"), "a.md", {"b"}));
  EXPECT_EQ(links->asked, std::vector<std::string>{"v1"});

  const auto unknown = resolve.Execute(base::Context::Background(), VaultID("v9"), "a.md", {"b"});
  ASSERT_FALSE(unknown);
  // The error carries its own message and still matches ErrNoVault, so callers can test for the
  // kind without comparing text.
  EXPECT_TRUE(base::Is(unknown.error(), port::notequery::ErrNoVault()));
  EXPECT_EQ(unknown.error().Message(), "no vault \"v9\"");
}

// The list's error must arrive without a prefix and must not turn into ErrNoVault, which would
// claim the vault is unknown when the list could not be read.
TEST(ResolveVaultLinks, AFailingListIsReturnedUnchanged) {
  auto failing = std::make_shared<port::vault::testing::MemoryRegistry>();
  failing->Fail(base::NewError("list gone"));
  const ResolveVaultLinks resolve(failing, ResolveLinks(std::make_shared<FakeLinks>()));
  const auto failed = resolve.Execute(base::Context::Background(), VaultID("v1"), "a.md", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "list gone");
}

TEST(IsVaultIndexed, OnlyAPlainYesCounts) {
  auto queries = std::make_shared<FakeIndexed>();
  const IsVaultIndexed indexed(queries);
  const Vault v{VaultID("v1"), "N", "/n"};
  EXPECT_TRUE(indexed.Execute(base::Context::Background(), v));
  queries->answer = false;
  EXPECT_FALSE(indexed.Execute(base::Context::Background(), v));
  queries->answer = base::Fail(base::NewError("database locked"));
  EXPECT_FALSE(indexed.Execute(base::Context::Background(), v));
  // Without a query port the answer is no, given before anything is dereferenced.
  EXPECT_FALSE(IsVaultIndexed(nullptr).Execute(base::Context::Background(), v));
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::notequery
