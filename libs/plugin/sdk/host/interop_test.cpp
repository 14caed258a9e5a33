// The client table against a stand-in host on an independent Connect
// implementation, so a wire mistake shared by our client and our server
// cannot hide behind the fake host.
#include <string>

#include <gtest/gtest.h>

#include "base/context.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/health/health.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/host/text.h"
#include "shared/protocol/connect/error.h"
#include "shared/protocol/connect/testing/node_peer.h"

namespace quorl::plugin::sdk::host {
namespace {

using shared::protocol::connect::Code;
using shared::protocol::connect::CodeOf;
namespace peer = shared::protocol::connect::testing;

// Given both to the peer as an argument and to the clients, so the two sides agree on it.
constexpr const char* kInteropToken = "interop-token";

// The steps share one peer process and its state, so their order matters: later writes depend on
// the stat read earlier, and the store starts without the file.
TEST(InteropTest, TheClientsAgreeWithAnIndependentServer) {
  auto paths = peer::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  // An empty string means nothing is missing. The script is replaced afterwards, so this check
  // does not cover stand_in_host.cjs.
  ASSERT_EQ(paths.Missing(), "");
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/host/testing/stand_in_host.cjs";
  peer::NodePeer host(paths, {paths.descriptor_set, kInteropToken});
  ASSERT_TRUE(host.started());
  std::string line;
  ASSERT_TRUE(host.ReadLine(line));
  // The peer announces its port as a line. The five characters of "PORT " are then cut off, so
  // "PORT 8123" would give "8123".
  ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
  const std::string url = "http://127.0.0.1:" + line.substr(5);
  const base::Context ctx = base::Context::Background();
  const Client client = NewClient(url, kInteropToken);

  auto stat = client.StatFile(ctx, "a.md");
  ASSERT_TRUE(stat) << stat.error().Message();
  EXPECT_EQ(stat->Kind, "note");
  EXPECT_EQ(stat->Size, 4);
  // The time is in nanoseconds, so 1000 is one microsecond after the epoch.
  EXPECT_EQ(stat->ModTime, base::Time::FromUnixNanos(1000));
  auto missing = client.StatFile(ctx, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), domain::ErrNotFound()));

  auto whole = client.Read(ctx, "a.md");
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Content, "# A\n");
  // Asks for nothing from offset 2. If a zero length were dropped from the message, the host could
  // not tell it from a length never given.
  auto range = client.ReadRange(ctx, "a.md", 2, 0);
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(range->Text, "") << "length 0 is sent present";
  EXPECT_EQ(range->Start, 2);
  auto negative = client.ReadRange(ctx, "a.md", -1, 1);
  ASSERT_FALSE(negative);
  EXPECT_EQ(CodeOf(negative.error()), Code::kInvalidArgument);

  // The stat from the read still matches, so this write passes and the file grows from 4 to 5
  // bytes. That makes the same stat stale for the next write, which must be refused.
  auto written = client.Write(ctx, "a.md", "# A2\n", whole->Stat);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(written->Size, 5);
  auto stale = client.Write(ctx, "a.md", "# A3\n", whole->Stat);
  ASSERT_FALSE(stale);
  EXPECT_TRUE(base::Is(stale.error(), domain::ErrChanged()));
  ASSERT_TRUE(client.Write(ctx, "a.md", "# A4\n", {})) << "no baseline, no check";

  // Lock yields a function that releases the lock and has a result of its own, hence the
  // dereference before the call. With gives another client and leaves this const one as it was.
  auto release = client.With(domain::VaultID("V1")).Lock(ctx);
  ASSERT_TRUE(release) << release.error().Message();
  ASSERT_TRUE((*release)());
  auto unlisted = client.With(domain::VaultID("V9")).Read(ctx, "a.md");
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  auto renamed = client.RenameNote(ctx, "a.md", "B");
  ASSERT_FALSE(renamed);
  // The message is compared whole: the host's text arrives without a prefix, yet the error still
  // matches ErrChanged.
  EXPECT_EQ(renamed.error().Message(), "x");
  EXPECT_TRUE(base::Is(renamed.error(), domain::ErrChanged()));

  auto page = client.ReadFrontmatter(ctx, {});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->Notes.size(), 1u);
  EXPECT_TRUE(page->Notes[0].Values.empty());
  EXPECT_EQ(page->Notes[0].SourceID, 7);
  EXPECT_EQ(page->Cursor.Seq, 3);
  // A size beyond 32 bits must still encode into something an independent server can read, and its
  // refusal must map to the query error.
  auto huge = client.ReadFrontmatter(ctx, {.PageSize = 5000000000});
  ASSERT_FALSE(huge);
  EXPECT_TRUE(base::Is(huge.error(), ErrFrontmatterQuery()));

  auto denied = client.FocusNote(ctx, "a.md");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(base::Is(denied.error(), domain::ErrNoPermission()));
  auto late = client.ActivateTab(ctx, "t1");
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), domain::ErrTabTimeout()));

  const StoreClient store = NewStoreClient(url, kInteropToken);
  // Read before the first append, so the file does not exist yet. The append below needs no
  // separate step to create it.
  auto none = store.Read(ctx, "t.jsonl");
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), domain::ErrNotFound()));
  ASSERT_TRUE(AppendText(ctx, store, "t.jsonl", {{.Text = "one"}}));
  ASSERT_TRUE(AppendText(ctx, store, "t.jsonl", {{.Text = "two"}}));
  // Each record is one JSON object with its own newline, added after the last. A failed read
  // becomes an empty string and fails the comparison.
  EXPECT_EQ(store.Read(ctx, "t.jsonl").value_or(""), "{\"text\":\"one\"}\n{\"text\":\"two\"}\n");

  // An unknown token does not stop the client from being made; the call is what fails.
  auto stranger = NewClient(url, "someone-else").StatFile(ctx, "a.md");
  ASSERT_FALSE(stranger);
  EXPECT_EQ(CodeOf(stranger.error()), Code::kUnauthenticated);

  // Closing standard input tells the peer to end, so it must come before Wait, which could
  // otherwise block.
  host.CloseStdin();
  EXPECT_EQ(host.Wait(), 0);
}

// Starts a peer of its own, so nothing written by the test above is present here.
TEST(InteropTest, TheFeedQueueTextSearchAndHealthClientsAgreeWithAnIndependentServer) {
  auto paths = peer::NodePeerPaths::Of(QUORL_SOURCE_DIR, QUORL_PROTO_DESCRIPTOR_SET);
  ASSERT_EQ(paths.Missing(), "");
  paths.script = std::string(QUORL_SOURCE_DIR) + "/libs/plugin/sdk/host/testing/stand_in_host.cjs";
  peer::NodePeer host(paths, {paths.descriptor_set, kInteropToken});
  ASSERT_TRUE(host.started());
  std::string line;
  ASSERT_TRUE(host.ReadLine(line));
  ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
  const std::string url = "http://127.0.0.1:" + line.substr(5);
  const base::Context ctx = base::Context::Background();
  const Client client = NewClient(url, kInteropToken);

  // The feed: a reset, then two pages, through Follow and the store.
  const changes::StoreFiles store(NewStoreClient(url, kInteropToken));
  int reviews = 0;
  std::vector<std::string> seen;
  const auto handle = [&](const base::Context&, const std::vector<FileChange>& page) -> base::Result<void> {
    for (const FileChange& c : page) seen.push_back(c.Path);
    return base::Ok();
  };
  const auto review = [&](const base::Context&) -> base::Result<void> {
    ++reviews;
    return base::Ok();
  };
  // No cursor is stored yet, so the feed resets: review runs once, and no change is passed to
  // handle.
  ASSERT_TRUE(changes::Follow(ctx, client, store, "feed.cursor.json", {"file.added"}, handle, review));
  EXPECT_EQ(reviews, 1);
  ASSERT_TRUE(changes::Forget(ctx, client, store, "feed.cursor.json"));
  // Puts a known position in place by hand, a 32-character feed ID at Seq 0, so the next Follow
  // resumes there instead of resetting. Both its pages land in seen in feed order.
  ASSERT_TRUE(store.Write(ctx, "feed.cursor.json", EncodeCursor({std::string(32, 'f'), 0})));
  ASSERT_TRUE(changes::Follow(ctx, client, store, "feed.cursor.json", {"file.added"}, handle, review));
  EXPECT_EQ(seen, (std::vector<std::string>{"a.md", "b.md"}));
  // An empty query is refused as a feed query error, not answered with an empty page.
  auto refused = client.ListFileChanges(ctx, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(base::Is(refused.error(), ErrFeedQuery()));

  // The move watch: the first message is no notice; two follow, then the end.
  auto watch = client.WatchMoves(ctx);
  ASSERT_TRUE(watch) << watch.error().Message();
  int moves = 0;
  for (;;) {
    auto move = (*watch)->Next(ctx);
    // The end of the stream and a failure both stop the loop here, so the count of two below is
    // what shows that the stream was read through.
    if (!move) break;
    // A notice that arrived can still carry an error of its own, apart from the result of Next.
    EXPECT_FALSE(move->Err);
    ++moves;
  }
  EXPECT_EQ(moves, 2);

  // The queue: one wait, the turn, others waiting; released by the client.
  const QueueClient queue = NewQueueClient(url, kInteropToken);
  int waits = 0;
  // EnqueueWork calls OnWaiting before it returns with the turn, so the count is settled on the
  // next lines.
  auto turn = queue.EnqueueWork(ctx, {.IsUserStarted = true, .OnWaiting = [&] { ++waits; }});
  ASSERT_TRUE(turn) << turn.error().Message();
  EXPECT_EQ(waits, 1);
  // Others waiting are watched while the turn is still held, so this comes before Release.
  EXPECT_TRUE((*turn)->WatchWaiting().Wait(ctx));
  EXPECT_TRUE((*turn)->Release());
  ASSERT_TRUE(queue.ReportTask(ctx, {.ID = "t", .Title = "T", .Unit = Unit::kSeconds}));
  // Reporting the same ID again is accepted, even with another unit. One finish then ends the
  // task, and a second finds nothing.
  ASSERT_TRUE(queue.ReportTask(ctx, {.ID = "t", .Title = "T", .Unit = Unit::kThings}));
  ASSERT_TRUE(queue.FinishTask(ctx, "t"));
  auto unknown_task = queue.FinishTask(ctx, "t");
  ASSERT_FALSE(unknown_task);
  EXPECT_EQ(CodeOf(unknown_task.error()), Code::kNotFound) << "the queue passes not found on";

  // Texts: two pages into one text, a range with its present length.
  const TextClient texts = NewTextClient(url, kInteropToken);
  TextVersion version;
  version.Path = "a.md";
  version.PluginID = "p";
  version.Key = "k";
  auto whole = ReadWholeText(ctx, texts, version);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(whole->Text(), "abcd");
  // The offsets are where each page starts in the joined text: four characters in two pages give 0
  // and 2. The second segment keeps the selector of its own page.
  EXPECT_EQ(whole->Offsets(), (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(whole->GetSegments()[1].Selector.str(), R"({"page":2})");
  // Size is that of the whole text, 4, and not of the empty range asked for.
  auto range = texts.ReadTextRange(ctx, "a.md", TextVersionID("p/k"), 1, 0);
  ASSERT_TRUE(range) << range.error().Message();
  EXPECT_EQ(range->Start, 1);
  EXPECT_EQ(range->Size, 4);
  auto missing = texts.ReadText(ctx, "a.md", TextVersionID("q/k"), "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), domain::ErrNotFound()));

  // Search: a kept run paged to its end.
  const SearchClient search = NewSearchClient(url, kInteropToken);
  auto id = search.StartSearch(ctx, {.Query = "tag:x"});
  ASSERT_TRUE(id) << id.error().Message();
  std::vector<std::string> hits;
  std::string token;
  // The first request carries an empty token, so the test comes after the body. The bound of 10
  // hits ends the loop if the peer never stops handing out tokens.
  do {
    auto state = search.GetSearch(ctx, *id, {.PageSize = 2, .PageToken = token});
    ASSERT_TRUE(state) << state.error().Message();
    for (const SearchResult& r : state->Results) {
      hits.push_back(r.Path);
      EXPECT_EQ(r.Start, 1);
      EXPECT_EQ(r.Length, 2);
      EXPECT_EQ(r.Score, 0.5);
    }
    token = state->NextPageToken;
  } while (!token.empty() && hits.size() < 10);
  EXPECT_EQ(hits, (std::vector<std::string>{"x.md", "y.md", "z.md"}));
  // A run the host does not know has its own error, distinct from a run without hits.
  auto gone = search.GetSearch(ctx, "run-2", {});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNoSuchSearch()));
  auto floor = search.GetSearchFloor(ctx, "r");
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->Source, FloorSource::kModelHint);

  // Health: the error severity, and no action field at all.
  const health::Client items = health::NewClient(url, kInteropToken);
  EXPECT_TRUE(items.Report(ctx, {.Key = "source", .Severity = health::Severity::kError, .Text = "t"}));
  // Uses the key given to Report above, which is how the two calls name the same item.
  EXPECT_TRUE(items.Clear(ctx, "source"));

  // An exit code of 0 also shows that the peer ended without an error of its own.
  host.CloseStdin();
  EXPECT_EQ(host.Wait(), 0);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
