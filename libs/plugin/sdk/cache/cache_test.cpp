/*
 * Checks the cache from outside: through the answers of Get, Put, HasFailed and Values, the text
 * of its file and the errors that reach its handler. Time is moved by hand on a fake clock, so
 * limits are hit to the nanosecond, while promises put threads in order and polling waits for
 * background outcomes. A cache with an empty name stays in memory; the FileCase tests give named
 * ones a folder, and a second cache with the same name and folder plays a restart. The clock and
 * the handler are lent to the cache, so they are declared ahead of it and outlive it.
 */
#include "plugin/sdk/cache/cache.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugin::sdk::cache {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using base::testing::FakeClock;
using List = std::vector<std::string>;

// A fake clock that counts its readings, so that a test can tell that a
// caller has come as far as reading the time under the cache's lock.
class CountingClock final : public base::Clock {
 public:
  base::Time Now() const override {
    ++reads;
    return fake.Now();
  }
  base::Timer After(std::chrono::nanoseconds d) override { return fake.After(d); }

  FakeClock fake;
  // Mutable because Now is const, atomic because a test polls it while another thread is inside
  // Get.
  mutable std::atomic<int> reads = 0;
};

// What the error handler received.
class Reports final : public ErrorSink {
 public:
  // Const because the cache holds its handler as a pointer to const, which is why the members are
  // mutable. The lock is needed since background loads report from their own threads while the
  // test reads.
  void Report(const base::Error& err) const override {
    std::lock_guard lock(mu_);
    errors_.push_back(err);
  }
  std::vector<base::Error> Errors() const {
    std::lock_guard lock(mu_);
    return errors_;
  }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& err : Errors()) out.push_back(err.Message());
    return out;
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<base::Error> errors_;
};

// A loader that counts its calls and answers what it is told.
struct Source {
  // The loader keeps a pointer to this Source, so the Source has to live until the last load ends,
  // a background load included. The answer is picked when the load runs, so a later Answer or Fail
  // also changes what loaders already handed out return.
  typename Cache<List>::Loader Loader() {
    return [this](const base::Context&) -> base::Result<List> {
      ++calls;
      std::lock_guard lock(mu);
      if (err) return base::Fail(err);
      return value;
    };
  }
  void Answer(List v) {
    std::lock_guard lock(mu);
    value = std::move(v);
    // Clears an earlier failure, which the loader looks at before the value.
    err = {};
  }
  void Fail(base::Error e) {
    std::lock_guard lock(mu);
    err = std::move(e);
  }

  std::atomic<int> calls = 0;
  std::mutex mu;
  List value = {"a"};
  base::Error err;
};

// The value of a Get that did not fail.
template <typename T>
std::optional<T> Answered(const base::Result<std::optional<T>>& got) {
  // An error and an empty answer both come back as nullopt. This check tells them apart: an error
  // fails the test, a Get that has nothing to give yet does not.
  EXPECT_TRUE(got) << got.error().Message();
  return got ? *got : std::nullopt;
}

const base::Context& Bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

std::string FileText(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // comparison.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the nine permission bits, since st_mode also carries the file type.
  return st.st_mode & 0777;
}

TEST(CacheTest, AnEntryExactlyTtlOldIsStale) {
  struct Case {
    std::chrono::nanoseconds age;
    bool loads;
  };
  // The value is put at 0s and is fresh while its age is below 10s: at 9.999999999s Get still
  // answers "old" without a load, at exactly 10s it loads "new".
  for (const Case& c : {Case{0ns, false}, Case{10s - 1ns, false}, Case{10s, true}, Case{11s, true}}) {
    SCOPED_TRACE(c.age.count());
    FakeClock clock;
    Cache<List> cache("", {.ttl = 10s, .clock = &clock});
    Source source;
    cache.Put("k", {"old"});
    clock.Advance(c.age);
    source.Answer({"new"});
    auto got = cache.Get(Bg(), "k", source.Loader());
    ASSERT_TRUE(got);
    EXPECT_EQ(source.calls, c.loads ? 1 : 0);
    EXPECT_EQ(got->value(), c.loads ? List{"new"} : List{"old"});
  }
}

TEST(CacheTest, WithoutTtlAValueStaysFreshForGood) {
  FakeClock clock;
  Cache<List> cache("", {.clock = &clock});
  Source source;
  ASSERT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
  // With the ttl left at zero IsFresh does not look at the age, so even a year later the loader is
  // not asked again.
  clock.Advance(24h * 365);
  ASSERT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
  EXPECT_EQ(source.calls, 1);
}

TEST(CacheTest, AFailedReloadServesTheStaleValueDuringBackOff) {
  FakeClock clock;
  Cache<List> cache("", {.ttl = 10s, .failure_backoff = 30s, .clock = &clock});
  Source source;
  ASSERT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
  // The value was fetched at 0s, so at 10s it is exactly one ttl old and the next Get loads. The
  // failure of that load is stamped 10s, which puts the end of the back-off at 40s.
  clock.Advance(10s);
  const base::Error down = base::NewError("the agent is not installed");
  source.Fail(down);

  // The synchronous reload itself fails, although the stale value is held.
  auto failed = cache.Get(Bg(), "k", source.Loader());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), down);
  EXPECT_TRUE(cache.HasFailed("k"));
  EXPECT_EQ(source.calls, 2);

  // Backing off: the stale value, no error, no load.
  clock.Advance(30s - 1ns);
  // The time is 1ns short of 40s: the failure is 30s less 1ns old and still holds the loader back.
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
  EXPECT_EQ(source.calls, 2);

  // Exactly the back-off later the key is loaded again.
  clock.Advance(1ns);
  source.Answer({"b"});
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"b"}));
  EXPECT_EQ(source.calls, 3);
  EXPECT_FALSE(cache.HasFailed("k"));
}

TEST(CacheTest, BackOffWithoutAValueAnswersNothingAndNoBackOffLoadsAgain) {
  FakeClock clock;
  Source source;
  source.Fail(base::NewError("down"));
  Cache<List> backing_off("", {.failure_backoff = 1min, .clock = &clock});
  EXPECT_FALSE(backing_off.Get(Bg(), "k", source.Loader()));
  // Get returns here before it looks at the loader: the key is backing off and holds no value, so
  // the answer is nullopt and not the earlier error.
  EXPECT_EQ(Answered(backing_off.Get(Bg(), "k", source.Loader())), std::optional<List>());
  EXPECT_EQ(source.calls, 1);
  EXPECT_TRUE(backing_off.HasFailed("k"));
  // Past the back-off the flag stays until a success.
  clock.Advance(2min);
  EXPECT_TRUE(backing_off.HasFailed("k"));

  Cache<List> eager("", {.clock = &clock});
  EXPECT_FALSE(eager.Get(Bg(), "k", source.Loader()));
  EXPECT_FALSE(eager.Get(Bg(), "k", source.Loader()));
  // One load came from the first cache and two from this one, as both use the same Source. Without
  // a back-off, each Get of a failed key loads again.
  EXPECT_EQ(source.calls, 3);
}

TEST(CacheTest, ASynchronousGetWithoutALoaderFailsAndCounts) {
  FakeClock clock;
  Cache<List> cache("", {.failure_backoff = 1min, .clock = &clock});
  // Execute returns the error instead of calling the empty function, and Finish records it like
  // the failure of a real load, so the key backs off as well.
  auto got = cache.Get(Bg(), "k", nullptr);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoLoader()));
  EXPECT_EQ(got.error().Message(), "cache loader is nil");
  EXPECT_TRUE(cache.HasFailed("k"));
}

TEST(CacheTest, ALoadThatRunsOutOfItsTimeoutCountsAsFailed) {
  FakeClock clock;
  // The fake clock stands still in this test. The limit comes from base::WithTimeout, which is
  // given a duration and not the cache's clock, so the loader's Wait ends without an Advance.
  Cache<List> cache("", {.timeout = 1ms, .clock = &clock});
  auto got = cache.Get(Bg(), "k", [](const base::Context& ctx) -> base::Result<List> {
    ctx.Wait();
    return base::Fail(ctx.Err());
  });
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrDeadlineExceeded()));
  EXPECT_TRUE(cache.HasFailed("k"));
}

// Two callers of one key, the second waiting on the first's load.
struct SharedLoad {
  SharedLoad() : cache("", {.clock = &clock}) {}

  // Starts the first caller's Get, whose loader waits for release(), and
  // a second caller's, once the first's load is under way.
  void Start(const base::Context& first_ctx, const base::Context& second_ctx, std::function<base::Result<List>(const base::Context&)> body) {
    // The body and the context are copied because Start returns while this task still waits at the
    // gate, and its parameters are gone by then. The members are reached through the object
    // itself, which therefore has to outlive both tasks.
    first = std::async(std::launch::async, [&, body, first_ctx] {
      return cache.Get(first_ctx, "k", [&, body](const base::Context& ctx) {
        ++calls;
        // A promise can be set once, so a second run of this loader would throw here.
        started.set_value();
        gate.wait();
        return body(ctx);
      });
    });
    started_future.wait();
    // Taken when the first loader is already running, so the first Get's reading is included. That
    // caller is now held at the gate, and the next reading can come from the second caller alone.
    const int reads = clock.reads;
    second = std::async(std::launch::async, [&, second_ctx] {
      return cache.Get(second_ctx, "k", [&](const base::Context&) -> base::Result<List> {
        // Counted as well, so that a load which was not shared would show up as two calls.
        ++calls;
        return List{"second"};
      });
    });
    // Reading the clock is the first thing Get does under the lock; from
    // there it finds the load and waits for it.
    EXPECT_TRUE(Eventually([&] { return clock.reads > reads; }));
  }

  CountingClock clock;
  Cache<List> cache;
  std::atomic<int> calls = 0;
  std::promise<void> started;
  std::future<void> started_future = started.get_future();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // A future from std::async waits for its task when it is destroyed. Declared last, these two go
  // first, while the cache, the clock and the gate their tasks use still exist.
  std::future<base::Result<std::optional<List>>> first;
  std::future<base::Result<std::optional<List>>> second;
};

TEST(CacheTest, TwoCallersOfOneKeyShareOneLoad) {
  SharedLoad load;
  load.Start(Bg(), Bg(), [](const base::Context&) -> base::Result<List> { return List{"first"}; });
  // The second caller has read the clock under the cache's lock and keeps the lock until it has
  // looked for a load. Finish needs the same lock to remove the load, so the second caller is
  // bound to find it, however soon the gate opens.
  load.release.set_value();
  EXPECT_EQ(Answered(load.first.get()), std::optional<List>({"first"}));
  EXPECT_EQ(Answered(load.second.get()), std::optional<List>({"first"}));
  EXPECT_EQ(load.calls, 1);
}

TEST(CacheTest, TheStartersCancellationReachesEveryWaiterAndStartsNoBackOff) {
  SharedLoad load;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  load.Start(ctx, Bg(), [](const base::Context& ctx) -> base::Result<List> { return base::Fail(ctx.Err()); });
  // Cancelled before the gate opens, so that the body finds ctx.Err() set when it runs.
  cancel();
  load.release.set_value();
  auto first = load.first.get();
  auto second = load.second.get();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(first.error(), base::ErrCanceled()));
  EXPECT_TRUE(base::Is(second.error(), base::ErrCanceled()));
  EXPECT_EQ(load.calls, 1);
  // Finish records no failure when the starter's own context has ended, so the key is unmarked
  // although both callers got an error.
  EXPECT_FALSE(load.cache.HasFailed("k"));
}

TEST(CacheTest, AWaiterWhoseContextEndsLeavesTheLoadRunning) {
  SharedLoad load;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  load.Start(Bg(), ctx, [](const base::Context&) -> base::Result<List> { return List{"first"}; });
  cancel();
  // The gate is still shut. That this get() returns at all shows that the waiter gave up by
  // itself, before the load had ended.
  auto second = load.second.get();
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), base::ErrCanceled()));
  load.release.set_value();
  EXPECT_EQ(Answered(load.first.get()), std::optional<List>({"first"}));
  EXPECT_EQ(load.cache.Values(), (std::map<std::string, List>{{"k", {"first"}}}));
}

TEST(CacheTest, ASlowLoadHoldsUpNoOtherKey) {
  FakeClock clock;
  Cache<List> cache("", {.clock = &clock});
  cache.Put("fresh", {"kept"});
  std::promise<void> started;
  std::promise<void> release;
  auto slow = std::async(std::launch::async, [&] {
    return cache.Get(Bg(), "slow", [&](const base::Context&) -> base::Result<List> {
      started.set_value();
      release.get_future().wait();
      return List{"late"};
    });
  });
  // From here on the loader is blocked. Were the cache's lock held during a load, the calls below
  // would hang.
  started.get_future().wait();
  Source source;
  EXPECT_EQ(Answered(cache.Get(Bg(), "fresh", source.Loader())), std::optional<List>({"kept"}));
  EXPECT_EQ(Answered(cache.Get(Bg(), "other", source.Loader())), std::optional<List>({"a"}));
  cache.Put("put", {"p"});
  // These are "fresh", "other" and "put"; the slow key has no entry until its load ends.
  EXPECT_EQ(cache.Values().size(), 3u);
  release.set_value();
  EXPECT_EQ(Answered(slow.get()), std::optional<List>({"late"}));
}

TEST(CacheTest, APutDuringALoadIsReplacedByTheLoad) {
  FakeClock clock;
  Cache<List> cache("", {.clock = &clock});
  std::promise<void> started;
  std::promise<void> release;
  auto load = std::async(std::launch::async, [&] {
    return cache.Get(Bg(), "k", [&](const base::Context&) -> base::Result<List> {
      started.set_value();
      release.get_future().wait();
      return List{"loaded"};
    });
  });
  // Makes sure the load is under way, so that the Put lands in the middle of it. Put stores its
  // entry at once, and Finish overwrites it later.
  started.get_future().wait();
  cache.Put("k", {"put"});
  release.set_value();
  EXPECT_EQ(Answered(load.get()), std::optional<List>({"loaded"}));
  EXPECT_EQ(cache.Values().at("k"), List{"loaded"});
}

TEST(CacheTest, AsynchronousGetsAnswerAtOnceAndLoadOnce) {
  FakeClock clock;
  Reports reports;
  Cache<List> cache("", {.ttl = 10s, .failure_backoff = 1min, .async = true, .clock = &clock,
                         .on_error = &reports});
  std::promise<void> release;
  // Shared because two loads wait on it: the first is held here, and the later refresh passes
  // straight through the open gate.
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> calls = 0;
  std::atomic<bool> fail = false;
  auto loader = [&](const base::Context&) -> base::Result<List> {
    ++calls;
    gate.wait();
    if (fail) return base::Fail(base::NewError("the service is down"));
    // The count is part of the value, so an answer tells which load it came from.
    return List{"v" + std::to_string(calls.load())};
  };
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>());
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>());
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return cache.Values().contains("k"); }));
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>({"v1"}));
  EXPECT_EQ(calls, 1);

  // Stale: the old value at once, a refresh behind it, which fails.
  fail = true;
  clock.Advance(10s);
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>({"v1"}));
  ASSERT_TRUE(Eventually([&] { return cache.HasFailed("k"); }));
  // Needs a wait of its own: Finish records the failure before the background task reports it, so
  // HasFailed can be true a moment before the report arrives.
  ASSERT_TRUE(Eventually([&] { return reports.Errors().size() == 1; }));
  EXPECT_EQ(reports.Texts()[0], "load \"k\": the service is down");
  // Backing off: the stale value, no load.
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>({"v1"}));
  EXPECT_EQ(calls, 2);
}

TEST(CacheTest, ARefreshNeverBlocksAHit) {
  FakeClock clock;
  Cache<List> cache("", {.ttl = 1s, .async = true, .clock = &clock});
  cache.Put("k", {"old"});
  // The age now equals the ttl, so the entry is stale and the first Get below starts a refresh.
  clock.Advance(1s);
  std::promise<void> release;
  std::promise<void> started;
  // The loader is stored in a std::function and must be copyable, which a shared_future allows and
  // a plain future would not.
  auto loader = [&, gate = release.get_future().share()](const base::Context&) -> base::Result<List> {
    started.set_value();
    gate.wait();
    return List{"new"};
  };
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>({"old"}));
  started.get_future().wait();
  // The refresh is blocked in its loader, and hits still answer.
  EXPECT_EQ(Answered(cache.Get(Bg(), "k", loader)), std::optional<List>({"old"}));
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return cache.Values().at("k") == List{"new"}; }));
}

struct FileCase : ::testing::Test {
  // Two levels below the temporary tree, so that a test can check the mode of the folder and that
  // of its parent.
  std::filesystem::path Dir() const { return tree.Path("granted/caches"); }
  std::filesystem::path File(const char* name = "models") const { return Dir() / (std::string(name) + ".json"); }
  // Ties a test's options to the fixture. Whatever the caller set for dir, clock and on_error is
  // overwritten.
  Options Opts(Options options = {}) {
    options.dir = Dir();
    options.clock = &clock;
    options.on_error = &reports;
    return options;
  }

  base::testing::TempTree tree;
  FakeClock clock;
  Reports reports;
};

TEST_F(FileCase, TheFileIsOwnerOnlyCompactAndSorted) {
  Cache<List> cache("models", Opts({.disk = true}));
  // This key is written first, at 0s, and the loaded one at 1.5s, yet the file lists them by key.
  // The quotes in the second key show that keys are escaped.
  cache.Put("zeta", {"z"});
  clock.Advance(1500ms);
  Source source;
  ASSERT_TRUE(cache.Get(Bg(), "alpha \"1\"", source.Loader()));
  EXPECT_EQ(FileText(File()),
            R"({"alpha \"1\"":{"fetchedAt":"2024-01-01T00:00:01.5Z","value":["a"]},)"
            R"("zeta":{"fetchedAt":"2024-01-01T00:00:00Z","value":["z"]}})");
  EXPECT_EQ(ModeOf(File()), 0600u);
  EXPECT_EQ(ModeOf(Dir()), 0700u);
  EXPECT_EQ(ModeOf(Dir().parent_path()), 0700u);
  EXPECT_TRUE(reports.Errors().empty());
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), std::filesystem::directory_iterator()), 1);
}

TEST_F(FileCase, EmptyValuesAreHeldButNeverWritten) {
  Cache<List> cache("models", Opts({.disk = true}));
  cache.Put("k", {"kept"});
  const std::string before = FileText(File());
  auto got = cache.Get(Bg(), "empty", [](const base::Context&) -> base::Result<List> { return List{}; });
  EXPECT_EQ(Answered(got), std::optional<List>(List{}));
  // WriteFile returns early on an empty value, so the file keeps its earlier list for this key and
  // its text does not change.
  cache.Put("k", {});
  EXPECT_EQ(cache.Values().at("k"), List{});
  EXPECT_EQ(FileText(File()), before);

  // An empty list in the file counts as absent.
  std::ofstream(File()) << R"({"k":{"value":[],"fetchedAt":"2024-01-01T00:00:00Z"}})";
  Cache<List> restarted("models", Opts({.disk = true}));
  Source source;
  // ReadFile drops the empty list, so the key counts as missing and is loaded. With no ttl, a list
  // that had been accepted would have been fresh.
  EXPECT_EQ(Answered(restarted.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
  EXPECT_EQ(source.calls, 1);
}

TEST_F(FileCase, ARestartedSynchronousCacheTrustsTheFileWhileFresh) {
  {
    Cache<List> cache("models", Opts({.disk = true}));
    cache.Put("fresh", {"from the file"});
    clock.Advance(50s);
    cache.Put("stale", {"from the file"});
  }
  clock.Advance(20s);
  Cache<List> cache("models", Opts({.ttl = 60s, .disk = true}));
  Source source;
  source.Answer({"loaded"});
  // Age decides, not the key's name. This key was written at 50s and is 20s old at 70s, so the
  // file's value is fresh. The other was written at 0s, is 70s old against a ttl of 60s, and gets
  // loaded.
  EXPECT_EQ(Answered(cache.Get(Bg(), "stale", source.Loader())), std::optional<List>({"from the file"}));
  EXPECT_EQ(source.calls, 0);
  EXPECT_EQ(Answered(cache.Get(Bg(), "fresh", source.Loader())), std::optional<List>({"loaded"}));
  EXPECT_EQ(source.calls, 1);
  // Nothing was read at construction and Values reads no file.
  EXPECT_EQ(cache.Values().size(), 2u);
}

TEST_F(FileCase, ARestartedAsynchronousCacheAnswersFromTheFileAndRefreshes) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds ttl;
    std::chrono::nanoseconds age;
    bool refreshes;
  };
  const std::vector<Case> cases = {
      {"fresh", 60s, 10s, false},
      {"stale", 60s, 60s, true},
      {"no time to live", 0s, 0s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a file of its own. The count is in nanoseconds, so an age of 10s makes the
    // name async-10000000000.
    const std::string name = std::string("async-") + (c.ttl == 0s ? "forever" : std::to_string(c.age.count()));
    // The temporary cache plays the earlier run: Put has written the file when it returns, and the
    // cache is gone at the end of the statement. The value is stamped with the current time, so
    // time passed in earlier cases does not add to its age.
    Cache<List>(name, Opts({.disk = true})).Put("k", {"from the file"});
    clock.Advance(c.age);
    Source source;
    source.Answer({"refreshed"});
    {
      Cache<List> cache(name, Opts({.ttl = c.ttl, .async = true}));
      EXPECT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"from the file"}));
      if (c.refreshes) {
        ASSERT_TRUE(Eventually([&] { return cache.Values().at("k") == List{"refreshed"}; }));
      }
    }  // waits for a background load, had one started
    // The cache's destructor has waited for its tasks, so the count is final, and a zero proves
    // that no load was started.
    EXPECT_EQ(source.calls, c.refreshes ? 1 : 0);
  }
}

TEST_F(FileCase, ANamedAsynchronousCacheUsesTheGrantedFolder) {
  base::testing::ScopedEnv env;
  env.Set(kPluginCacheDirVar, std::nullopt);
  Options options{.async = true, .clock = &clock, .on_error = &reports};
  {
    Cache<List> cache("models", options);
    // With the variable unset the write fails and is reported, but Put stored the value in memory
    // before it tried the file.
    cache.Put("k", {"v"});
    EXPECT_EQ(cache.Values().at("k"), List{"v"});
  }
  ASSERT_EQ(reports.Texts(), std::vector<std::string>{
                                 "write cache entry \"k\": the host granted no directory: QUORL_PLUGIN_CACHE_DIR is not set"});

  env.Set(kPluginCacheDirVar, Dir().string());
  Cache<List>("models", options).Put("k", {"v"});
  EXPECT_NE(FileText(File()).find(R"("value":["v"])"), std::string::npos);

  // Without a name, no option makes a file.
  Cache<List>("", Opts({.async = true, .disk = true})).Put("k", {"v"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir()), std::filesystem::directory_iterator()), 1);
  // Still the one report from before the folder was granted.
  EXPECT_EQ(reports.Errors().size(), 1u);
}

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(FileCase, ACorruptFileIsReplacedAndNeverCrashes) {
  struct Case {
    const char* name;
    std::string content;
    bool reported;  // the next write says the file did not parse
  };
  // One object around 255 arrays makes 256 levels and is accepted, while the contents 100000
  // levels deep count as unparsable. A parser that recursed without a limit could run out of stack
  // on the million arrays.
  const std::vector<Case> cases = {
      {"garbage", "not json{", true},
      {"truncated", R"({"k":{"value":["x"],"fetch)", true},
      {"not an object", R"(["k"])", true},
      {"empty", "", true},
      {"nested too deeply", "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}", true},
      {"a million arrays deep", "{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}", true},
      {"objects nested too deeply", Repeat("{\"x\":", 100000) + "1" + std::string(100000, '}'), true},
      {"nested at the limit", "{\"x\":" + std::string(255, '[') + std::string(255, ']') + "}", false},
      {"member of another shape", R"({"k":{"value":{"x":1},"fetchedAt":"2024-01-01T00:00:00Z"}})", false},
      {"member without a time", R"({"k":{"value":["x"]}})", false},
      {"member with a bad time", R"({"k":{"value":["x"],"fetchedAt":"yesterday"}})", false},
      {"member not an object", R"({"k":7})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(Dir());
    std::ofstream(File()) << c.content;
    Reports reports;
    Options options = Opts({.disk = true});
    // Opts set the fixture's handler, which would add up the reports of earlier cases; the local
    // one starts each case at zero.
    options.on_error = &reports;
    Cache<List> cache("models", options);
    Source source;
    // None of the contents holds a usable entry for "k", so the key is loaded, and Finish then
    // writes to the damaged file.
    EXPECT_EQ(Answered(cache.Get(Bg(), "k", source.Loader())), std::optional<List>({"a"}));
    EXPECT_EQ(source.calls, 1);
    if (c.reported) {
      // One report, although the file is read before the load and written after it.
      ASSERT_EQ(reports.Errors().size(), 1u);
      // Searching backwards from position 0 can match at the start alone, so this tests for a
      // prefix and leaves the parser's own words open.
      EXPECT_EQ(reports.Texts()[0].rfind("read cache file " + File().string() + ": ", 0), 0u) << reports.Texts()[0];
      EXPECT_EQ(FileText(File()), R"({"k":{"fetchedAt":"2024-01-01T00:00:00Z","value":["a"]}})");
    } else {
      EXPECT_TRUE(reports.Errors().empty());
    }
  }
}

TEST_F(FileCase, AFolderThatCannotBeMadeIsReportedAndTheValueKept) {
  std::filesystem::create_directories(Dir().parent_path());
  std::ofstream(Dir()) << "a file where the folder should be";
  Cache<List> cache("models", Opts({.disk = true}));
  cache.Put("k", {"v"});
  EXPECT_EQ(cache.Values().at("k"), List{"v"});
  ASSERT_EQ(reports.Errors().size(), 1u);
  EXPECT_EQ(reports.Texts()[0].rfind("write cache entry \"k\": ", 0), 0u) << reports.Texts()[0];

  // The plain file still blocks the folder, yet the report is about the name, so a bad name is
  // refused before the folder matters.
  Cache<List> escaping("../models", Opts({.disk = true}));
  escaping.Put("k", {"v"});
  ASSERT_EQ(reports.Errors().size(), 2u);
  EXPECT_EQ(reports.Texts()[1], "write cache entry \"k\": cache name \"../models\" is not a file name");
}

struct Model {
  std::string id;
  int context = 0;
  // Lets the test compare lists of models. IsPersistable does not use it here, as it asks the list
  // for empty().
  friend bool operator==(const Model&, const Model&) = default;
};
// Supplies the to_json and from_json that Cacheable demands. The generated from_json throws when a
// field is missing, and ReadFile turns that into an absent entry, so after a field is added the
// models stored without it are loaded anew.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Model, id, context)

TEST_F(FileCase, ValuesTakeTheirTypesJsonForm) {
  Cache<std::vector<Model>>("models", Opts({.disk = true})).Put("agent", {{"m1", 8192}});
  EXPECT_EQ(FileText(File()), R"({"agent":{"fetchedAt":"2024-01-01T00:00:00Z","value":[{"context":8192,"id":"m1"}]}})");
  Cache<std::vector<Model>> restarted("models", Opts({.disk = true}));
  // Works without a loader because the file has the key and no ttl keeps it fresh, so Get returns
  // before any load. A missing key would end in ErrNoLoader.
  auto got = restarted.Get(Bg(), "agent", nullptr);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::optional<std::vector<Model>>({{"m1", 8192}}));

  // A zero value is held but not written.
  Cache<int> counts("counts", Opts({.disk = true}));
  // An int has no empty(), so IsPersistable compares it with int{}, which is 0.
  counts.Put("zero", 0);
  counts.Put("one", 1);
  EXPECT_EQ(FileText(File("counts")), R"({"one":{"fetchedAt":"2024-01-01T00:00:00Z","value":1}})");
}

// Many callers at once on overlapping keys: each key is loaded exactly once
// (shared loads, then fresh for good), and ThreadSanitizer sees every path.
TEST_F(FileCase, ManyCallersAtOnceLoadEachKeyOnce) {
  for (bool async : {false, true}) {
    SCOPED_TRACE(async);
    Cache<List> cache(async ? "async" : "sync", Opts({.async = async, .disk = true}));
    constexpr int kKeys = 8;
    std::atomic<int> loads[kKeys] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          // Each thread starts at another key and goes round: thread 3 takes 3 to 7, then 0, 1 and
          // so on. A hundred steps reach each of the eight keys at least 12 times.
          const int k = (t + i) % kKeys;
          // The key number is captured by value because a background load may run after this
          // iteration has ended.
          auto got = cache.Get(Bg(), "key" + std::to_string(k), [&, k](const base::Context&) -> base::Result<List> {
            ++loads[k];
            return List{"v" + std::to_string(k)};
          });
          ASSERT_TRUE(got);
          // An asynchronous Get answers nullopt until the key's first load has ended.
          if (got->has_value()) {
            ASSERT_EQ(**got, List{"v" + std::to_string(k)});
          }
          (void)cache.HasFailed("key0");
          (void)cache.Values();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // Joining the callers does not end the background loads. The counters are declared after the
    // cache and destroyed before it, so no loader may still be running when the loop body ends.
    ASSERT_TRUE(Eventually([&] { return cache.Values().size() == kKeys; }));
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(loads[k], 1) << k;
    EXPECT_TRUE(reports.Errors().empty());
  }
}

}  // namespace
}  // namespace quorl::plugin::sdk::cache
