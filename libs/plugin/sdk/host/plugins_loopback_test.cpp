// Two plugins on 127.0.0.1 with clients from their environment, as plugin
// processes make them: one follows a vault's change feed with its cursor in
// its store, takes a queue turn while the other waits, and runs a kept
// search with waiting and paging.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostsearch.pb.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
using namespace std::chrono_literals;

TEST(PluginsLoopbackTest, FeedQueueAndSearchOverTheWire) {
  testing::fakehost::Options options;
  options.plugins = {{.token = "token-1", .id = "acme.reader", .permissions = {"vault:read", "index:read"}},
                     {.token = "token-2", .id = "acme.embedder", .permissions = {"vault:read"}}};
  testing::fakehost::FakeHost host(options);
  ASSERT_TRUE(host.Listen());
  base::testing::ScopedEnv env;
  env.Set("QUORL_HOST_PORT", std::to_string(host.Port()));
  env.Set("QUORL_PLUGIN_TOKEN", "token-1");
  const base::Context ctx = base::Context::Background();

  // The feed, with the cursor in the plugin's own store of the vault.
  auto client = NewClientFromEnv();
  ASSERT_TRUE(client) << client.error().Message();
  auto stores = NewStoreClientFromEnv();
  ASSERT_TRUE(stores);
  const Client v1_client = client->With(domain::VaultID("V1"));
  const changes::StoreFiles store(stores->With(domain::VaultID("V1")));
  std::vector<std::string> seen;
  int reviews = 0;
  const auto handle = [&](const base::Context&, const std::vector<FileChange>& page) -> base::Result<void> {
    for (const FileChange& c : page) seen.push_back(c.Path);
    return base::Ok();
  };
  const auto review = [&](const base::Context&) -> base::Result<void> {
    ++reviews;
    return base::Ok();
  };
  ASSERT_TRUE(changes::Follow(ctx, v1_client, store, "feed.cursor.json", {"file.added"}, handle, review));
  host.Feed().Record("V1", "new.md", "file.added");
  ASSERT_TRUE(changes::Follow(ctx, v1_client, store, "feed.cursor.json", {"file.added"}, handle, review));
  EXPECT_EQ(reviews, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"new.md"}));
  auto stored = stores->With(domain::VaultID("V1")).Read(ctx, "feed.cursor.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, EncodeCursor({std::string(testing::fakehost::Feed::kFirstID), 1}));

  // The queue: the reader holds the turn, the embedder waits behind it.
  auto queue = NewQueueClientFromEnv();
  ASSERT_TRUE(queue);
  auto held = queue->EnqueueWork(ctx, {});
  ASSERT_TRUE(held) << held.error().Message();
  const QueueClient other = NewQueueClient(host.BaseUrl(), "token-2");
  auto waiting = std::async(std::launch::async, [&] { return other.EnqueueWork(ctx, {}); });
  EXPECT_TRUE((*held)->WatchWaiting().Wait(ctx));
  ASSERT_TRUE((*held)->Release());
  auto next = waiting.get();
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_TRUE((*next)->Release());

  // A kept search: waited for while it runs, then paged to its end.
  std::vector<v1::SearchResult> hits(25);
  for (size_t i = 0; i < hits.size(); ++i) hits[i].set_path("n" + std::to_string(i) + ".md");
  host.Searches().SetHits("tag:book", hits);
  host.Searches().SetHold(true);
  auto search = NewSearchClientFromEnv();
  ASSERT_TRUE(search);
  auto id = search->StartSearch(ctx, {.Query = "tag:book", .Priority = SearchPriority::kInteractive});
  ASSERT_TRUE(id) << id.error().Message();
  auto waited = std::async(std::launch::async, [&] { return search->GetSearch(ctx, *id, {.Wait = 20s}); });
  ASSERT_TRUE(base::testing::Eventually([&] { return host.Requests("HostSearchService/GetSearch").size() == 1; }));
  host.Searches().Finish(*id);
  auto first = waited.get();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_FALSE(first->IsRunning);
  std::vector<std::string> paths;
  for (const SearchResult& r : first->Results) paths.push_back(r.Path);
  std::string token = first->NextPageToken;
  while (!token.empty() && paths.size() < 100) {
    auto page = search->GetSearch(ctx, *id, {.PageToken = token});
    ASSERT_TRUE(page) << page.error().Message();
    for (const SearchResult& r : page->Results) paths.push_back(r.Path);
    token = page->NextPageToken;
  }
  EXPECT_EQ(paths.size(), 25u);
  EXPECT_EQ(paths.back(), "n24.md");
  // The embedder holds no "index:read".
  auto denied = NewSearchClient(host.BaseUrl(), "token-2").GetSearch(ctx, *id, {});
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
