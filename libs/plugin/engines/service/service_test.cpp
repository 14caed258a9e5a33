#include "plugin/engines/service/service.h"

#include <gtest/gtest.h>

namespace quorl::plugin::engines::service {
namespace {

using sdk::autorun::State;

TEST(ServiceTest, TheToolsStatesAreTheFeedsAndAnyOtherIsAStart) {
  const struct {
    std::string_view state;
    State want;
  } cases[] = {{"done", State::kDone}, {"running", State::kRunning}, {"started", State::kStarted},
               {"", State::kStarted},  {"Done", State::kStarted}};
  for (const auto& c : cases) EXPECT_EQ(StateOf(c.state), c.want) << c.state;
}

// The host may send file events before the mount has started the feed.
TEST(ServiceTest, AnEventBeforeTheFeedIsAnsweredAndDoesNothing) {
  Engine engine;
  EXPECT_TRUE(engine.HandleEvent(base::Context::Background(), "onFilesChanged:V1"));
}

}  // namespace
}  // namespace quorl::plugin::engines::service
