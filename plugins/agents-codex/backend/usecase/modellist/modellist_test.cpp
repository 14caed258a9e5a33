#include "agents-codex/backend/usecase/modellist/modellist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "agents-codex/backend/internal/adapter/codexcli/codexcli.h"
#include "agents-codex/backend/testing/testing.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_codex::backend::usecase::modellist {
namespace {

using agentmodel::Model;
using base::testing::Eventually;

Model Named(std::string name) { return agentmodel::New(name, name, false, {}, ""); }

// A source whose live list waits until the test opens the gate.
class GatedSource final : public ports::Source {
 public:
  // The call is counted before the wait, so a test can see that a fetch has begun while the gate
  // still holds it. The wait releases mu_, which lets Set and ReadStored go on meanwhile.
  ports::Listed List(const base::Context&, const std::vector<std::string>& command) override {
    std::unique_lock lock(mu_);
    ++lists_;
    commands_.push_back(command);
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
    return live_;
  }
  std::vector<Model> ReadStored() override {
    std::lock_guard lock(mu_);
    return stored_;
  }
  // open = false leaves the next live call waiting; any later Set with open true wakes it, and it
  // then returns the live list set last.
  void Set(ports::Listed live, std::vector<Model> stored, bool open = true) {
    std::lock_guard lock(mu_);
    live_ = std::move(live);
    stored_ = std::move(stored);
    open_ = open;
    cv_.notify_all();
  }
  void Open() { Set(live_, stored_, true); }
  int Lists() const {
    std::lock_guard lock(mu_);
    return lists_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  ports::Listed live_;
  std::vector<Model> stored_;
  bool open_ = true;
  int lists_ = 0;
  std::vector<std::vector<std::string>> commands_;
};

// An error counts only beside the list it came with: live models keep theirs, a stored list drops
// the live one's, and with no models at all it is passed on.
TEST(GetModels, Fallbacks) {
  const base::Error boom = base::NewError("boom");
  struct Case {
    std::string name;
    ports::Listed live;
    std::vector<Model> stored;
    std::vector<Model> want;
    bool want_err;
  } cases[] = {
      {"live with an error", {{Named("a")}, boom}, {Named("s")}, {Named("a")}, true},
      {"live empty: stored", {{}, boom}, {Named("s")}, {Named("s")}, false},
      {"both empty", {{}, boom}, {}, {}, true},
      {"both empty, no error", {{}, {}}, {}, {}, false},
  };
  for (const auto& c : cases) {
    GatedSource source;
    source.Set(c.live, c.stored);
    ports::Listed got = GetModels(base::Context::Background(), source, {"codex"});
    EXPECT_EQ(got.Models, c.want) << c.name;
    EXPECT_EQ(static_cast<bool>(got.Err), c.want_err) << c.name;
  }
}

// The gate starts closed, so the first answers can only come from the stored list.
TEST(Cache, AnswersAtOnceAndFetchesOncePerKeyInTheBackground) {
  GatedSource source;
  base::testing::FakeClock clock;
  source.Set({{Named("live")}, {}}, {Named("stored")}, /*open=*/false);
  Cache cache(source, clock, /*async=*/true);
  const std::vector<std::string> one = {"codex"}, other = {"codex", "--profile", "x"};
  EXPECT_EQ(cache.Get(base::Context::Background(), one), std::vector<Model>{Named("stored")});
  ASSERT_TRUE(Eventually([&] { return source.Lists() == 1; }));
  // While the fetch runs, the stored list again and no second fetch.
  EXPECT_EQ(cache.Get(base::Context::Background(), one), std::vector<Model>{Named("stored")});
  EXPECT_EQ(source.Lists(), 1);
  source.Open();
  // Opening the gate does not mean the result is stored yet, so the test asks until the live list
  // appears. These repeated calls must start no fetch either, which the count below proves.
  ASSERT_TRUE(
      Eventually([&] { return cache.Get(base::Context::Background(), one) == std::vector<Model>{Named("live")}; }));
  EXPECT_EQ(source.Lists(), 1);
  // Another command has a fetch of its own, and its list replaces the first.
  EXPECT_EQ(cache.Get(base::Context::Background(), other), std::vector<Model>{Named("stored")});
  ASSERT_TRUE(
      Eventually([&] { return cache.Get(base::Context::Background(), other) == std::vector<Model>{Named("live")}; }));
  EXPECT_EQ(source.Lists(), 2);
}

// The cache is synchronous here, so each fetch is finished when Get returns and the counts need no
// waiting.
TEST(Cache, AFailureIsNotTriedAgainFor30Seconds) {
  GatedSource source;
  base::testing::FakeClock clock;
  source.Set({{}, base::NewError("no program")}, {});
  Cache cache(source, clock, /*async=*/false);
  EXPECT_TRUE(cache.Get(base::Context::Background(), {"codex"}).empty());
  EXPECT_EQ(source.Lists(), 1);
  clock.Advance(std::chrono::seconds(29));
  EXPECT_TRUE(cache.Get(base::Context::Background(), {"codex"}).empty());
  EXPECT_EQ(source.Lists(), 1);
  // Now exactly 30 seconds have passed, and the wait is over because the cache compares with less
  // than.
  clock.Advance(std::chrono::seconds(1));
  source.Set({{Named("back")}, {}}, {});
  EXPECT_EQ(cache.Get(base::Context::Background(), {"codex"}), std::vector<Model>{Named("back")});
  EXPECT_EQ(source.Lists(), 2);
}

// The stand-in's application server fails; the program's cache file below
// the home folder answers.
TEST(Cache, OverTheStandIn) {
  base::testing::TempTree tree;
  const std::string home = (tree.Path() / "home").string();
  const std::string scenario = (tree.Path() / "scenario.json").string();
  std::ofstream(scenario) << R"({"appServer":{"fail":true}})";
  // The search has a home folder inside the temporary tree, so the stored list is read there and
  // not from the home of whoever runs the test.
  internal::adapter::codexcli::Models source(
      {.search = {.path = "", .home = home}, .base_env = [&] {
         return std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")), "QUORL_STUB_SCENARIO=" + scenario};
       }});
  base::testing::FakeClock clock;
  {
    Cache cache(source, clock, /*async=*/false);
    EXPECT_TRUE(cache.Get(base::Context::Background(), {testing::StubProgram()}).empty());
  }
  std::filesystem::create_directories(home + "/.codex");
  std::ofstream(home + "/.codex/models_cache.json")
      << R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"},{"slug":"x","visibility":"hide"}]})";
  // A new cache, because the first one remembers its failure and the fake clock stands still: it
  // would go on answering with nothing. The model marked "hide" is left out, so one of the two
  // remains.
  Cache cache(source, clock, /*async=*/false);
  const auto models = cache.Get(base::Context::Background(), {testing::StubProgram()});
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].Name, "gpt-5");
}

}  // namespace
}  // namespace quorl::plugins::agents_codex::backend::usecase::modellist
