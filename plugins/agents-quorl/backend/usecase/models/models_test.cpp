/*
 * Checks the Lister against FakeModels, whose tables are keyed by row id. The tests separate three
 * outcomes: a complete list, a list marked partial because a row failed, and an error for the
 * whole call. Hooks that run inside ListModels make a row hang or cancel the caller at a known
 * moment.
 */
#include "agents-quorl/backend/usecase/models/models.h"

#include <gtest/gtest.h>

#include "agents-quorl/backend/usecase/ports/testing/fakes.h"

namespace quorl::plugins::agents_quorl::backend::usecase::models {
namespace {

using ports::testing::FakeModels;

TEST(ListerTest, OffersEveryModelOfEveryRowInOrder) {
  FakeModels fake;
  fake.connections = {{.ID = "w|1", .Name = "Work", .ModelField = "model"},
                      {.ID = "plain", .Name = "Plain", .ModelField = ""},
                      {.ID = "h%", .Name = "Home", .ModelField = "model"}};
  fake.models["w|1"] = {{.ID = "m1", .Title = "Model One"}, {.ID = "m2", .Title = ""}};
  // Gives the row without a model field a model to offer, so its absence from the result shows
  // that the row was skipped, not that it was empty.
  fake.models["plain"] = {{.ID = "never", .Title = "Never"}};
  fake.models["h%"] = {{.ID = "x|y", .Title = "XY"}};
  auto lister = Lister::New(&fake);
  ASSERT_TRUE(lister);
  auto listed = (*lister)->ListOptions(base::Context::Background());
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_FALSE(listed->IsPartial);
  // Only the row id is escaped: "w|1" becomes "w%7C1" and "h%" becomes "h%25", while the model id
  // "x|y" keeps its bar. "m2" has no title and shows its id.
  EXPECT_EQ(listed->Options, (std::vector<Option>{{"w%7C1|m1", "Work · Model One"},
                                                  {"w%7C1|m2", "Work · m2"},
                                                  {"h%25|x|y", "Home · XY"}}));
}

TEST(ListerTest, NoRowsGiveAnEmptyListAndAFailedListingFails) {
  FakeModels fake;
  auto lister = Lister::New(&fake);
  ASSERT_TRUE(lister);
  auto listed = (*lister)->ListOptions(base::Context::Background());
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->Options.empty());
  EXPECT_FALSE(listed->IsPartial);
  fake.list_err = base::NewError("host gone");
  auto failed = (*lister)->ListOptions(base::Context::Background());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fake.list_err);
}

TEST(ListerTest, ARowThatFailsOrNeverAnswersIsLeftOutAndMarksThePartialList) {
  FakeModels fake;
  fake.connections = {{.ID = "slow", .Name = "Slow", .ModelField = "model"},
                      {.ID = "broken", .Name = "Broken", .ModelField = "model"},
                      {.ID = "ok", .Name = "Ok", .ModelField = "model"}};
  fake.models["ok"] = {{.ID = "m", .Title = "M"}};
  fake.model_errs["broken"] = base::NewError("401");
  // The slow row answers only when its own limit ends its context.
  fake.before_models = [](const base::Context& ctx, const std::string& id) {
    if (id == "slow") ctx.Wait();
  };
  // A short limit, since the slow row uses all of it before the listing moves on.
  auto lister = Lister::New(&fake, std::chrono::milliseconds(20));
  ASSERT_TRUE(lister);
  auto listed = (*lister)->ListOptions(base::Context::Background());
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_TRUE(listed->IsPartial);
  EXPECT_EQ(listed->Options, (std::vector<Option>{{"ok|m", "Ok · M"}}));
}

TEST(ListerTest, TheCallerGivingUpEndsTheListing) {
  FakeModels fake;
  fake.connections = {{.ID = "a", .Name = "A", .ModelField = "model"},
                      {.ID = "b", .Name = "B", .ModelField = "model"}};
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The cancel strikes during row "a", whose listing then fails too. The result must be the
  // caller's cancellation, not a partial list.
  fake.before_models = [&](const base::Context&, const std::string&) { cancel(); };
  auto lister = Lister::New(&fake);
  ASSERT_TRUE(lister);
  auto listed = (*lister)->ListOptions(ctx);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(base::Is(listed.error(), base::ErrCanceled()));
}

TEST(ListerTest, NeedsTheConnections) {
  auto lister = Lister::New(nullptr);
  ASSERT_FALSE(lister);
  EXPECT_EQ(lister.error().Message(), "a lister needs the connections of llm.chat");
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::usecase::models
