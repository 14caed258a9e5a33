/*
 * Tests Follow, ReadCursor and Forget, first against scripted parts and then against the fake
 * host. Script plays a fixed list of pages, MemoryStore holds the cursor file and counts writes,
 * and Calls records what the handler and the review were given. Most tests set these three up, run
 * Follow once and compare the calls made with the cursor left in the store. The last test runs
 * Follow several times over one FakeHost, where each run starts from the cursor the run before it
 * stored.
 */
#include "plugin/sdk/host/changes/changes.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace quorl::plugin::sdk::host::changes {
namespace {

using testing::fakehost::FakeHost;

// A lister that answers the pages it was given, in order, and keeps the
// cursors it was asked with.
class Script final : public FileChangeLister {
 public:
  explicit Script(std::vector<FileChangePage> pages) : pages_(std::move(pages)) {}
  base::Result<FileChangePage> ListFileChanges(const base::Context&, const FileChangeQuery& query) const override {
    // Recorded before the check below, so a call that runs past the script is kept too.
    asked.push_back(query.Since);
    if (next_ >= pages_.size()) return base::Fail(base::NewError("no more pages scripted"));
    return pages_[next_++];
  }
  // Mutable, like next_, because ListFileChanges is const in the interface while the script has to
  // remember its progress.
  mutable std::vector<FileChangeCursor> asked;

 private:
  std::vector<FileChangePage> pages_;
  mutable size_t next_ = 0;
};

// A store in memory that counts its writes.
class MemoryStore final : public Store {
 public:
  base::Result<std::string> Read(const base::Context&, std::string_view name) const override {
    // Takes precedence over files, so a store can be made unreadable whatever it holds. A default
    // base::Error is no error, and Read then goes on to the map.
    if (read_error) return base::Fail(read_error);
    auto it = files.find(std::string(name));
    // Follows the rule of Store that a missing name matches ErrNotFound; ReadCursor would take
    // another error for a failure and not for a first run.
    if (it == files.end()) return base::Fail(domain::ErrNotFound());
    return it->second;
  }
  base::Result<void> Write(const base::Context&, std::string_view name, std::string bytes) const override {
    ++writes;
    files[std::string(name)] = std::move(bytes);
    return base::Ok();
  }
  mutable std::map<std::string, std::string> files;
  // Tells a cursor written twice with the same bytes from one written once, which the contents of
  // files can't show.
  mutable int writes = 0;
  base::Error read_error;
};

// SourceID is derived from seq to keep the two apart: Change(2, "b.md") has Seq 2 and SourceID 20.
FileChange Change(int64_t seq, std::string path) {
  return {.SourceID = seq * 10, .Path = std::move(path), .Event = "file.changed", .Seq = seq};
}

struct Calls {
  int reviews = 0;
  std::vector<std::vector<FileChange>> pages;
  // The handler fails on this call (1-based); 0: never.
  int fail_on = 0;

  Handler Handle() {
    // Holds a pointer to this Calls, which therefore has to outlive the handler and stay where it
    // is. The same goes for Reviewer.
    return [this](const base::Context&, const std::vector<FileChange>& changes) -> base::Result<void> {
      // Added before the failure check, so pages also counts the page that failed: with fail_on =
      // 2 the second call makes the size 2 and then fails.
      pages.push_back(changes);
      if (static_cast<int>(pages.size()) == fail_on) return base::Fail(base::NewError("the handler failed"));
      return base::Ok();
    };
  }
  Review Reviewer() {
    return [this](const base::Context&) -> base::Result<void> {
      ++reviews;
      return base::Ok();
    };
  }
};

const base::Context kCtx = base::Context::Background();
constexpr std::string_view kName = "feed.cursor.json";

TEST(FollowTest, AFirstRunReviewsOnceAndStoresTheHead) {
  // The store is empty, so the run asks from the zero cursor. The reset page leads to the review
  // and stores {"f", 7}; the second page, asked from there, brings nothing and ends the run.
  Script lister({{.Changes = {}, .Next = {"f", 7}, .IsReset = true, .HasMore = false},
                 {.Changes = {}, .Next = {"f", 7}, .IsReset = false, .HasMore = false}});
  MemoryStore store;
  Calls run;
  ASSERT_TRUE(Follow(kCtx, lister, store, kName, {"file.added"}, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.reviews, 1);
  EXPECT_TRUE(run.pages.empty());
  EXPECT_EQ(store.files[std::string(kName)], R"({"feedId":"f","seq":7})");
  // The second page's Next was no change: written once only.
  EXPECT_EQ(store.writes, 1);
  // The second question carries the cursor of the reset page, so the run went on from the new head
  // and not from the start.
  EXPECT_EQ(lister.asked, (std::vector<FileChangeCursor>{{"", 0}, {"f", 7}}));
}

TEST(FollowTest, AHandlerFailingOnPageTwoLeavesPageOnesCursor) {
  // Page one is handled and its cursor, seq 1, stored before page two is asked for. The handler
  // then fails on page two, so seq 2 is never written and b.md would come again on the next run.
  Script lister({{.Changes = {Change(1, "a.md")}, .Next = {"f", 1}, .IsReset = false, .HasMore = true},
                 {.Changes = {Change(2, "b.md")}, .Next = {"f", 2}, .IsReset = false, .HasMore = false}});
  MemoryStore store;
  store.files[std::string(kName)] = R"({"feedId":"f","seq":0})";
  Calls run{.fail_on = 2};
  auto followed = Follow(kCtx, lister, store, kName, {"file.changed"}, run.Handle(), run.Reviewer());
  ASSERT_FALSE(followed);
  // The handler's error comes back without a prefix, unlike those of the lister and the store.
  EXPECT_EQ(followed.error().Message(), "the handler failed");
  EXPECT_EQ(store.files[std::string(kName)], R"({"feedId":"f","seq":1})");
  EXPECT_EQ(run.pages.size(), 2u);
  EXPECT_EQ(run.reviews, 0);
}

TEST(FollowTest, ASecondResetInOneRunFails) {
  // The first reset is reviewed and stores {"f", 3}. The second, from feed "g", is refused before
  // its review and before its cursor is written, so one review and seq 3 remain.
  Script lister({{.Changes = {}, .Next = {"f", 3}, .IsReset = true, .HasMore = false},
                 {.Changes = {}, .Next = {"g", 5}, .IsReset = true, .HasMore = false}});
  MemoryStore store;
  Calls run;
  auto followed = Follow(kCtx, lister, store, kName, {"file.added"}, run.Handle(), run.Reviewer());
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error().Message(), "the file change feed reset again after a review");
  EXPECT_TRUE(base::Is(followed.error(), ErrResetAgain()));
  EXPECT_EQ(run.reviews, 1);
  EXPECT_EQ(store.files[std::string(kName)], R"({"feedId":"f","seq":3})");
}

TEST(FollowTest, TheStoredCursorAsItReads) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no file
    base::Error read_error;
    FileChangeCursor cursor;
    std::string error;
  };
  // An empty error means that ReadCursor succeeds. The three files that don't decode give the same
  // zero cursor as a missing one; only the store's own failure is an error.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, {}, {}, ""},
      {"not JSON", "{feedId", {}, {}, ""},
      {"not a cursor", "[1,2]", {}, {}, ""},
      {"empty", "", {}, {}, ""},
      {"stored", R"({"feedId":"f","seq":9})", {}, {"f", 9}, ""},
      {"unreadable", std::nullopt, base::NewError("the store is locked"), {}, "read feed.cursor.json: the store is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStore store;
    store.read_error = c.read_error;
    if (c.file) store.files[std::string(kName)] = *c.file;
    // ReadCursor asks the lister nothing, so an empty script is enough; a call to it would fail.
    Script lister({});
    auto cursor = ReadCursor(kCtx, lister, store, kName);
    if (!c.error.empty()) {
      ASSERT_FALSE(cursor);
      EXPECT_EQ(cursor.error().Message(), c.error);
      // The message has gained a prefix, yet the cause can still be matched through it.
      EXPECT_TRUE(base::Is(cursor.error(), c.read_error));
      continue;
    }
    ASSERT_TRUE(cursor) << cursor.error().Message();
    EXPECT_EQ(*cursor, c.cursor);
  }
}

TEST(FollowTest, AFeedThatBreaksItsOwnRulesStopsWithoutMovingTheCursor) {
  std::vector<FileChange> many;
  // One change more than the 1000 a page may hold.
  for (int i = 1; i <= 1001; ++i) many.push_back(Change(i, "a.md"));
  struct Case {
    std::string name;
    FileChangePage page;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a page beyond the host's size", {.Changes = many, .Next = {"f", 1001}, .IsReset = false, .HasMore = false},
       "read the file changes: a page of 1001 changes, at most 1000"},
      {"more without moving on", {.Changes = {}, .Next = {"f", 4}, .IsReset = false, .HasMore = true},
       "read the file changes: the feed promised more without moving on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script lister({c.page});
    MemoryStore store;
    // Seq 4 is also the Next of the second case, which makes that page one that promises more
    // without moving.
    store.files[std::string(kName)] = R"({"feedId":"f","seq":4})";
    Calls run;
    auto followed = Follow(kCtx, lister, store, kName, {"file.changed"}, run.Handle(), run.Reviewer());
    ASSERT_FALSE(followed);
    EXPECT_EQ(followed.error().Message(), c.error);
    // Both checks come before the handler, so no part of a refused page is handled and nothing is
    // written.
    EXPECT_TRUE(run.pages.empty());
    EXPECT_EQ(store.writes, 0);
  }
}

TEST(FollowTest, AListerFailureIsWrapped) {
  // With no pages the very first question fails, which leaves the handler, the review and the
  // store untouched.
  Script lister({});
  MemoryStore store;
  Calls run;
  auto followed = Follow(kCtx, lister, store, kName, {"file.changed"}, run.Handle(), run.Reviewer());
  ASSERT_FALSE(followed);
  EXPECT_EQ(followed.error().Message(), "read the file changes: no more pages scripted");
}

// Through the fake host: the vault client as the lister, the plugin's store
// of the vault as the cursor's home.
TEST(FollowHostTest, FollowsTheVaultsFeedFromItsStore) {
  FakeHost host;
  const Client client = NewClientOver(host.NewInMemoryClient(), host.BaseUrl(), "token-1").With(domain::VaultID("V1"));
  const StoreFiles store(NewStoreClientOver(host.NewInMemoryClient(), host.BaseUrl(), "token-1").With(domain::VaultID("V1")));
  const std::vector<std::string> events = {"file.added", "file.changed"};

  host.Feed().Record("V1", "old.md", "file.added");
  // Shared by all the runs below, so reviews and pages are running totals and not the counts of
  // one run.
  Calls run;
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.reviews, 1);  // no cursor yet: the head is taken after a review
  EXPECT_TRUE(run.pages.empty());

  host.Feed().Record("V1", "a.md", "file.added");
  // Not among the events asked for, so it is missing from the page, though it still takes a number
  // in the feed.
  host.Feed().Record("V1", "gone.md", "file.removed");
  host.Feed().Record("V1", "b.md", "file.changed");
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.reviews, 1);
  ASSERT_EQ(run.pages.size(), 1u);
  ASSERT_EQ(run.pages[0].size(), 2u);
  EXPECT_EQ(run.pages[0][0].Path, "a.md");
  EXPECT_EQ(run.pages[0][1].Path, "b.md");
  auto cursor = ReadCursor(kCtx, client, store, kName);
  ASSERT_TRUE(cursor);
  // The four records so far are old.md 1, a.md 2, gone.md 3 and b.md 4, so the cursor stands at
  // the last of them.
  EXPECT_EQ(cursor->Seq, 4);

  // Nothing new: no handler call.
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.pages.size(), 1u);

  // Forgotten, and a feed made anew: each leads to one more review.
  ASSERT_TRUE(Forget(kCtx, client, store, kName));
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.reviews, 2);
  host.Feed().Renew("V1");
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  EXPECT_EQ(run.reviews, 3);
  // A cursor the feed has dropped.
  host.Feed().Record("V1", "c.md", "file.added");
  host.Feed().Record("V1", "d.md", "file.added");
  host.Feed().Trim("V1", 6);
  ASSERT_TRUE(Follow(kCtx, client, store, kName, events, run.Handle(), run.Reviewer()));
  // One review each for the missing cursor, the forgotten one, the renewed feed and the trimmed
  // one.
  EXPECT_EQ(run.reviews, 4);
}

}  // namespace
}  // namespace quorl::plugin::sdk::host::changes
