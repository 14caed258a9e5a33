/*
 * Runs the client's change feed and move watch against an in-process fake host, with a fresh host
 * and client for each fixture test. Feed tests record changes or program a failure, call the
 * client, then check both the decoded page and the requests the host received. Watch tests open a
 * stream, signal or end it from the host's side, and read the notices until the queue closes. One
 * plain test covers the parsing of the activation event without a host.
 */
#include "plugin/sdk/host/feed.h"

#include <dirent.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hostvault.pb.h"
#include "shared/protocol/connect/error.h"

namespace quorl::plugin::sdk::host {
namespace {

namespace v1 = ::quorl::v1;
namespace connect = shared::protocol::connect;
using testing::fakehost::FakeHost;
using testing::fakehost::Reply;

// Linux lists one entry per thread of the process in this directory. Names beginning with a dot
// are the directory's own "." and "..", so they do not count. The result is 0 when the directory
// cannot be opened.
size_t ThreadCount() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

class FeedTest : public ::testing::Test {
 protected:
  // Declared before client_, whose initializer uses it; members are built in this order and
  // destroyed in reverse, so the client goes first.
  FakeHost host_;
  Client client_ = NewClientOver(host_.NewInMemoryClient(), host_.BaseUrl(), "token-1");
  base::Context ctx_ = base::Context::Background();
  // Leaves out "note.frontmatterChanged", which lets the paging test see that an event not asked
  // for is skipped.
  const std::vector<std::string> all_ = {"file.added", "file.changed", "file.moved", "file.removed"};
};

// The four records get the sequence numbers 1 to 4. The test walks them from a zero cursor, then
// from the feed's start, then from the cursor the page before gave.
TEST_F(FeedTest, PagesTheFeedAfterACursor) {
  host_.Feed().Record("V1", "a.md", "file.added", 11);
  host_.Feed().Record("V1", "b.md", "file.changed", 12);
  host_.Feed().Record("V1", "c.md", "note.frontmatterChanged", 13);
  host_.Feed().Record("V1", "d.md", "file.removed", 14);

  // A zero cursor names no feed, so the answer is a reset: no changes, and Next at the head, 4.
  auto reset = client_.ListFileChanges(ctx_, {.Since = {}, .Events = all_, .Limit = 0});
  ASSERT_TRUE(reset) << reset.error().Message();
  EXPECT_TRUE(reset->IsReset);
  EXPECT_TRUE(reset->Changes.empty());
  EXPECT_EQ(reset->Next, (FileChangeCursor{std::string(testing::fakehost::Feed::kFirstID), 4}));

  // The right feed id with sequence 0 stands before the first change, so this is a valid position
  // and not a reset.
  const FileChangeCursor start{std::string(testing::fakehost::Feed::kFirstID), 0};
  auto first = client_.ListFileChanges(ctx_, {.Since = start, .Events = all_, .Limit = 2});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->IsReset);
  EXPECT_TRUE(first->HasMore);
  EXPECT_EQ(first->Changes, (std::vector<FileChange>{{11, "a.md", "file.added", 1}, {12, "b.md", "file.changed", 2}}));
  EXPECT_EQ(first->Next.Seq, 2);
  // Continues after 2: number 3 is the frontmatter change and is passed over, so the page holds
  // number 4 alone and nothing follows.
  auto rest = client_.ListFileChanges(ctx_, {.Since = first->Next, .Events = all_, .Limit = 2});
  ASSERT_TRUE(rest);
  EXPECT_FALSE(rest->HasMore);
  // The frontmatter change was not asked for.
  EXPECT_EQ(rest->Changes, (std::vector<FileChange>{{14, "d.md", "file.removed", 4}}));
  EXPECT_EQ(rest->Next.Seq, 4);

  // The cursor is always sent, the zero one too.
  const auto sent = host_.Sent<v1::ListFileChangesRequest>("HostVaultService/ListFileChanges");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(sent[0].has_since());
  EXPECT_EQ(sent[1].limit(), 2);
}

// The client lowers a limit only to 2^30 = 1073741824; the bound of 1000 is the host's to enforce.
// So 2000000000 goes out as 1073741824 and is still refused, while 1001 and -1 reach the host
// unchanged, as its messages show.
TEST_F(FeedTest, LimitsAreClampedAndRefusedQueriesMatchTheSentinel) {
  auto huge = client_.ListFileChanges(ctx_, {.Since = {}, .Events = all_, .Limit = 2000000000});
  ASSERT_FALSE(huge);  // the host takes at most 1000
  const auto sent = host_.Sent<v1::ListFileChangesRequest>("HostVaultService/ListFileChanges");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].limit(), 1073741824);

  struct Case {
    std::string name;
    FileChangeQuery query;
    std::string host_text;
  };
  const std::vector<Case> cases = {
      {"no events", {.Since = {}, .Events = {}, .Limit = 0}, "invalid file change query: no events"},
      {"unknown event", {.Since = {}, .Events = {"file.opened"}, .Limit = 0},
       "invalid file change query: the feed keeps no event \"file.opened\""},
      {"big page", {.Since = {}, .Events = all_, .Limit = 1001},
       "invalid file change query: a page of 1001 changes, at most 1000"},
      {"negative page", {.Since = {}, .Events = all_, .Limit = -1},
       "invalid file change query: a page of -1 changes, at most 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = client_.ListFileChanges(ctx_, c.query);
    ASSERT_FALSE(got);
    // The client wraps both the sentinel and the RPC error, so a caller can match the first and
    // still read the code of the second. The message is the two texts joined by a colon.
    EXPECT_TRUE(base::Is(got.error(), ErrFeedQuery()));
    EXPECT_EQ(connect::CodeOf(got.error()), connect::Code::kInvalidArgument);
    EXPECT_EQ(got.error().Message(), "host: the file change query is not one the feed answers: " + c.host_text);
  }
}

// A failure can arrive in two ways: as a failed call, here for a vault the host does not list, or
// as a code inside a successful answer, here 1, which reads as ErrNoVault.
TEST_F(FeedTest, AVaultNotListedAndTheHostsCodes) {
  auto unlisted = client_.With(domain::VaultID("V9")).ListFileChanges(ctx_, {.Since = {}, .Events = all_, .Limit = 0});
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));
  host_.Program("HostVaultService/ListFileChanges", {.code = 1, .times = 1});
  auto shown = client_.ListFileChanges(ctx_, {.Since = {}, .Events = all_, .Limit = 0});
  ASSERT_FALSE(shown);
  EXPECT_TRUE(base::Is(shown.error(), domain::ErrNoVault()));
}

// The prefix must stand at the very start and a vault must follow it, so the bare prefix fails
// like an unrelated event.
TEST(FilesChangedEventTest, ReadsTheVault) {
  struct Case {
    std::string event;
    std::string vault;
    bool ok;
  };
  const std::vector<Case> cases = {{"onFilesChanged:V1", "V1", true},
                                   {"onFilesChanged:", "", false},
                                   {"onFilesChanged", "", false},
                                   {"onStart", "", false},
                                   {"xonFilesChanged:V1", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(ReadFilesChangedEvent(c.event), std::make_pair(c.vault, c.ok));
  }
}

TEST_F(FeedTest, WatchMovesDeliversEachNoticeAndEndsOnCancel) {
  // Counted before the watch starts, to be compared once the block below has destroyed it.
  const size_t before = ThreadCount();
  {
    auto [ctx, cancel] = base::WithCancel(ctx_);
    auto watch = client_.WatchMoves(ctx);
    ASSERT_TRUE(watch) << watch.error().Message();
    // The first message only said the watch runs: nothing is waiting.
    EXPECT_FALSE((*watch)->Moves().TryPop());
    for (int i = 0; i < 3; ++i) {
      host_.SignalMoves();
      // Reads with ctx_ and not the watch's ctx, so that after cancel the loop below still sees
      // the queue close instead of failing on its own ended context. Each signal is read before
      // the next one, as the queue holds a single notice.
      auto move = (*watch)->Next(ctx_);
      ASSERT_TRUE(move) << move.error().Message();
      EXPECT_FALSE(move->Err);
    }
    cancel();
    // Closed without a failing notice.
    for (;;) {
      auto move = (*watch)->Next(ctx_);
      if (!move) {
        EXPECT_TRUE(base::Is(move.error(), base::ErrQueueClosed()));
        break;
      }
      EXPECT_FALSE(move->Err);
    }
  }
  // Polled, because threads besides the watch's own task may take a little longer to end.
  EXPECT_TRUE(base::testing::Eventually([&] { return ThreadCount() <= before; }));
}

// A clean end closes the queue with no notice, while a failure gives exactly one. A not-found code
// becomes the vault-not-listed error, so the host's "no vault V1" does not appear; other failures
// keep their text.
TEST_F(FeedTest, AWatchThatEndsClosesItsQueueAfterAtMostOneFailure) {
  struct Case {
    std::string name;
    base::Error end;
    // The last notice's failure; empty: the queue closes without one.
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"clean end", {}, ""},
      {"broken", connect::NewError(connect::Code::kInternal, "the index went away"), "the index went away"},
      {"vault gone", connect::NewError(connect::Code::kNotFound, "no vault V1"), "the vault is not on the list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = client_.WatchMoves(ctx_);
    ASSERT_TRUE(watch) << watch.error().Message();
    host_.EndMoves(c.end);
    std::vector<Move> moves;
    // Ends on the first failed Next, so a second failure notice would be collected too and break
    // the size check.
    for (;;) {
      auto move = (*watch)->Next(ctx_);
      if (!move) break;
      moves.push_back(*move);
    }
    if (c.failure.empty()) {
      EXPECT_TRUE(moves.empty());
      continue;
    }
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_TRUE(moves[0].Err);
    EXPECT_EQ(connect::MessageOf(moves[0].Err), c.failure);
  }
}

// WatchMoves waits for the stream's first message before it hands out a watch. A stream that fails
// earlier is therefore an error of the call itself, not a notice in a queue.
TEST_F(FeedTest, AWatchThatCannotBeginGivesNoQueue) {
  auto unlisted = client_.With(domain::VaultID("V9")).WatchMoves(ctx_);
  ASSERT_FALSE(unlisted);
  EXPECT_TRUE(base::Is(unlisted.error(), domain::ErrVaultNotListed()));

  host_.Program("HostVaultService/WatchMoves",
                {.status = base::ErrorCode::kUnavailable, .message = "watch moves: no index", .times = 1});
  auto refused = client_.WatchMoves(ctx_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(connect::MessageOf(refused.error()), "watch moves: no index");
  EXPECT_EQ(refused.error().Code(), base::ErrorCode::kUnavailable);

  host_.Show("");  // the fake refuses a watch of no vault before its first message
  auto none = client_.WatchMoves(ctx_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Code(), base::ErrorCode::kFailedPrecondition);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host
