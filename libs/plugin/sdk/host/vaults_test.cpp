/*
 * Calls the vault methods of the client against a fake host that starts with two vaults, the first
 * of them shown. The tests change the host's state step by step, by hiding the shown vault or
 * removing one, so the order of the calls within a test decides which refusal is reached. Replies
 * that the fake host would not give by itself are programmed.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
using testing::fakehost::FakeHost;

// The second vault gives With a target other than the shown one, and lets one vault be removed
// while another remains.
testing::fakehost::Options TwoVaults() {
  testing::fakehost::Options o;
  o.vaults = {{.id = "V1", .name = "One", .files = {}}, {.id = "V2", .name = "Two", .files = {}}};
  return o;
}

class VaultsTest : public ::testing::Test {
 protected:
  // Has to precede client_, whose initializer asks it for a connection and a base URL.
  FakeHost host_{TwoVaults()};
  Client client_ = NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
};

TEST_F(VaultsTest, ChoosesTheShownVaultOrAListedOne) {
  auto shown = client_.GetVault(ctx_);
  ASSERT_TRUE(shown) << shown.error().Message();
  // The client has chosen no vault, so the host answers for the one it shows.
  EXPECT_EQ(shown->ID, "V1");
  EXPECT_EQ(shown->Path, host_.VaultPath("V1").string());
  auto two = client_.With(domain::VaultID("V2")).GetVault(ctx_);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Name, "Two");

  auto vaults = client_.GetVaults(ctx_);
  auto entries = client_.GetVaultList(ctx_);
  ASSERT_TRUE(vaults && entries);
  ASSERT_EQ(vaults->size(), entries->size());
  // Both methods must give the same vaults in the same order; the entries only add the missing
  // flag.
  for (size_t i = 0; i < vaults->size(); ++i) EXPECT_EQ((*vaults)[i], (*entries)[i].Vault);

  // Asking for the list does not depend on a vault, yet a request that names one off the list is
  // still refused.
  auto unlisted = client_.With(domain::VaultID("V9")).GetVaults(ctx_);
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  // With an empty ID no vault is shown. A call that relies on the shown vault now fails, while the
  // list can still be read.
  host_.Show("");
  auto none = client_.GetVault(ctx_);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), domain::ErrNoVault()));
  auto listed = client_.GetVaults(ctx_);
  ASSERT_TRUE(listed) << "the list needs no shown vault";
}

TEST_F(VaultsTest, ListChangesReadAsTheHostsSentence) {
  // V1 is the shown vault, so it can't be removed even though V2 is still there.
  auto current = client_.RemoveVault(ctx_, domain::VaultID("V1"));
  ASSERT_FALSE(current);
  EXPECT_TRUE(base::Is(current.error(), domain::ErrVaultCurrent()));

  auto removed = client_.RemoveVault(ctx_, domain::VaultID("V2"));
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_FALSE(removed->empty()) << "the removed vault's folder";
  // V1 is now the only vault left. It must also stop being shown, or the refusal would again be
  // ErrVaultCurrent and not ErrLastVault.
  host_.Show("");
  auto last = client_.RemoveVault(ctx_, domain::VaultID("V1"));
  ASSERT_FALSE(last);
  EXPECT_TRUE(base::Is(last.error(), domain::ErrLastVault()));
  EXPECT_EQ(last.error().Message(), "the last vault cannot be removed");

  // A null error means that only the text is checked. The first three cases are codes inside a
  // reply; the last is a call that fails with a status, whose message must still reach the caller.
  struct Case {
    testing::fakehost::Reply reply;
    const base::Error* is;
    std::string text;
  };
  const Case cases[] = {
      {{.code = v1::VAULTS_ERROR_CODE_NOT_FOUND, .detail = "the vault V7 is not on the list"},
       &domain::ErrVaultNotListed(), "the vault V7 is not on the list"},
      {{.code = v1::VAULTS_ERROR_CODE_UNSAVED}, &domain::ErrUnsaved(),
       "the window has unsaved changes and is prompting the user; retry after the prompt closes"},
      {{.code = v1::VAULTS_ERROR_CODE_NO_TRASH}, nullptr,
       "the list of vaults is unchanged; the host returned the code VAULTS_ERROR_CODE_NO_TRASH"},
      {{.status = Code::kUnavailable, .message = "this host has no list of vaults to change"}, nullptr,
       "this host has no list of vaults to change"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Drops the reply of the case before, so that only the current one can answer.
    host_.ClearPrograms();
    host_.Program("HostVaultService/OpenVault", c.reply);
    auto got = client_.OpenVault(ctx_, domain::VaultID("V7"));
    ASSERT_FALSE(got);
    // Searched for, not compared, so text around the host's sentence is allowed.
    EXPECT_NE(got.error().Message().find(c.text), std::string::npos) << got.error().Message();
    if (c.is != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.is));
    }
  }
}

TEST_F(VaultsTest, AddsAndRenames) {
  // A real folder on disk for the new vault; it has to outlive the calls below.
  base::testing::TempTree folder({base::testing::File("n.md", "# N\n")});
  auto added = client_.AddVault(ctx_, folder.Path().string(), "Three");
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Name, "Three");
  EXPECT_FALSE(added->ID.empty());
  auto renamed = client_.RenameVault(ctx_, added->ID, "Drei");
  ASSERT_TRUE(renamed) << renamed.error().Message();
  EXPECT_EQ(renamed->Name, "Drei");
  // "Two" already belongs to V2 from the setup, so the name is refused.
  auto taken = client_.RenameVault(ctx_, added->ID, "Two");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(base::Is(taken.error(), domain::ErrVaultNameTaken()));
}

TEST_F(VaultsTest, IndexStatesAndChecks) {
  auto ready = client_.EnsureIndexed(ctx_);
  ASSERT_TRUE(ready) << ready.error().Message();
  // The fake host reports its vault as indexed without any preparation.
  EXPECT_EQ(ready->Status, IndexStatus::kIndexed);
  auto problems = client_.GetProblems(ctx_, {});
  ASSERT_TRUE(problems) << problems.error().Message();
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
