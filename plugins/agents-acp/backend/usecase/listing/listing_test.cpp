/*
 * Runs a Lister against a stub agent program started through the real launcher, and checks what it
 * returns, how often it starts the agent and when it tries again. Each test writes a scenario to
 * the stub, asks for the listing, then compares the answer, the start count or the protocol calls
 * the stub recorded. The fake clock moves only when a test advances it, so the waits between
 * attempts are exact. The scenario has to be written before the request that starts the agent.
 */
#include "agents-acp/backend/usecase/listing/listing.h"

#include <gtest/gtest.h>

#include <atomic>

#include "agents-acp/backend/internal/adapter/launcher/launcher.h"
#include "agents-acp/backend/testing/stub.h"
#include "base/testing/eventually.h"
#include "base/testing/fake_clock.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_acp::backend::usecase::listing {
namespace {

namespace acp = domain::acp;
using nlohmann::json;
using namespace std::chrono_literals;

// Counts the starts of the real launcher.
class CountingLauncher final : public acp::Launcher {
 public:
  explicit CountingLauncher(acp::Launcher& inner) : inner_(inner) {}
  base::Result<std::unique_ptr<acp::Process>> Launch(const base::Context& ctx, std::string_view program,
                                                     const std::vector<std::string>& command) override {
    ++starts;
    return inner_.Launch(ctx, program, command);
  }
  // Atomic because an async lister may launch from its background fetch while the test thread
  // reads the count.
  std::atomic<int> starts{0};

 private:
  acp::Launcher& inner_;
};

class ListingTest : public ::testing::Test {
 protected:
  ListingTest()
      : stub_(tree_.Path().string()),
        launcher_(internal::adapter::launcher::Options{.env = stub_.Environment(), .temp_root = tree_.Path().string()}),
        counting_(launcher_) {}

  // The lister keeps the addresses of the fixture's launcher and clock, so it must not outlive the
  // fixture; a local of the test body ends first.
  std::unique_ptr<Lister> Make(bool async) {
    auto lister = Lister::New(&counting_, &clock_, {.async = async, .dir = tree_.Path().string() + "/cache"});
    EXPECT_TRUE(lister);
    return std::move(*lister);
  }

  domain::agents::Agent Agent(std::string type = "acp") const { return {type, {testing::StubProgram()}}; }

  // The categories, not the ids, match what the lister calls models and levels: the entry with id
  // "effort" counts as reasoning through "thought_level".
  static json Offers() {
    return {{"configOptions",
             {{{"id", "model"}, {"category", "model"}, {"type", "select"}, {"currentValue", "a"},
               {"options", {{{"value", "a"}, {"name", "A"}}, {{"value", "b"}, {"name", "B"}}}}},
              {{"id", "effort"}, {"category", "thought_level"}, {"type", "select"}, {"currentValue", "low"},
               {"options", {{{"value", "low"}, {"name", "Low"}}}}}}}};
  }

  // Declaration order matters: the stub and launcher are built from the tree's path, and the
  // counter refers to the launcher.
  base::testing::TempTree tree_;
  testing::Stub stub_;
  internal::adapter::launcher::Launcher launcher_;
  CountingLauncher counting_;
  base::testing::FakeClock clock_;
};

TEST_F(ListingTest, AShortSessionGivesTheOffers) {
  stub_.Write(Offers());
  auto lister = Make(false);
  auto listing = lister->GetListing(base::Context::Background(), Agent());
  EXPECT_EQ(listing, (acp::Listing{{{"a", "A"}, {"b", "B"}}, "a", {{"low", "Low"}}, "low"}));
  auto created = stub_.Calls("session/new");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0]["params"]["mcpServers"].empty());
  EXPECT_EQ(stub_.Calls("session/close").size(), 1u);
  // Known now: the agent is not started again, and another type is its own.
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), listing);
  EXPECT_EQ(counting_.starts.load(), 1);
  // Same program, different type: the count going from 1 to 2 shows that the type is part of what
  // tells cached listings apart.
  lister->GetListing(base::Context::Background(), Agent("other"));
  EXPECT_EQ(counting_.starts.load(), 2);
}

TEST_F(ListingTest, AFailedAgentIsNotStartedAgainForThirtySeconds) {
  stub_.Write({{"exitOn", {{"initialize", {{"code", 1}, {"stderr", "error: no key"}}}}}});
  auto lister = Make(false);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), acp::Listing{});
  EXPECT_EQ(counting_.starts.load(), 1);
  // At 29 seconds the failure still holds and the count stays 1; one second more reaches
  // kFailureBackoff exactly, and that is already enough for a second start.
  clock_.Advance(29s);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), acp::Listing{});
  EXPECT_EQ(counting_.starts.load(), 1);
  stub_.Write(Offers());
  clock_.Advance(1s);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()).Models.size(), 2u);
  EXPECT_EQ(counting_.starts.load(), 2);
}

TEST_F(ListingTest, InTheBackgroundTheFirstAnswerIsEmpty) {
  stub_.Write(Offers());
  auto lister = Make(true);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), acp::Listing{});
  EXPECT_TRUE(base::testing::Eventually(
      [&] { return lister->GetListing(base::Context::Background(), Agent()).Models.size() == 2; }));
}

// An agent may offer models in a "models" block instead of "configOptions"; modelId and
// currentModelId then fill the listing, and the levels and current level stay empty.
TEST_F(ListingTest, TheOlderModelsBlockGivesNoLevels) {
  stub_.Write({{"models", {{"availableModels", {{{"modelId", "x"}, {"name", "X"}}}}, {"currentModelId", "x"}}}});
  auto lister = Make(false);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), (acp::Listing{{{"x", "X"}}, "x", {}, ""}));
}

TEST_F(ListingTest, AFailedCloseStoresNothing) {
  json scenario = Offers();
  // The offers arrive before the agent exits on close, yet the answer is empty: a failed close
  // makes the whole reading a failure.
  scenario["exitOn"] = {{"session/close", {{"code", 1}}}};
  stub_.Write(scenario);
  auto lister = Make(false);
  EXPECT_EQ(lister->GetListing(base::Context::Background(), Agent()), acp::Listing{});
}

TEST(ListerNewTest, RequiresALauncherAndAClock) {
  auto lister = Lister::New(nullptr, nullptr);
  ASSERT_FALSE(lister);
  EXPECT_EQ(lister.error().Message(), "listing: a launcher and a clock are required");
}

}  // namespace
}  // namespace quorl::plugins::agents_acp::backend::usecase::listing
