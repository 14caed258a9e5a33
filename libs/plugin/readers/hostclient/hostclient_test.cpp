/*
 * Checks the wording of a report line and that each port reaches the vault it was opened for. The
 * second test runs the rig's Host against the fake host and looks at the request headers the fake
 * recorded, not just at the answers.
 */
#include "plugin/readers/hostclient/hostclient.h"

#include <string>

#include <gtest/gtest.h>

#include "plugin/readers/testing/rig.h"

namespace quorl::plugin::readers::hostclient {
namespace {

TEST(ReportTest, OneLineNamingThePlugin) {
  EXPECT_EQ(FormatReport("readers-pdf", "close the worker pool", base::NewError("busy")),
            "readers-pdf: close the worker pool: busy\n");
  EXPECT_EQ(FormatReport("readers-pdf", "close the worker pool", base::Error()), "");
}

// Each port goes to the vault it was opened for; one opened for no vault
// leaves the choice to the host, which takes the shown one.
TEST(HostTest, PortsCarryTheirVault) {
  testing::TextsRig rig;
  rig.Put("a.epub", "bytes", "file.added", 1);
  const Host& host = rig.Host();

  // Both rounds read the same bytes, as the fake shows V1; only the header tells them apart.
  for (const std::string vault : {"V1", ""}) {
    rig.Fake().ClearPrograms();
    auto read = host.OpenVault(VaultID(vault))->Read(base::Context::Background(), "a.epub");
    ASSERT_TRUE(read) << vault << ": " << read.error().Message();
    EXPECT_EQ(read->Content, "bytes");
    auto shown = host.GetShownVault(base::Context::Background());
    ASSERT_TRUE(shown) << shown.error().Message();
    EXPECT_EQ(shown->ID, VaultID("V1"));
  }
  // One read for each round, in loop order: index 0 is V1, index 1 the empty id, which must send
  // no header at all.
  const auto reads = rig.Fake().Requests("HostVaultService/ReadFile");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].header.GetOr("Quorl-Vault"), "V1");
  EXPECT_FALSE(reads[1].header.Has("Quorl-Vault"));

  // An unknown vault has to fail and not fall back to the shown one.
  auto missing = host.OpenVault(VaultID("V9"))->Read(base::Context::Background(), "a.epub");
  EXPECT_FALSE(missing);
  auto feed = host.OpenFeed(VaultID("V1"));
  EXPECT_TRUE(feed.Changes && feed.Store);
}

}  // namespace
}  // namespace quorl::plugin::readers::hostclient
