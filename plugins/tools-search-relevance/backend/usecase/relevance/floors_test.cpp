/*
 * Runs Floors against a host made of fakes that all read and write one World, so a test can set up
 * the host's state, call a method and look at what was sent or stored. The fixture opens new ports
 * for each operation, as the real opener does, and what must last between calls lives in the
 * World. Calibrations cannot succeed here, since the lookup has no notes and the sample no
 * passages; tests that need a calibrated floor put a record in place themselves.
 */
#include "tools-search-relevance/backend/usecase/relevance/floors.h"

#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"

namespace {

namespace host = quorl::plugin::sdk::host;
namespace relevance = quorl::plugins::tools_search_relevance::backend::usecase::relevance;
using quorl::base::Context;
using quorl::base::Result;

// The host as the floors see it: one recipe, a stored floor or none, a
// model hint, and every floor write recorded.
struct World {
  bool noModel = false;
  bool ready = true;
  double hint = 0;
  // Empty while the host holds no floor of its own, which the policy reports as a stored value of
  // 0.
  std::optional<double> stored;
  std::vector<double> sets;
  std::map<std::string, relevance::Record> records;
  // Counts record writes apart from the floors in sets, so a test can tell a change of the record
  // from a change at the host.
  int writes = 0;
  double best = 0.4;
};

class Index final : public host::SearchIndex {
 public:
  explicit Index(World* w) : w_(w) {}
  Result<host::EmbeddedTexts> EmbedTexts(const Context&, std::vector<std::string> texts) const override {
    // One vector for each text, as ProbeQuery refuses any other number for its single query.
    return host::EmbeddedTexts{"r1", std::vector<host::Vector>(texts.size(), host::Vector{1})};
  }
  Result<double> GetBestSimilarity(const Context&, std::string_view, const host::Vector&) const override {
    return w_->best;
  }
  Result<host::EmbeddingState> GetEmbeddingState(const Context&) const override {
    if (w_->noModel) return quorl::base::Fail(host::ErrNoEmbeddingModel());
    // All ten passages are said to have vectors, so a calibration does not end for want of them.
    return host::EmbeddingState{.Recipe = "r1", .Model = "m1", .FloorHint = w_->hint, .ChunkCount = 10,
                                .EmbeddedCount = 10, .IsReady = w_->ready};
  }
  Result<host::IndexStats> GetIndexStats(const Context&) const override { return host::IndexStats{}; }
  Result<host::SimilaritySample> SampleSimilarities(const Context&, std::string_view,
                                                    const std::vector<host::SimilarityQuery>&) const override {
    return host::SimilaritySample{};  // too few passages: calibrations end "too few"
  }

 private:
  World* w_;
};

class Policy final : public host::SearchPolicy {
 public:
  explicit Policy(World* w) : w_(w) {}
  Result<host::SearchFloor> GetSearchFloor(const Context&, std::string_view) const override {
    // The host's order of choice: a stored floor wins over the model's hint, and the hint over the
    // default of 0.3.
    host::SearchFloor f{.Floor = 0.3, .Source = host::FloorSource::kDefault, .Stored = 0, .Hint = w_->hint, .Default = 0.3};
    if (w_->stored) {
      f.Floor = *w_->stored;
      f.Source = host::FloorSource::kStored;
      f.Stored = *w_->stored;
    } else if (w_->hint > 0) {
      f.Floor = w_->hint;
      f.Source = host::FloorSource::kModelHint;
    }
    return f;
  }
  Result<void> SetSearchFloor(const Context&, std::string_view, double floor) const override {
    w_->sets.push_back(floor);
    // Zero deletes the stored floor, after which the hint or the default holds again.
    if (floor == 0) {
      w_->stored.reset();
    } else {
      w_->stored = floor;
    }
    return quorl::base::Ok();
  }

 private:
  World* w_;
};

class Lookup final : public host::NoteLookup {
 public:
  Result<std::vector<std::string>> GetNamedPaths(const Context&, std::string_view) const override { return {}; }
  Result<std::map<std::string, host::domain::NoteRef>> GetNotes(const Context&, std::vector<std::string>) const override {
    return std::map<std::string, host::domain::NoteRef>{};
  }
  Result<std::vector<std::string>> GetPathsOfType(const Context&, const host::domain::NoteType&) const override {
    return std::vector<std::string>{};
  }
  Result<std::map<std::string, host::domain::NoteType>> GetTypes(const Context&, std::vector<std::string>) const override {
    return {};
  }
};

class Records final : public relevance::Records {
 public:
  explicit Records(World* w) : w_(w) {}
  Result<std::pair<relevance::Record, bool>> Read(const Context&, const std::string& recipe) const override {
    auto it = w_->records.find(recipe);
    // An unknown recipe is an empty record and false, not an error, which Floors relies on for the
    // first change in a vault.
    if (it == w_->records.end()) return std::pair{relevance::Record{}, false};
    return std::pair{it->second, true};
  }
  Result<void> Write(const Context&, const relevance::Record& record) const override {
    ++w_->writes;
    w_->records[record.Recipe] = record;
    return quorl::base::Ok();
  }

 private:
  World* w_;
};

// Members are built in the order they are declared, so the world and the clock exist before the
// floors that refer to them, and go after them. The opener captures the fixture's address and
// ignores the vault's name: all vaults share the one world.
struct Fixture {
  World world;
  quorl::base::testing::FakeClock clock;
  relevance::Floors floors{[this](const std::string&) {
                             return relevance::Ports{std::make_unique<Index>(&world), std::make_unique<Policy>(&world),
                                                     std::make_unique<Lookup>(), std::make_unique<Records>(&world)};
                           },
                           relevance::Calibrator(clock)};
};

// A calibration with only its floor set, the one number of it that Floors computes with.
relevance::Calibration Calibrated(double floor) {
  relevance::Calibration c;
  c.Floor = floor;
  return c;
}

TEST(Floors, NoModelGivesTheDefaultState) {
  Fixture f;
  f.world.noModel = true;
  auto s = f.floors.Get(Context::Background(), "");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Floor, 0.3);
  EXPECT_EQ(s->Source, relevance::Source::kDefault);
  EXPECT_EQ(s->AutomaticFloor, 0.3);
  EXPECT_FALSE(s->Calibration);
  // With no model there is nothing to calibrate, so this is an error, while Get and Ensure take
  // the same state as normal.
  auto c = f.floors.Calibrate(Context::Background(), "");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Message(), "read the embedding state: host: the installation has no embedding model");
  EXPECT_TRUE(f.floors.Ensure(Context::Background(), ""));
}

TEST(Floors, ManualFloorBoundsComeBeforeAnyHostCall) {
  Fixture f;
  // Zero and 1.0001 lie just outside the allowed range, which excludes 0 and includes 1.
  for (double bad : {0.0, -0.1, 1.0001}) {
    auto s = f.floors.Set(Context::Background(), "", true, bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_TRUE(quorl::base::Is(s.error(), host::ErrInvalidFloor()));
  }
  EXPECT_EQ(f.world.writes, 0);
  EXPECT_TRUE(f.floors.Set(Context::Background(), "", true, 1.0));
  // With the switch off the number is ignored, so even 7 is accepted.
  EXPECT_TRUE(f.floors.Set(Context::Background(), "", false, 7));
}

TEST(Floors, ManualOnStoresItAndOffFallsBackToTheCalibration) {
  Fixture f;
  auto on = f.floors.Set(Context::Background(), "", true, 0.5);
  ASSERT_TRUE(on);
  EXPECT_EQ(f.world.sets, std::vector<double>{0.5});
  EXPECT_EQ(on->Floor, 0.5);
  EXPECT_EQ(on->Source, relevance::Source::kManual);

  // No calibration: switching off makes the host delete its floor.
  auto off = f.floors.Set(Context::Background(), "", false, 0);
  ASSERT_TRUE(off);
  // The record now asks for 0 while the host holds 0.5, so exactly one more write goes out.
  EXPECT_EQ(f.world.sets, (std::vector<double>{0.5, 0}));
  EXPECT_EQ(off->Source, relevance::Source::kDefault);
  // Nothing stored and nothing wanted: nothing is sent.
  ASSERT_TRUE(f.floors.Set(Context::Background(), "", false, 0));
  EXPECT_EQ(f.world.sets.size(), 2u);

  // The calibration is put straight into the record. It has to survive both changes below, since
  // Set alters only the manual fields: 0.6 goes to the host first, then 0.42 comes back.
  f.world.records["r1"].Calibration = Calibrated(0.42);
  ASSERT_TRUE(f.floors.Set(Context::Background(), "", true, 0.6));
  auto back = f.floors.Set(Context::Background(), "", false, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(f.world.sets.back(), 0.42);
  EXPECT_EQ(back->Source, relevance::Source::kCalibrated);
  EXPECT_EQ(back->AutomaticFloor, 0.42);
  EXPECT_EQ(back->ManualFloor, 0);
}

TEST(Floors, EnsureAppliesAnExistingRecordAndSendsNothingWhenItHolds) {
  Fixture f;
  // The record asks for 0.42 but the world has no stored floor, so the first Ensure must send it.
  f.world.records["r1"] = {.Recipe = "r1", .IsManual = false, .ManualFloor = 0, .Calibration = Calibrated(0.42)};
  ASSERT_TRUE(f.floors.Ensure(Context::Background(), "V1"));
  EXPECT_EQ(f.world.sets, std::vector<double>{0.42});  // the host had lost it
  ASSERT_TRUE(f.floors.Ensure(Context::Background(), "V1"));
  EXPECT_EQ(f.world.sets.size(), 1u);
  // Applying a record only reads it; neither run may write it back.
  EXPECT_EQ(f.world.writes, 0);

  Fixture notReady;
  // While the embedding is not ready, Ensure ends before it reads the record.
  notReady.world.ready = false;
  ASSERT_TRUE(notReady.floors.Ensure(Context::Background(), "V1"));
  EXPECT_TRUE(notReady.world.sets.empty());
  // Without a record a calibration runs; too few leaves everything alone.
  Fixture fresh;
  // The lookup lists no notes, so the calibration ends without a floor and Ensure still succeeds.
  ASSERT_TRUE(fresh.floors.Ensure(Context::Background(), "V1"));
  EXPECT_TRUE(fresh.world.sets.empty());
  EXPECT_EQ(fresh.world.writes, 0);
}

TEST(Floors, ProbePassesAtTheFloorExactly) {
  Fixture f;
  // The stored floor equals the best similarity of 0.4, and the comparison includes equality.
  f.world.stored = 0.4;
  auto p = f.floors.ProbeQuery(Context::Background(), "", "rivers");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->DoesPass);
  EXPECT_EQ(p->BestSimilarity, 0.4);
  auto blank = f.floors.ProbeQuery(Context::Background(), "", " \t ");
  ASSERT_TRUE(blank);
  EXPECT_FALSE(blank->DoesPass);
  // The world's best similarity is 0.4, so the 0 shows that the index was not asked for a blank
  // query.
  EXPECT_EQ(blank->BestSimilarity, 0);
  EXPECT_EQ(blank->Floor, 0.4);
}

}  // namespace
