// The client table against a stand-in host on an independent Connect
// implementation, so a wire mistake shared by our client and our server
// cannot hide behind the fake host.
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::plugin::sdk::host {
namespace {

using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
namespace peer = shared::protocol::connect::testing;

constexpr const char* kToken = "interop-token";

TEST(InteropTest, TheClientsAgreeWithAnIndependentServer) {
  auto paths = peer::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  ASSERT_EQ(paths.Missing(), "");
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/host/testing/stand_in_host.cjs";
  peer::NodePeer host(paths, {paths.descriptor_set, kToken});
  ASSERT_TRUE(host.started());
  std::string line;
  ASSERT_TRUE(host.ReadLine(line));
  ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
  const std::string url = "http://127.0.0.1:" + line.substr(5);
  const base::Context ctx = base::Context::Background();
  const Client client = NewClient(url, kToken);

  auto stat = client.StatFile(ctx, "a.md");
  ASSERT_TRUE(stat) << stat.error().Message();
  EXPECT_EQ(stat->Kind, "note");
  EXPECT_EQ(stat->Size, 4);
  EXPECT_EQ(stat->ModTime, base::Time::FromUnixNanos(1000));
  auto missing = client.StatFile(ctx, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), domain::ErrNotFound()));

  auto whole = client.Read(ctx, "a.md");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Content, "# A\n");
  auto range = client.ReadRange(ctx, "a.md", 2, 0);
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(range->Text, "") << "length 0 is sent present";
  EXPECT_EQ(range->Start, 2);
  auto negative = client.ReadRange(ctx, "a.md", -1, 1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(CodeOf(negative.error()), Code::kInvalidArgument);

  auto written = client.Write(ctx, "a.md", "# A2\n", whole->Stat);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(written->Size, 5);
  auto stale = client.Write(ctx, "a.md", "# A3\n", whole->Stat);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), domain::ErrChanged()));
  ASSERT_TRUE(client.Write(ctx, "a.md", "# A4\n", {})) << "no baseline, no check";

  auto release = client.With(domain::VaultID("V1")).Lock(ctx);
  ASSERT_TRUE(release) << release.error().Message();
  ASSERT_TRUE((*release)());
  auto unlisted = client.With(domain::VaultID("V9")).Read(ctx, "a.md");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  auto renamed = client.RenameNote(ctx, "a.md", "B");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().Message(), "x");
  EXPECT_TRUE(base::Is(renamed.error(), domain::ErrChanged()));

  auto page = client.ReadFrontmatter(ctx, {});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->Notes.size(), 1u);
  EXPECT_TRUE(page->Notes[0].Values.empty());
  EXPECT_EQ(page->Notes[0].SourceID, 7);
  EXPECT_EQ(page->Cursor.Seq, 3);
  auto huge = client.ReadFrontmatter(ctx, {.PageSize = 5000000000});
  ASSERT_FALSE(huge);
  EXPECT_TRUE(base::Is(huge.error(), ErrFrontmatterQuery()));

  auto denied = client.FocusNote(ctx, "a.md");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
  auto late = client.ActivateTab(ctx, "t1");
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), domain::ErrTabTimeout()));

  const StoreClient store = NewStoreClient(url, kToken);
  auto none = store.Read(ctx, "t.jsonl");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), domain::ErrNotFound()));
  ASSERT_TRUE(AppendText(ctx, store, "t.jsonl", {{.Text = "one"}}));
  ASSERT_TRUE(AppendText(ctx, store, "t.jsonl", {{.Text = "two"}}));
  EXPECT_EQ(store.Read(ctx, "t.jsonl").value_or(""), "{\"text\":\"one\"}\n{\"text\":\"two\"}\n");

  auto stranger = NewClient(url, "someone-else").StatFile(ctx, "a.md");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(CodeOf(stranger.error()), Code::kUnauthenticated);

  host.CloseStdin();
  EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
