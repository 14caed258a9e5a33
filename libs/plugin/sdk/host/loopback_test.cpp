// The clients over 127.0.0.1 on the process-wide HTTP client, as a plugin
// made from its environment uses them: the wire, not the in-memory path.
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;

// The environment and a listening host must both be ready before the first FromEnv call, which
// takes its port and token from there. The steps after that share one vault, so their order
// matters: the stale write needs the write before it.
TEST(LoopbackTest, ClientsFromTheEnvironmentReachTheHost) {
  testing::fakehost::Options options;
  // Of the two vaults only V1 holds a.md, so the Read below, made without With, also shows which
  // vault a plain client reaches.
  options.vaults = {{.id = "V1", .name = "One", .files = {base::testing::File("a.md", "# A\n")}},
                    {.id = "V2", .name = "Two", .files = {}}};
  testing::fakehost::FakeHost host(options);
  ASSERT_TRUE(host.Listen());
  base::testing::ScopedEnv env;
  // The port is wrapped in a space and a newline, so this passes only if surrounding white space
  // is ignored.
  env.Set("QUORL_HOST_PORT", " " + std::to_string(host.Port()) + "\n");
  env.Set("QUORL_PLUGIN_TOKEN", "token-1");
  const base::Context ctx = base::Context::Background();

  auto client = NewClientFromEnv();
  ASSERT_TRUE(client) << client.error().Message();
  auto read = client->Read(ctx, "a.md");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Content, "# A\n");
  ASSERT_TRUE(client->Write(ctx, "a.md", "# A2\n", read->Stat));
  // The baseline is still the stat of "# A\n", but the file now holds "# A2\n", so this write is
  // refused with ErrChanged instead of overwriting it.
  auto stale = client->Write(ctx, "a.md", "# A3\n", read->Stat);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), domain::ErrChanged()));
  auto release = client->With(domain::VaultID("V2")).Lock(ctx);
  ASSERT_TRUE(release) << release.error().Message();
  ASSERT_TRUE((*release)());

  // A programmed answer stands in for a real rename. The error must read as the detail "x" and
  // still match ErrChanged, the same error the stale write gave.
  host.Program("HostVaultService/RenameNote", {.code = v1::HOST_VAULT_ERROR_CODE_CONFLICT, .detail = "x"});
  auto renamed = client->RenameNote(ctx, "a.md", "B");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message(), "x");
  EXPECT_TRUE(base::Is(renamed.error(), domain::ErrChanged()));
  // V9 is not among the vaults in the options, and the client's With itself reports nothing: the
  // failure comes with the first call.
  auto unlisted = client->With(domain::VaultID("V9")).StatFile(ctx, "a.md");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  auto store = NewStoreClientFromEnv();
  ASSERT_TRUE(store) << store.error().Message();
  ASSERT_TRUE(AppendText(ctx, *store, "t.jsonl", {{.Text = "one"}}));
  ASSERT_TRUE(AppendText(ctx, *store, "t.jsonl", {{.Text = "two"}}));
  // A failed read would give the empty string here and fail the comparison, so no separate check
  // is needed.
  EXPECT_EQ(store->Read(ctx, "t.jsonl").value_or(""), "{\"text\":\"one\"}\n{\"text\":\"two\"}\n");

  // Another token is refused by the host, whatever the client.
  auto stranger = NewClient(host.BaseUrl(), "token-of-nobody").StatFile(ctx, "a.md");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(CodeOf(stranger.error()), Code::kUnauthenticated);
  for (const auto& r : host.Requests("HostVaultService/ReadFile")) {
    EXPECT_EQ(r.header.GetOr("Authorization"), "Bearer token-1");
  }
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
