// The flashcards workload and counts: a projection run over 50,000 cards and
// 90 days beside a bare loop of the scheduler's Endings for the same number
// of showings; a minutes curve (51 runs) on every core beside the same runs
// one after another; listing 100,000 review cards of 1,000 decks warm (stats
// only) and cold (parsed on every core) beside a bare stat pass through the
// same port; one deck of 50,000 cards listed cold beside reading its bytes
// through the same port and finding its card headings; and the due count
// over 50,000 cards and 1,000,000 logged answers with a warm and a cold
// "schedules" cache beside the bare log read and replay.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/domain/projection/curve.h"
#include "views-flashcards-studio/backend/domain/projection/simulation.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/counts/counts.h"
#include "views-flashcards-studio/backend/usecase/projection/projection.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

namespace {

namespace review = quorl::plugins::views_flashcards_studio::domain::review;
namespace sim = quorl::plugins::views_flashcards_studio::domain::projection;
namespace projection = quorl::plugins::views_flashcards_studio::usecase::projection;
namespace reviewcards = quorl::plugins::views_flashcards_studio::usecase::reviewcards;
namespace schedules = quorl::plugins::views_flashcards_studio::usecase::schedules;
namespace counts = quorl::plugins::views_flashcards_studio::usecase::counts;
namespace cards = quorl::plugins::views_flashcards_studio::usecase::cards;
namespace testing = quorl::plugins::views_flashcards_studio::ports::testing;
using quorl::base::Context;
using quorl::base::Time;
using std::chrono::hours;

const Time kNow = Time::FromUnixMillis(1741176000000);  // 2025-03-05 12:00 UTC

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  return review::Day{hours(4), zone ? *zone : nullptr};
}

// Schedules of cards answered over the last 60 days, a few answers each.
std::vector<sim::Card> ScheduledCards(int n) {
  const review::FSRS fsrs = review::NewFSRS();
  std::mt19937_64 rng(20261228);
  std::vector<sim::Card> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    review::Schedule s;
    Time at = kNow.Add(-hours(24 * static_cast<int64_t>(1 + rng() % 60)));
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4) && at < kNow; ++k) {
      s = fsrs.Next(s, at, rng() % 5 == 0 ? review::Rating::kAgain : review::Rating::kGood);
      at = s.Due;
    }
    out.push_back(projection::ConvertScheduleToCard(s));
  }
  return out;
}

struct Projector {
  review::Day day = Utc();
  review::FSRS fsrs = review::NewFSRS();
  projection::ProjectionScheduler by{fsrs, day};
  projection::DayCalendar calendar{day};
  sim::Simulation simulation;
  std::vector<sim::Card> cards = ScheduledCards(50000);
  sim::Settings settings = projection::ConvertPresetToSettings(review::Defaults());

  Projector() {
    simulation.By = &by;
    simulation.Rules = &by;
    simulation.Day = &calendar;
    simulation.Cost = {std::chrono::seconds(20), std::chrono::seconds(8)};
    simulation.Days = 90;
    settings.MinutesADay = 600;  // enough room to show most of what falls due
    settings.NewADay = 50;
  }
};

Projector& SharedProjector() {
  static Projector p;
  return p;
}

void BM_ProjectionRun(benchmark::State& state) {
  Projector& p = SharedProjector();
  int64_t showings = 0;
  for (auto _ : state) {
    auto run = p.simulation.Run(Context::Background(), kNow, p.cards, 10000, p.settings);
    if (!run) {
      state.SkipWithError(run.error().Message().c_str());
      return;
    }
    showings = 0;
    for (const auto took : run->Took) showings += took / std::chrono::seconds(8);
    benchmark::DoNotOptimize(run->Due);
  }
  state.counters["showings"] = static_cast<double>(showings);
}
BENCHMARK(BM_ProjectionRun)->Unit(benchmark::kMillisecond);

// The floor under a run: the scheduler's Endings alone, as many times as a
// run shows cards (about the minutes spent over 8 s a showing).
void BM_ProjectionBareEndings(benchmark::State& state) {
  Projector& p = SharedProjector();
  auto run = p.simulation.Run(Context::Background(), kNow, p.cards, 10000, p.settings);
  int64_t showings = 0;
  for (const auto took : run->Took) showings += took / std::chrono::seconds(8);
  for (auto _ : state) {
    double sum = 0;
    for (int64_t i = 0; i < showings; ++i) {
      const sim::Card& c = p.cards[static_cast<size_t>(i) % p.cards.size()];
      const auto [r, f] = p.by.GetEndings(c, kNow);
      sum += r.Stability + f.Stability;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["showings"] = static_cast<double>(showings);
}
BENCHMARK(BM_ProjectionBareEndings)->Unit(benchmark::kMillisecond);

void MinutesCurve(benchmark::State& state, int cores) {
  Projector& p = SharedProjector();
  static const std::vector<sim::Card> some(SharedProjector().cards.begin(), SharedProjector().cards.begin() + 5000);
  sim::CurveRequest r;
  r.Now = kNow;
  r.Preset = p.settings;
  r.Cards = &some;
  r.Unbegun = 1000;
  r.Run = [cores](int64_t n, const std::function<quorl::base::Result<void>(int64_t)>& work) {
    return projection::ComputePlaces(cores, n, work);
  };
  for (auto _ : state) {
    auto c = sim::MakeCurve(Context::Background(), p.simulation, r);
    if (!c) {
      state.SkipWithError(c.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(c->Points.size());
  }
  state.counters["cores"] = cores;
}
void BM_MinutesCurveAllCores(benchmark::State& state) { MinutesCurve(state, Cores()); }
void BM_MinutesCurveOneCore(benchmark::State& state) { MinutesCurve(state, 1); }
BENCHMARK(BM_MinutesCurveAllCores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MinutesCurveOneCore)->Unit(benchmark::kMillisecond)->UseRealTime();

// A listing of review cards over a vault in memory, wired as the plugin
// wires it; Wire once the vault holds its notes.
struct ListingOverVault {
  testing::MemoryVault vault;
  testing::MemoryNotes index;
  cards::Config config;
  std::unique_ptr<cards::Read> read;
  std::unique_ptr<reviewcards::CardsReader> reader;
  reviewcards::ReviewCardCache cache;
  reviewcards::ListReviewCards list;
  quorl::shared::note::domain::Vault v{quorl::shared::note::domain::VaultID("v1"), "Vault", "/v"};

  void Wire() {
    config.Readers = &vault.readers();
    config.Links = &vault.links();
    read = std::make_unique<cards::Read>(config);
    reader = std::make_unique<reviewcards::CardsReader>(*read);
    list.Readers = &vault.readers();
    list.Types = &vault.types();
    list.Index = &index;
    list.Read = reader.get();
    list.Cache = &cache;
    list.Cores = Cores();
  }
};

// 1,000 decks of 50 cards under a two-template card model.
struct Listing : ListingOverVault {
  std::vector<std::string> paths;

  Listing() {
    vault.Put("models/M.md",
              "---\ntype: card-model\nfields: [Front, Back]\n---\n## A\n\n### Front\n\n{{Front}}\n\n### Back\n\n"
              "{{Back}}\n\n## B\n\n### Front\n\n{{Back}}\n\n### Back\n\n{{Front}}\n");
    for (int d = 0; d < 1000; ++d) {
      std::string deck = "---\ntype: deck\n---\n";
      for (int c = 0; c < 50; ++c) {
        std::string id(10, '0');
        for (int k = 9, n = d * 50 + c; k >= 0; --k, n /= 32) id[static_cast<size_t>(k)] = "0123456789abcdefghjkmnpqrstvwxyz"[n % 32];
        deck += "## f ^" + id + "\n\n[[M]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
      }
      paths.push_back("decks/" + std::to_string(d) + ".md");
      vault.Put(paths.back(), deck);
    }
    Wire();
  }
};

Listing& SharedListing() {
  static Listing l;
  return l;
}

void BM_ListReviewCardsWarm(benchmark::State& state) {
  Listing& l = SharedListing();
  (void)l.list.Execute(Context::Background(), l.v);  // fills the cache
  for (auto _ : state) {
    auto got = l.list.Execute(Context::Background(), l.v);
    benchmark::DoNotOptimize(got->size());
  }
}
BENCHMARK(BM_ListReviewCardsWarm)->Unit(benchmark::kMillisecond);

void BM_ListReviewCardsCold(benchmark::State& state) {
  Listing& l = SharedListing();
  for (auto _ : state) {
    l.cache.InvalidateAll();
    auto got = l.list.Execute(Context::Background(), l.v);
    benchmark::DoNotOptimize(got->size());
  }
}
BENCHMARK(BM_ListReviewCardsCold)->Unit(benchmark::kMillisecond);

// What a warm listing cannot do without: one stat of every deck and of its
// card model through the same port.
void BM_ListReviewCardsBareStats(benchmark::State& state) {
  Listing& l = SharedListing();
  auto reader = l.vault.readers().Open(l.v);
  for (auto _ : state) {
    for (const std::string& p : l.paths) {
      benchmark::DoNotOptimize((*reader)->StatFile(Context::Background(), p));
      benchmark::DoNotOptimize((*reader)->StatFile(Context::Background(), "models/M.md"));
    }
  }
}
BENCHMARK(BM_ListReviewCardsBareStats)->Unit(benchmark::kMillisecond);

// One deck of 50,000 cards under one card model, as the deck list of a
// large deck reads it on the first count after the program starts.
struct OneDeck : ListingOverVault {
  OneDeck() {
    vault.Put("Basic.md",
              "---\ntype: card-model\nfields: [Front, Back]\n---\n## Card\n\n### Front\n\n{{Front}}\n\n### Back\n\n"
              "{{Back}}\n");
    std::string deck = "---\ntype: deck\n---\n# Big\n";
    for (int i = 0; i < 50000; ++i) {
      std::string id(10, '0');
      for (int k = 9, n = 100000 + i; k >= 0; --k, n /= 32) id[static_cast<size_t>(k)] = "0123456789abcdefghjkmnpqrstvwxyz"[n % 32];
      const std::string n = std::to_string(i + 1);
      deck += "\n## Big " + n + " ^" + id + "\n\n[[Basic]]\n\n### Front\n\nBig " + n + "\n\n### Back\n\nback " + n + "\n";
    }
    vault.Put("Big.md", deck);
    Wire();
  }
};

OneDeck& SharedOneDeck() {
  static OneDeck d;
  return d;
}

void BM_ListOneDeckCold(benchmark::State& state) {
  OneDeck& d = SharedOneDeck();
  for (auto _ : state) {
    d.cache.InvalidateAll();
    auto got = d.list.Execute(Context::Background(), d.v);
    benchmark::DoNotOptimize(got->size());
  }
}
BENCHMARK(BM_ListOneDeckCold)->Unit(benchmark::kMillisecond);

// The floor: the deck's bytes through the same port and its card headings
// found, one per card.
void BM_ListOneDeckBareRead(benchmark::State& state) {
  OneDeck& d = SharedOneDeck();
  auto reader = d.vault.readers().Open(d.v);
  for (auto _ : state) {
    auto bytes = (*reader)->Read(Context::Background(), "Big.md");
    size_t headings = 0;
    for (size_t at = bytes->find("\n## "); at != std::string::npos; at = bytes->find("\n## ", at + 1)) ++headings;
    benchmark::DoNotOptimize(headings);
  }
}
BENCHMARK(BM_ListOneDeckBareRead)->Unit(benchmark::kMillisecond);

// 500 decks of 100 cards (50,000 review cards) and 1,000,000 answers in 100 runs.
struct Counting {
  Listing* unused = nullptr;
  testing::MemoryVault vault;
  testing::MemoryNotes index;
  testing::MemoryLogStores logs;
  testing::MemoryScheduleStore cache;
  cards::Config config;
  std::unique_ptr<cards::Read> read;
  std::unique_ptr<reviewcards::CardsReader> reader;
  reviewcards::ReviewCardCache card_cache;
  quorl::base::testing::FakeClock clock{kNow};
  review::FSRS fsrs = review::NewFSRS();
  schedules::Schedules schedules;
  counts::CountCardsDue due;
  quorl::shared::note::domain::Vault v{quorl::shared::note::domain::VaultID("v1"), "Vault", "/v"};

  Counting() {
    vault.Put("models/M.md",
              "---\ntype: card-model\nfields: [Front, Back]\n---\n## A\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n");
    std::vector<std::string> ids;
    for (int d = 0; d < 500; ++d) {
      std::string deck = "---\ntype: deck\n---\n";
      for (int c = 0; c < 100; ++c) {
        std::string id(10, '0');
        for (int k = 9, n = d * 100 + c; k >= 0; --k, n /= 32) id[static_cast<size_t>(k)] = "0123456789abcdefghjkmnpqrstvwxyz"[n % 32];
        ids.push_back(id);
        deck += "## f ^" + id + "\n\n[[M]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
      }
      vault.Put("decks/" + std::to_string(d) + ".md", deck);
    }
    // Twenty answers a card, spread over the last 400 days, in 100 runs.
    std::mt19937_64 rng(7);
    for (int run = 0; run < 100; ++run) {
      std::string bytes;
      for (int k = 0; k < 10000; ++k) {
        const size_t card = rng() % ids.size();
        const Time at = kNow.Add(-hours(24 * 400)).Add(hours(run * 96)).Add(std::chrono::seconds(k));
        bytes += review::Write("r" + std::to_string(run) + "-" + std::to_string(k), {ids[card], "A"}, at,
                               rng() % 6 == 0 ? review::Rating::kAgain : review::Rating::kGood,
                               std::chrono::seconds(7), "");
      }
      char name[16];
      std::snprintf(name, sizeof name, "run%03d", run);
      logs.Put("v1", name, std::move(bytes));
    }
    config.Readers = &vault.readers();
    config.Links = &vault.links();
    read = std::make_unique<cards::Read>(config);
    reader = std::make_unique<reviewcards::CardsReader>(*read);
    due.ReviewCards.Readers = &vault.readers();
    due.ReviewCards.Types = &vault.types();
    due.ReviewCards.Index = &index;
    due.ReviewCards.Read = reader.get();
    due.ReviewCards.Cache = &card_cache;
    due.ReviewCards.Cores = Cores();
    schedules.Logs = &logs;
    schedules.Cache = &cache;
    schedules.Scheduler = &fsrs;
    schedules.Day = Utc();
    due.Schedules = &schedules;
    due.Types = &vault.types();
    due.Logs = &logs;
    due.Day = Utc();
    due.Now = &clock;
  }
};

Counting& SharedCounting() {
  static Counting c;
  return c;
}

void BM_CountCardsDueWarm(benchmark::State& state) {
  Counting& c = SharedCounting();
  (void)c.due.Execute(Context::Background(), c.v);
  const int writes = c.cache.writes;
  for (auto _ : state) {
    auto got = c.due.Execute(Context::Background(), c.v);
    benchmark::DoNotOptimize(got->Due);
  }
  // A warm count reads the cache and writes nothing.
  state.counters["cache_writes"] = c.cache.writes - writes;
}
BENCHMARK(BM_CountCardsDueWarm)->Unit(benchmark::kMillisecond);

void BM_CountCardsDueCold(benchmark::State& state) {
  Counting& c = SharedCounting();
  for (auto _ : state) {
    c.cache.entries.clear();
    auto got = c.due.Execute(Context::Background(), c.v);
    benchmark::DoNotOptimize(got->Due);
  }
}
BENCHMARK(BM_CountCardsDueCold)->Unit(benchmark::kMillisecond);

// The floor: the log read and the replay alone.
void BM_CountCardsDueBareReadReplay(benchmark::State& state) {
  Counting& c = SharedCounting();
  const quorl::plugins::views_flashcards_studio::usecase::flashcards::Log log{c.logs};
  const review::Preset defaults = review::Defaults();
  for (auto _ : state) {
    auto read = log.Read(Context::Background(), c.v);
    const review::Schedules s = review::Replay(read->GetHistory(), Utc(), [&](const review::CardID&) {
      return review::SchedulingPolicy{&c.fsrs, &defaults};
    });
    benchmark::DoNotOptimize(s.size());
  }
}
BENCHMARK(BM_CountCardsDueBareReadReplay)->Unit(benchmark::kMillisecond);

}  // namespace
