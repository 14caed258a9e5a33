#include "plugin/sdk/autorun/autorun.h"

#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/deep_json.h"
#include "base/testing/temp_tree.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/autorun/testing/shown.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/processenv/testing/reports.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"

namespace quorl::plugin::sdk::autorun {
namespace {

namespace fakehost = ::quorl::plugin::sdk::testing::fakehost;
using base::Context;
using nlohmann::json;
using processenv::testing::RecordedReports;
using testing::FixedShownVault;

// The file test of a plugin that reads scans.
bool IsScan(std::string_view path) {
  for (std::string_view ext : {".pdf", ".png", ".jpg"}) {
    if (path.ends_with(ext)) return true;
  }
  return false;
}

class FakeRuns final : public Runs {
 public:
  base::Result<bool> IsRunning(const Context&, const std::string&, const std::string& path) override {
    std::lock_guard lock(mu);
    asked.push_back(path);
    return running.contains(path);
  }
  base::Result<State> Start(const Context&, const std::string&, const std::string& path) override {
    std::lock_guard lock(mu);
    started.push_back(path);
    if (path == stop_at && stop) {
      stop();
      return base::Fail(base::ErrCanceled());
    }
    if (failing.contains(path)) return base::Fail(base::NewError("no turn"));
    if (done.contains(path)) return State::kDone;
    running.insert(path);
    return State::kStarted;
  }
  std::mutex mu;
  std::vector<std::string> started, asked;
  std::set<std::string> running, done, failing;
  // Starting this path stops the pass, as the plugin's stop does.
  std::string stop_at;
  base::CancelFunc stop;
};

class FeedTest : public ::testing::Test {
 protected:
  FeedTest() {
    auto http = host_.NewInMemoryClient();
    vaults_ = std::make_unique<host::Client>(host::NewClientOver(http, host_.BaseUrl(), "token-1"));
    stores_ = std::make_unique<host::StoreClient>(host::NewStoreClientOver(http, host_.BaseUrl(), "token-1"));
    open_ = std::make_unique<HostVaults>(*vaults_, *stores_);
    follower_ = std::make_unique<Follower>(*open_, runs_, IsScan, Names{"recognize ", "walk the scans"}, &reports_);
  }
  host::StoreClient Store() const { return stores_->With(host::domain::VaultID("V1")); }
  json Pending() const {
    auto bytes = Store().Read(Context::Background(), kPendingFile);
    return bytes ? json::parse(*bytes) : json();
  }

  fakehost::FakeHost host_;
  std::unique_ptr<host::Client> vaults_;
  std::unique_ptr<host::StoreClient> stores_;
  std::unique_ptr<HostVaults> open_;
  FakeRuns runs_;
  RecordedReports reports_;
  std::unique_ptr<Follower> follower_;
};

TEST_F(FeedTest, PendingScansStartInTheOrderOfTheirSourceIds) {
  host_.Feed().Record("V1", "c.pdf", "file.added", 100);
  host_.Feed().Record("V1", "a.png", "file.added", 12);
  host_.Feed().Record("V1", "notes.md", "file.added", 3);
  host_.Feed().Record("V1", "b.jpg", "file.added", 7);
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started, (std::vector<std::string>{"b.jpg", "a.png", "c.pdf"}));
  EXPECT_EQ(Pending(), (json{{"version", 1}, {"files", {{"100", "c.pdf"}, {"12", "a.png"}, {"7", "b.jpg"}}}}));

  // Runs still live stay pending; those that ended leave.
  runs_.running.erase("a.png");
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started.size(), 3u);
  EXPECT_EQ(Pending(), (json{{"version", 1}, {"files", {{"100", "c.pdf"}, {"7", "b.jpg"}}}}));
}

TEST_F(FeedTest, MovesRemovalsAndFailedStartsKeepTheRecordRight) {
  // The first pass walks the added files only; what follows is read change by change.
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  host_.Feed().Record("V1", "draft.txt", "file.added", 1);
  host_.Feed().Record("V1", "draft.pdf", "file.moved", 1);
  host_.Feed().Record("V1", "keep.png", "file.added", 2);
  host_.Feed().Record("V1", "keep.txt", "file.moved", 2);
  host_.Feed().Record("V1", "gone.pdf", "file.added", 3);
  host_.Feed().Record("V1", "gone.pdf", "file.removed", 3);
  host_.Feed().Record("V1", "done.pdf", "file.added", 4);
  host_.Feed().Record("V1", "done.pdf", "file.changed", 4);
  host_.Feed().Record("V1", "fails.pdf", "file.added", 5);
  runs_.done.insert("done.pdf");
  runs_.failing.insert("fails.pdf");
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started, (std::vector<std::string>{"draft.pdf", "done.pdf", "fails.pdf"}));
  EXPECT_EQ(Pending(), (json{{"version", 1}, {"files", {{"1", "draft.pdf"}, {"5", "fails.pdf"}}}}));
  EXPECT_EQ(reports_.Lines(), std::vector<std::string>{"recognize fails.pdf: no turn"});

  // A failed start is tried again at the next pass.
  runs_.failing.clear();
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started.back(), "fails.pdf");
}

TEST_F(FeedTest, AStopDuringTheStartsReportsNothingAndStartsNothingMore) {
  host_.Feed().Record("V1", "a.pdf", "file.added", 1);
  host_.Feed().Record("V1", "b.pdf", "file.added", 2);
  host_.Feed().Record("V1", "c.pdf", "file.added", 3);
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  runs_.stop_at = "b.pdf";
  runs_.stop = cancel;
  auto pass = follower_->Execute(ctx, "V1");
  ASSERT_FALSE(pass);
  EXPECT_TRUE(base::Is(pass.error(), base::ErrCanceled())) << pass.error().Message();
  EXPECT_EQ(runs_.started, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_TRUE(reports_.Lines().empty()) << reports_.Lines()[0];

  // The next pass starts what the stop left.
  runs_.stop_at.clear();
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started, (std::vector<std::string>{"a.pdf", "b.pdf", "b.pdf", "c.pdf"}));
}

TEST_F(FeedTest, APendingRecordOfAnotherVersionWalksTheWholeFeedAgain) {
  host_.Feed().Record("V1", "a.pdf", "file.added", 1);
  ASSERT_TRUE(follower_->Execute(Context::Background(), "V1"));
  ASSERT_EQ(runs_.started.size(), 1u);

  // A new process reads the record; a record it cannot read resets the cursor.
  ASSERT_TRUE(Store().Write(Context::Background(), kPendingFile, R"({"version":2,"files":{}})"));
  runs_.running.clear();
  runs_.done.insert("a.pdf");
  const HostVaults fresh_vaults(*vaults_, *stores_);
  Follower fresh(fresh_vaults, runs_, IsScan, Names{"recognize ", "walk the scans"}, nullptr);
  ASSERT_TRUE(fresh.Execute(Context::Background(), "V1"));
  EXPECT_EQ(runs_.started, (std::vector<std::string>{"a.pdf", "a.pdf"}));
  EXPECT_EQ(Pending(), (json{{"version", 1}, {"files", json::object()}}));
}

TEST(PendingTest, OnlyARecordOfVersionOneCounts) {
  EXPECT_EQ(ParsePending(R"({"version":1,"files":{"7":"a.pdf"}})"), (std::map<int64_t, std::string>{{7, "a.pdf"}}));
  EXPECT_EQ(ParsePending(R"({"version":1})"), (std::map<int64_t, std::string>{}));
  EXPECT_EQ(ParsePending(R"({"version":1,"files":null})"), (std::map<int64_t, std::string>{}));
  for (std::string_view bad : {"", "[]", R"({"version":2,"files":{}})", R"({"files":{}})",
                               R"({"version":1,"files":{"x":"a.pdf"}})", R"({"version":1,"files":{"7":1}})"}) {
    EXPECT_FALSE(ParsePending(bad)) << bad;
  }
}

TEST(AutomaticTest, OnlyExactlyTrueSwitchesOnAndOnlyASwitchOnRunsAPass) {
  fakehost::FakeHost host;
  host.Feed().Record("V1", "a.pdf", "file.added", 1);
  auto http = host.NewInMemoryClient();
  const host::Client vaults = host::NewClientOver(http, host.BaseUrl(), "token-1");
  const host::StoreClient stores = host::NewStoreClientOver(http, host.BaseUrl(), "token-1");
  FakeRuns runs;
  const HostVaults open(vaults, stores);
  Follower follower(open, runs, IsScan, Names{"recognize ", "walk the scans"}, nullptr);
  FixedShownVault shown(std::string("V1"));
  {
    Automatic automatic(follower, shown, "recognizeAutomatically", nullptr);
    for (const char* value : {"True", "1", "yes"}) automatic.UpdateSettings({{"recognizeAutomatically", value}});
    ASSERT_TRUE(automatic.HandleEvent(Context::Background(), "onFilesChanged:V1"));
    EXPECT_TRUE(runs.started.empty());
    automatic.UpdateSettings({{"recognizeAutomatically", "true"}});
    automatic.UpdateSettings({{"recognizeAutomatically", "true"}});
    automatic.UpdateSettings({{"recognizeAutomatically", "false"}});
    automatic.UpdateSettings({{"recognizeAutomatically", "true"}});
    ASSERT_TRUE(automatic.HandleEvent(Context::Background(), "onFilesChanged:"));
    automatic.Close();
  }
  EXPECT_EQ(shown.Asked(), 2);
}

TEST(SlotTest, EventsBeforeTheFeedIsSetDoNothing) {
  fakehost::FakeHost host;
  host.Feed().Record("V1", "a.pdf", "file.added", 1);
  auto http = host.NewInMemoryClient();
  FakeRuns runs;
  const HostVaults open(host::NewClientOver(http, host.BaseUrl(), "token-1"),
                       host::NewStoreClientOver(http, host.BaseUrl(), "token-1"));
  Follower follower(open, runs, IsScan, Names{"recognize ", "walk the scans"}, nullptr);
  Slot slot;
  ASSERT_TRUE(slot.HandleEvent(Context::Background(), "onFilesChanged:V1"));
  FixedShownVault no_window(base::Fail(base::NewError("no window")));
  auto feed = std::make_shared<Automatic>(follower, no_window, "recognizeAutomatically", nullptr);
  feed->UpdateSettings({{"recognizeAutomatically", "true"}});
  feed->Close();
  EXPECT_TRUE(runs.started.empty());
  slot.Set(feed);
  ASSERT_TRUE(slot.HandleEvent(Context::Background(), "onFilesChanged:V1"));
  EXPECT_EQ(runs.started, std::vector<std::string>{"a.pdf"});
}

TEST(PendingTest, ARecordNestedTooDeeplyIsNone) {
  const std::string record = EncodePending({{7, "a.pdf"}});
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_EQ(ParsePending(base::testing::WithMember(record, c.Text())), std::nullopt) << c.name;
  }
  EXPECT_EQ(ParsePending(base::testing::WithMember(record, base::testing::NestedJson(true, 255))),
            (std::map<int64_t, std::string>{{7, "a.pdf"}}));
}

}  // namespace
}  // namespace quorl::plugin::sdk::autorun
