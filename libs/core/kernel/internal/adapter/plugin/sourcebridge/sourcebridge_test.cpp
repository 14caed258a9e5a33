#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/storage/storage.h"
#include "core/kernel/internal/adapter/plugin/storage/testing/versions.h"

namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge {
namespace {

using base::testing::Eventually;
using lifecycle::testing::LogLines;
using lifecycle::testing::PluginHost;

// Shared by the installed plugin, the resolver's answer, the description file's name and the
// reports. The time limit test also spells it out inside an expected message.
constexpr const char* kID = "t.source";

// The resolver and the watch of the composition: one plugin, or none; the
// pushes are the test's.
class Plugins final : public CapabilityResolver, public ConfigWatcher, public ConfigRevisions {
 public:
  // An empty `plugin` or another capability fails with `UnavailableError`, which an opening turns
  // into a null source without an error.
  base::Result<std::string> ResolveCapabilityOwner(const std::string& capability) const override {
    if (plugin.empty() || capability != kCapability) {
      return base::Fail(base::MakeError<domain::plugin::UnavailableError>(
          capability, "", domain::plugin::UnavailableReason::kNotInstalled, base::Error()));
    }
    return plugin;
  }
  // Holds a single callback: a second watch replaces the first, so a push reaches only the source
  // opened last.
  std::function<void()> WatchPluginConfig(const std::string& id, std::function<void()> callback) override {
    std::lock_guard lock(mu);
    watched = id;
    push = std::move(callback);
    // Captures `this`, so it may only run while this object is alive.
    return [this] {
      std::lock_guard lock(mu);
      push = nullptr;
    };
  }
  std::string GetPluginConfigRevision(const std::string&) const override {
    std::lock_guard lock(mu);
    return revision;
  }
  void Push() {
    std::function<void()> run;
    {
      // Copies the callback under the lock and runs it after the release. A callback that asks for
      // the revision or ends the watch takes the same non-recursive mutex and would otherwise
      // deadlock.
      std::lock_guard lock(mu);
      run = push;
    }
    // Null before the first watch and after a stopped one; a push then does nothing.
    if (run) run();
  }

  std::string plugin = kID;
  // Mutable because the const revision getter locks it. `plugin` is read without it, so a test
  // sets that before opening.
  mutable std::mutex mu;
  std::string revision = "rev-1";
  std::string watched;
  std::function<void()> push;
};

// The plugin storage's description files in the test's folder.
class Files final : public DescriptionFiles {
 public:
  // Both roots lie under the given folder; the tests find a description at
  // `cache/sources/<id>.json` below it.
  explicit Files(const std::string& root) : storage_(nullptr, &version_) {
    storage_.SetStorageRoots(root + "/cache", root + "/data");
  }
  std::optional<std::string> ReadSourceDescription(const std::string& id) const override {
    return storage_.ReadSourceDescription(id);
  }
  void WriteSourceDescription(const std::string& id, const std::string& bytes) const override {
    storage_.WriteSourceDescription(id, bytes);
  }

 private:
  // Declared before `storage_`, which is given its address: it is built first and destroyed last.
  storage::testing::FixedVersion version_{"1"};
  storage::Storage storage_;
};

// Member order matters: `calls`, `describe` and `files` are built from `host.root`, so `host` has
// to come first.
struct Fixture {
  PluginHost host;
  Plugins plugins;
  std::string calls = host.root + "/source.calls";
  std::string describe = host.root + "/source.describe";
  Files files{host.root + "/storage"};
  std::mutex reportsMu;
  std::vector<std::string> reports;  // "ok" for a null error
  base::testing::FakeClock describeClock;

  // Both paths are set before an opening can start the process. The default answer's values, such
  // as width 8 and hint 0.42, are expected literally by several tests.
  Fixture() {
    host.Install(kID);
    host.Set("QUORL_TEST_SOURCE_CALLS", calls);
    host.Set("QUORL_TEST_SOURCE_DESCRIBE", describe);
    Answer(R"({"name":"mini","recipe":"mini-v1","width":8,"chunkTokens":200,"minTextLength":20,"concurrency":2,"floorHint":0.42})");
  }
  // Replaces the previous answer. The temporary stream closes at the end of the statement, so the
  // text is on disk before the next opening or push. Besides JSON, `refuse:` plus a text makes the
  // plugin fail with that text, and `hang` leaves the call unanswered.
  void Answer(const std::string& json) { std::ofstream(describe) << json; }

  Binding Bind(Descriptions* kept, base::Clock* clock = nullptr) {
    Binding b;
    b.Activator = host.activation.get();
    b.Plugins = &plugins;
    b.Watcher = &plugins;
    b.Kept = kept;
    b.Clock = clock;
    b.ReportRead = [this](const std::string& id, const base::Error& err) {
      // The time limit test opens on a second thread, hence the lock.
      std::lock_guard lock(reportsMu);
      reports.push_back(id + ": " + (err ? err.Message() : "ok"));
    };
    return b;
  }
  // Null either after a failed opening, which is also recorded as a test failure, or when no
  // plugin serves the capability.
  std::unique_ptr<Source> Open(Descriptions* kept) {
    auto opened = Bind(kept).OpenWatching(base::Context::Background());
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    return opened ? std::move(*opened) : nullptr;
  }
  std::vector<std::string> Reports() {
    std::lock_guard lock(reportsMu);
    return reports;
  }
  // Counts log lines that are exactly `describe`, so it measures calls that reached the plugin,
  // not openings.
  int Describes() {
    int n = 0;
    for (const auto& line : LogLines(calls)) n += line == "describe";
    return n;
  }
  // A plugin without a supervisor or without usage counts as zero leases, so zero alone does not
  // show that the plugin ran.
  size_t Leases() {
    auto sup = host.sups->Get(kID);
    auto usage = sup ? sup->GetUsage() : std::nullopt;
    return usage ? usage->LeaseCount : 0;
  }
};

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SourceBridgeTest, TheDescriptionIsAskedOnceAcrossOpeningsAndARestart) {
  Fixture f;
  {
    // The second opening is served from this object's memory.
    Descriptions kept(&f.files, &f.plugins);
    auto first = f.Open(&kept);
    auto second = f.Open(&kept);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->Describe().Name, "mini");
    EXPECT_EQ(second->GetFloorHint(), 0.42);
  }
  {
    // A program restart: the memory is gone, the file is not.
    Descriptions kept(&f.files, &f.plugins);
    auto again = f.Open(&kept);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Describe().Width, 8);
  }
  EXPECT_EQ(f.Describes(), 1);
  EXPECT_EQ(f.host.Spawned().size(), 1u);
  // Compares the whole text, so the order of the keys and the form of the numbers are fixed too.
  EXPECT_EQ(ReadFile(f.host.root + "/storage/cache/sources/" + kID + ".json"),
            R"({"revision":"rev-1","name":"mini","recipe":"mini-v1","width":8,"chunkTokens":200,)"
            R"("minTextLength":20,"concurrency":2,"floorHint":0.42})");
  // Three openings give three reports, though the plugin was asked once: a description from the
  // cache is reported as a success as well.
  EXPECT_EQ(f.Reports(), (std::vector<std::string>(3, std::string(kID) + ": ok")));

  // A new revision (a setting, the version or the profile changed) asks again.
  f.plugins.revision = "rev-2";
  // Starts with empty memory, so only the rev-1 file could answer, and its revision no longer
  // matches.
  Descriptions kept(&f.files, &f.plugins);
  auto changed = f.Open(&kept);
  EXPECT_EQ(f.Describes(), 2);
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SourceBridgeTest, AFileThatIsNotADescriptionOfThisRevisionIsAskedAgain) {
  const std::string good = EncodeDescriptionFile("rev-1", Described{{"m", "r", 8, 1, 1, 1}, 0.5});
  // In turn: broken JSON, an array instead of an object, another revision, a file over the size
  // limit (70000 bytes of padding against 65536), and one with keys left out.
  for (const std::string& file : {std::string("{"), std::string("[]"), EncodeDescriptionFile("rev-0", {}),
                                  good.substr(0, good.size() - 1) + ",\"pad\":\"" + std::string(70000, 'x') + "\"}",
                                  std::string(R"({"revision":"rev-1","name":"m"})")}) {
    // A new fixture per case starts the log empty, so a count of one means the file was refused
    // and the plugin asked.
    Fixture f;
    std::filesystem::create_directories(f.host.root + "/storage/cache/sources");
    std::ofstream(f.host.root + "/storage/cache/sources/" + kID + ".json") << file;
    Descriptions kept(&f.files, &f.plugins);
    auto source = f.Open(&kept);
    EXPECT_EQ(f.Describes(), 1) << file.substr(0, 40);
    EXPECT_EQ(source->Describe().Name, "mini");
  }
}

TEST(SourceBridgeTest, WithoutARevisionEveryOpeningAsksAndNothingIsWritten) {
  Fixture f;
  f.plugins.revision = "";
  Descriptions kept(&f.files, &f.plugins);
  // Both openings share `kept`, yet the plugin is asked twice: an empty revision keeps nothing in
  // memory either.
  auto first = f.Open(&kept);
  auto second = f.Open(&kept);
  EXPECT_EQ(f.Describes(), 2);
  EXPECT_FALSE(std::filesystem::exists(f.host.root + "/storage/cache/sources/" + std::string(kID) + ".json"));
}

TEST(SourceBridgeTest, AnswersOutOfRangeAreCounted) {
  Fixture f;
  // Values out of range are adjusted, not refused: concurrency 0 becomes 1, while -5 tokens, a
  // minimum length of -1 and a hint of -0.2 become 0.
  f.Answer(R"({"name":"m","recipe":"r","width":4,"chunkTokens":-5,"minTextLength":-1,"concurrency":0,"floorHint":-0.2})");
  auto source = f.Open(nullptr);
  const auto d = source->Describe();
  EXPECT_EQ(d.Concurrency, 1);
  EXPECT_EQ(d.ChunkTokens, 0);
  EXPECT_EQ(d.MinTextLength, 0);
  EXPECT_EQ(source->GetFloorHint(), 0);
}

TEST(SourceBridgeTest, NoPluginForTheCapabilityGivesNoSourceAndNoError) {
  Fixture f;
  f.plugins.plugin = "";
  auto opened = f.Bind(nullptr).OpenWatching(base::Context::Background());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, nullptr);
  EXPECT_TRUE(f.Reports().empty());
  EXPECT_TRUE(f.host.Spawned().empty());
}

TEST(SourceBridgeTest, ARefusalLeavesTheSourceUndescribedWithThePluginsOwnWords) {
  Fixture f;
  f.Answer("refuse:the model is still downloading");
  Descriptions kept(&f.files, &f.plugins);
  // A refused description is not a failed opening: the source exists, undescribed, and the refusal
  // goes to the report.
  auto source = f.Open(&kept);
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->Describe().IsDescribed());
  EXPECT_EQ(f.Reports(), (std::vector<std::string>{std::string(kID) + ": the model is still downloading"}));

  // A later push that the plugin answers describes it and clears the item.
  f.Answer(R"({"name":"m","recipe":"r","width":4,"concurrency":1})");
  // The re-read ends before `Push` returns, so the next lines check its result without waiting.
  // Keys absent from this answer are accepted.
  f.plugins.Push();
  EXPECT_EQ(source->Describe().Width, 4);
  EXPECT_EQ(f.Reports().back(), std::string(kID) + ": ok");
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SourceBridgeTest, ADescribePastTheTimeLimitDidNotAnswer) {
  Fixture f;
  f.Answer("hang");
  base::testing::FakeClock clock;
  auto binding = f.Bind(nullptr, &clock);
  // The opening blocks until the fake clock moves, so it needs a thread of its own.
  auto opening = std::async(std::launch::async, [&] { return binding.OpenWatching(base::Context::Background()); });
  // Waits for the timer as well as the call: time advanced before the timer exists would not count
  // towards its limit.
  ASSERT_TRUE(Eventually([&] { return f.Describes() == 1 && clock.PendingTimers() == 1; }));
  clock.Advance(kDescribeTimeLimit - std::chrono::milliseconds(1));
  // At 9.999 of 10 seconds the opening must still wait; the 50 ms are real time, in which a limit
  // that fired early would show.
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(std::chrono::milliseconds(1));
  auto opened = opening.get();
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE((*opened)->Describe().IsDescribed());
  EXPECT_EQ(f.Reports(), (std::vector<std::string>{std::string(kID) + ": the search source t.source did not answer"}));
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

TEST(SourceBridgeTest, APushTellsTheFollowersOnlyOfAChangeBesideTheFloorHint) {
  Fixture f;
  Descriptions kept(&f.files, &f.plugins);
  std::vector<std::string> told;
  auto binding = f.Bind(&kept);
  // Listeners are registered during the opening, and the first description is not announced to
  // them: `told` is still empty after the first push.
  binding.Follow = [&](Source& source) {
    source.OnDescriptionChange([&] { told.push_back("first"); });
    source.OnDescriptionChange([&] { told.push_back("second"); });
  };
  auto opened = binding.OpenWatching(base::Context::Background());
  ASSERT_TRUE(opened && *opened);
  Source& source = **opened;
  EXPECT_EQ(f.plugins.watched, kID);

  f.Answer(R"({"name":"mini","recipe":"mini-v1","width":8,"chunkTokens":200,"minTextLength":20,"concurrency":2,"floorHint":0.6})");
  f.plugins.Push();
  // The hint moves from 0.42 to 0.6 and is adopted silently; only the width change from 8 to 16
  // below is announced.
  EXPECT_EQ(source.GetFloorHint(), 0.6);
  EXPECT_TRUE(told.empty());

  f.Answer(R"({"name":"mini","recipe":"mini-v1","width":16,"chunkTokens":200,"minTextLength":20,"concurrency":2,"floorHint":0.6})");
  f.plugins.Push();
  EXPECT_EQ(source.Describe().Width, 16);
  EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));

  // A failed re-read keeps the description and tells nobody.
  f.Answer("refuse:busy");
  f.plugins.Push();
  EXPECT_EQ(source.Describe().Width, 16);
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(f.Reports().back(), std::string(kID) + ": busy");

  // Closed, it follows nothing more.
  source.Close();
  // Closing ran the stop function, which cleared the slot.
  EXPECT_EQ(f.plugins.push, nullptr);
}

TEST(SourceBridgeTest, CallsSendWhatTheyAreGivenWithinTheLimits) {
  Fixture f;
  Descriptions kept(&f.files, &f.plugins);
  auto source = f.Open(&kept);
  ASSERT_TRUE(source);
  const auto ctx = base::Context::Background();
  const searchsource::Place place{shared::note::domain::VaultID("v1"), "mini-v1|int8@0.4"};

  // No texts: no call, and no process started for it.
  auto none = source->IndexTexts(ctx, place, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  auto noQueries = source->EmbedQueries(ctx, {});
  ASSERT_TRUE(noQueries.has_value());

  struct Case {
    int64_t limit;
    std::string sent;
  } cases[] = {{-1, "search 0 note,file"}, {2000000, "search 1048576 note,file"}, {7, "search 7 note,file"}};
  for (const auto& c : cases) {
    searchsource::Query query{"rivers", {shared::note::domain::SourceKind("note"), shared::note::domain::SourceKind("file")},
                              "", c.limit, 0.25};
    auto matches = source->SearchChunks(ctx, place, query);
    ASSERT_TRUE(matches.has_value()) << matches.error().Message();
    // The test plugin returns the query's text as the chunk ID and its 0.25 as the score, which
    // shows that both arrived.
    EXPECT_EQ(*matches, (std::vector<searchsource::Match>{{shared::note::domain::ChunkID("rivers"), 0.25}}));
    EXPECT_EQ(LogLines(f.calls).back(), c.sent);
  }

  auto vectors = source->EmbedQueries(ctx, {"a river", "a mountain"});
  ASSERT_TRUE(vectors.has_value());
  ASSERT_EQ(vectors->size(), 2u);
  EXPECT_EQ((*vectors)[0].size(), 8u);
  auto indexed = source->IndexTexts(
      ctx, place, {{shared::note::domain::ChunkID("c1"), "a.md", "", "a river"}});
  ASSERT_TRUE(indexed.has_value());
  // The same text, `a river`, gives the same vector whether embedded as a query or indexed.
  EXPECT_EQ(*indexed, (searchsource::Vectors{(*vectors)[0]}));
  EXPECT_EQ(LogLines(f.calls), (std::vector<std::string>{"describe", "search 0 note,file", "search 1048576 note,file",
                                                         "search 7 note,file", "embed 2", "index 1"}));
  EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
}

// Prepare starts the plugin and embeds one short query; once a call of the
// source's own has begun it asks nothing, that call getting it ready.
TEST(SourceBridgeTest, PrepareEmbedsOneQueryUnlessACallBeganFirst) {
  const auto ctx = base::Context::Background();
  const searchsource::Place place{shared::note::domain::VaultID("v1"), "r|int8@0.4"};
  struct Case {
    std::string name;
    std::function<void(Source&)> before;
    // True when `Prepare` embedded its own query, false when an earlier call made that
    // unnecessary. The log holds one line in either case.
    bool want;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"nothing before", nullptr, true, {"embed 1"}},
      {"a query before", [&](Source& s) { (void)s.EmbedQueries(ctx, {"a river"}); }, false, {"embed 1"}},
      {"a search before",
       [&](Source& s) { (void)s.SearchChunks(ctx, place, searchsource::Query{.Text = "rivers", .Limit = 1}); }, false,
       {"search 1 "}},
      {"indexing before",
       [&](Source& s) { (void)s.IndexTexts(ctx, place, {{shared::note::domain::ChunkID("c1"), "a.md", "", "a"}}); },
       false, {"index 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Descriptions kept(&f.files, &f.plugins);
    // Described from a file, so only the calls start the plugin.
    kept.Put(kID, Described{{"m", "r", 8, 0, 0, 1}, 0});
    auto source = f.Open(&kept);
    ASSERT_TRUE(source);
    if (c.before) c.before(*source);
    auto prepared = source->Prepare(ctx);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().Message();
    EXPECT_EQ(*prepared, c.want);
    EXPECT_EQ(LogLines(f.calls), c.calls);
    EXPECT_TRUE(Eventually([&] { return f.Leases() == 0; }));
  }
}

TEST(SourceBridgeTest, ACallOnAStoppedPluginFailsAndHoldsNothing) {
  Fixture f;
  f.host.SetFor(kID, "QUORL_TEST_EXIT_AFTER_READY", "0");
  Descriptions kept(&f.files, &f.plugins);
  // Described from a file, so the first start is the call's own.
  kept.Put(kID, Described{{"m", "r", 8, 0, 0, 1}, 0});
  auto source = f.Open(&kept);
  ASSERT_TRUE(source);
  auto vectors = source->EmbedQueries(base::Context::Background(), {"x"});
  EXPECT_FALSE(vectors.has_value());
  // Checked at once, without polling: the failed call must have given its lease back by the time
  // it returns.
  EXPECT_EQ(f.Leases(), 0u);
}

TEST(SourceBridgeTest, ADescriptionFileNestedTooDeeplyIsNone) {
  const std::string good = EncodeDescriptionFile("rev-1", Described{{"m", "r", 8, 1, 1, 1}, 0.5});
  // Each case adds a deeply nested member to a file that is otherwise good.
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(DecodeDescriptionFile(base::testing::WithMember(good, c.Text()))) << c.name;
  }
  // A member nested 255 levels still decodes, so the failures above come from the depth and not
  // from the extra member.
  auto at_limit = DecodeDescriptionFile(base::testing::WithMember(good, base::testing::NestedJson(true, 255)));
  ASSERT_TRUE(at_limit) << at_limit.error().Message();
  EXPECT_EQ(at_limit->first, "rev-1");
}

}  // namespace
}  // namespace quorl::core::kernel::internal::adapter::plugin::sourcebridge
