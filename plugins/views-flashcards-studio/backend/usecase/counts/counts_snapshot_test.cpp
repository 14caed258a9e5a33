// The counts of the fixture vault (decks, card models, presets and 60 days
// of answer logs in testing/flashcards-vault) against golden dumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/json.h"
#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/domain/format/testing/dump.h"
#include "views-flashcards-studio/backend/domain/format/testing/fixtures.h"
#include "views-flashcards-studio/backend/ports/testing/fixture.h"
#include "views-flashcards-studio/backend/usecase/counts/counts.h"

namespace quorl::plugins::views_flashcards_studio::usecase::counts {
namespace {

using domain::format::testing::CheckGolden;
using domain::format::testing::Fixtures;
using std::chrono::hours;

// The fake clock stands at this instant, so what is due, answered today or part of the streak
// depends on it. Moving it changes the golden dumps even when the vault stays the same.
const base::Time kNow = base::Time::FromUnixMillis(1741176000000);  // Wednesday 2025-03-05 12:00 UTC

std::string Num(int64_t n) { return std::to_string(n); }

// Writes the decks and presets in the order the count returned them, without sorting. That order
// is therefore part of what the golden file pins, and a change of order fails the test just as a
// wrong number does.
std::string Dump(const CardsDue& d) {
  std::string out = "{\n  \"review_cards\": " + Num(d.ReviewCards) + ",\n  \"due\": " + Num(d.Due) +
                    ",\n  \"new\": " + Num(d.New) + ",\n  \"decks\": [";
  for (size_t i = 0; i < d.Decks.size(); ++i) {
    const DeckCardsDue& r = d.Decks[i];
    // The comma goes before each row but the first, so a list of no rows gives valid JSON and no
    // trailing comma can appear.
    out += std::string(i ? "," : "") + "\n    {\"deck\": " + base::JsonString(r.Deck) + ", \"review_cards\": " +
           Num(r.ReviewCards) + ", \"due\": " + Num(r.Due) + ", \"new\": " + Num(r.New) + ", \"unbegun\": " +
           Num(r.Unbegun) + ", \"answered\": " + Num(r.Answered) + ", \"learned\": " + Num(r.Learned) + "}";
  }
  out += "\n  ],\n  \"presets\": [";
  for (size_t i = 0; i < d.Presets.size(); ++i) {
    const PresetCardsDue& p = d.Presets[i];
    // Took is written as whole milliseconds, with any finer part cut off by duration_cast: an
    // answer time of 6 s is dumped as 6000.
    out += std::string(i ? "," : "") + "\n    {\"preset\": " + base::JsonString(p.Preset) + ", \"decks\": " +
           Num(p.Decks) + ", \"cards\": " + Num(p.Cards) + ", \"due\": " + Num(p.Due) + ", \"new\": " + Num(p.New) +
           ", \"answered\": " + Num(p.Answered) + ", \"reviewed_new\": " + Num(p.ReviewedNew) +
           ", \"reviewed_reviews\": " + Num(p.ReviewedReviews) + ", \"took_ms\": " +
           Num(std::chrono::duration_cast<std::chrono::milliseconds>(p.Took).count()) + ", \"budget\": {\"new\": " +
           Num(p.Budget.New) + ", \"reviews\": " + Num(p.Budget.Reviews) + ", \"minutes\": " +
           base::FormatJsonNumber(p.Budget.Minutes) + "}, \"limits\": [" +
           base::JsonString(review::BudgetNameText(p.Limits.New)) + ", " +
           base::JsonString(review::BudgetNameText(p.Limits.Reviews)) + ", " +
           base::JsonString(review::BudgetNameText(p.Limits.Minutes)) + ", " +
           base::JsonString(review::BudgetNameText(p.Limits.Backlog)) + "], \"stops\": " +
           base::JsonString(review::StopReasonName(p.Stops)) + "}";
  }
  return out + "\n  ]\n}\n";
}

// Writes a map keyed by day as a JSON object nested one level deep. The text that value returns
// goes in unquoted, so it must be valid JSON itself, as the number and object lambdas below
// return.
template <typename T, typename F>
std::string DumpDays(const std::unordered_map<std::string, T>& days, F value) {
  // An unordered_map has no fixed iteration order, so the days are copied into a sorted map first.
  // Keys such as 2025-03-04 are zero-padded, which makes text order the same as date order.
  const std::map<std::string, T> sorted(days.begin(), days.end());
  std::string out = "{";
  bool first = true;
  for (const auto& [day, v] : sorted) {
    out += std::string(first ? "" : ",") + "\n    " + base::JsonString(day) + ": " + value(v);
    first = false;
  }
  // An empty map closes on the same line as {}, while one with days puts the brace on its own
  // line.
  return out + (sorted.empty() ? "}" : "\n  }");
}

std::string Dump(const ReviewCounts& c) {
  std::string out = "{\n  \"days\": " + DumpDays(c.Days, [](const review::Tally& t) {
    return "{\"answered\": " + Num(t.Answered) + ", \"again\": " + Num(t.Again) + ", \"hard\": " + Num(t.Hard) +
           ", \"good\": " + Num(t.Good) + ", \"easy\": " + Num(t.Easy) + "}";
  });
  out += ",\n  \"due\": " + DumpDays(c.Due, [](int64_t n) { return Num(n); });
  out += ",\n  \"retained\": " + DumpDays(c.Retained, [](const review::RecallTally& t) {
    return "{\"tested\": " + Num(t.Tested) + ", \"recalled\": " + Num(t.Recalled) + "}";
  });
  return out + ",\n  \"streak\": " + Num(c.Streak) + ",\n  \"reviewed\": " + Num(c.Reviewed) + "\n}\n";
}

// Wires both counts over one in-memory vault, runs each cold against its golden dump, then runs
// each again on the caches the first run filled.
TEST(CountsSnapshotTest, TheFixtureVault) {
  ports::testing::MemoryVault vault;
  ports::testing::MemoryLogStores logs;
  // The answer logs are loaded under the name v1, which has to equal the VaultID given to the
  // counts below.
  ports::testing::LoadVaultFolder(Fixtures() / "flashcards-vault", vault, &logs, "v1");
  ports::testing::MemoryNotes index;
  ports::testing::MemoryScheduleStore schedule_cache, days;
  cards::Config config;
  config.Readers = &vault.readers();
  config.Links = &vault.links();
  const cards::Read read(config);
  const reviewcards::CardsReader reader(read);
  reviewcards::ReviewCardCache cache;
  base::testing::FakeClock clock(kNow);
  auto zone = review::LocateZone("UTC");
  ASSERT_TRUE(zone);
  // One day value goes to the presets, the schedules and both counts, so that they agree on the
  // day an answer belongs to.
  const review::Day day{hours(4), *zone};
  const schedules::NotePresets presets(schedules::PresetConfig{&vault.readers(), &vault.links(), day, &clock});
  const review::FSRS fsrs = review::NewFSRS();

  reviewcards::ListReviewCards list;
  list.Readers = &vault.readers();
  list.Types = &vault.types();
  list.Index = &index;
  list.Read = &reader;
  list.Cache = &cache;
  list.Cores = 2;
  schedules::Schedules s;
  s.Logs = &logs;
  s.Cache = &schedule_cache;
  s.Scheduler = &fsrs;
  // The list is copied here and into the card count below, so its pointers must be set before this
  // point. The schedules are passed by address, and both counts use the same ones.
  s.Day = day;
  s.ReviewCards = list;
  s.Presets = &presets;
  CountCardsDue due{list, &s, &presets, &vault.types(), &logs, day, &clock};
  // The null stands in the place of the Report callback. The day tallies get their own store,
  // apart from the one that holds the schedules.
  CountReviews reviews{&logs, &days, nullptr, &s, day, &clock};
  const Vault v1{shared::note::domain::VaultID("v1"), "Fixture", "/fixture"};

  auto counted = due.Execute(base::Context::Background(), v1);
  ASSERT_TRUE(counted) << counted.error().Message();
  EXPECT_EQ(CheckGolden(Fixtures() / "golden/counts/cards_due.json", Dump(*counted)), "");
  auto tallied = reviews.Execute(base::Context::Background(), v1);
  ASSERT_TRUE(tallied) << tallied.error().Message();
  EXPECT_EQ(CheckGolden(Fixtures() / "golden/counts/reviews.json", Dump(*tallied)), "");

  // Warm caches give the same answers.
  auto again = due.Execute(base::Context::Background(), v1);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *counted);
  auto retallied = reviews.Execute(base::Context::Background(), v1);
  ASSERT_TRUE(retallied);
  // The dumps are compared here, and since they sort their days, hash order cannot make equal
  // counts look different.
  EXPECT_EQ(Dump(*retallied), Dump(*tallied));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::counts
