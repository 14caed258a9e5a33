// The review session's queue and the preset save, each beside its floor:
// the bare log read and replay of the same answers, and the bare document
// edit of the same keys.
#include <benchmark/benchmark.h>

#include <random>

#include "base/testing/fake_clock.h"
#include "shared/note/edit/document.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/flashcards/log.h"
#include "views-flashcards-studio/backend/usecase/presets/presets.h"
#include "views-flashcards-studio/backend/usecase/reviewcards/reviewcards.h"
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"
#include "views-flashcards-studio/backend/usecase/session/session.h"

namespace {

namespace fc = quorl::plugins::views_flashcards_studio;
namespace review = fc::domain::review;
namespace testing = fc::ports::testing;
using quorl::base::Context;
using quorl::base::Time;
using std::chrono::hours;

// The fake clock stands at this moment and the answers are dated back from it, so the work does
// not depend on the day the benchmark is run.
const Time kSessionNow = Time::FromUnixMillis(1741176000000);

review::Day UtcDay() {
  auto zone = review::LocateZone("UTC");
  return review::Day{hours(4), zone ? *zone : nullptr};
}

// 50 decks of 100 cards (5,000 review cards), 100,000 answers in 20 runs.
struct Sessions {
  // The parts are wired by raw pointers into this object, so it must stay where it was built.
  // Members are destroyed in reverse order, so session and schedules go before the stores and
  // caches they point to.
  testing::MemoryVault vault;
  testing::MemoryNotes index;
  testing::MemoryLogStores logs;
  testing::MemoryScheduleStore cache;
  fc::usecase::cards::Config config;
  std::unique_ptr<fc::usecase::cards::Read> read;
  std::unique_ptr<fc::usecase::reviewcards::CardsReader> reader;
  fc::usecase::reviewcards::ReviewCardCache card_cache;
  quorl::base::testing::FakeClock clock{kSessionNow};
  review::FSRS fsrs = review::NewFSRS();
  std::unique_ptr<fc::usecase::schedules::NotePresets> presets;
  fc::usecase::schedules::Schedules schedules;
  fc::usecase::session::Session session;
  quorl::shared::note::domain::Vault v{quorl::shared::note::domain::VaultID("v1"), "Vault", "/v"};

  // Notes and logs are filled in first and the wiring comes last. Nothing is listed or replayed
  // here, so the caches are still empty when the constructor ends.
  Sessions() {
    vault.Put("models/M.md",
              "---\ntype: card-model\nfields: [Front, Back]\n---\n## A\n\n### Front\n\n{{Front}}\n\n### Back\n\n{{Back}}\n");
    std::vector<std::string> ids;
    for (int d = 0; d < 50; ++d) {
      std::string deck = "---\ntype: deck\n---\n";
      for (int c = 0; c < 100; ++c) {
        std::string id(10, '0');
        // Writes the card's number in base 32 from the last character backwards, with leading
        // zeros. Card 42 of deck 0 has n = 42: 42 % 32 = 10 gives a, then 1 gives 1, so the id is
        // 000000001a. d * 100 + c differs for every card, and so do the ids.
        for (int k = 9, n = d * 100 + c; k >= 0; --k, n /= 32) {
          id[static_cast<size_t>(k)] = "0123456789abcdefghjkmnpqrstvwxyz"[n % 32];
        }
        // Kept so that the answers made below name cards that exist in the decks.
        ids.push_back(id);
        deck += "## f ^" + id + "\n\n[[M]]\n\n### Front\n\nf\n\n### Back\n\nb\n\n";
      }
      vault.Put("decks/" + std::to_string(d) + ".md", deck);
    }
    std::mt19937_64 rng(11);
    for (int run = 0; run < 20; ++run) {
      std::string bytes;
      for (int k = 0; k < 5000; ++k) {
        const size_t card = rng() % ids.size();
        // Runs start 240 hours, or 10 days, apart. Run 0 starts 200 days before now and run 19
        // starts 10 days before; each spans 5,000 seconds, so no answer lies in the future.
        const Time at = kSessionNow.Add(-hours(24 * 200)).Add(hours(run * 240)).Add(std::chrono::seconds(k));
        // Template A must match the A heading of models/M.md, or the answers would belong to no
        // listed review card.
        bytes += review::Write("r" + std::to_string(run) + "-" + std::to_string(k), {ids[card], "A"}, at,
                               rng() % 6 == 0 ? review::Rating::kAgain : review::Rating::kGood,
                               std::chrono::seconds(7), "");
      }
      // Adding 100 gives names of equal length, run100 to run119, so sorting by name keeps the
      // order of time.
      logs.Put("v1", "run" + std::to_string(100 + run), std::move(bytes));
    }
    config.Readers = &vault.readers();
    config.Links = &vault.links();
    // Made only after config has its pointers. reader in turn is built on *read, which is why both
    // are created here and not as plain members.
    read = std::make_unique<fc::usecase::cards::Read>(config);
    reader = std::make_unique<fc::usecase::reviewcards::CardsReader>(*read);
    presets = std::make_unique<fc::usecase::schedules::NotePresets>(
        fc::usecase::schedules::PresetConfig{&vault.readers(), &vault.links(), UtcDay(), &clock});
    // Filled in completely before it is assigned to schedules and to session, since each gets its
    // own copy. Both copies point to the same card_cache, so decks listed through one can be
    // reused by the other.
    fc::usecase::reviewcards::ListReviewCards list;
    list.Readers = &vault.readers();
    list.Types = &vault.types();
    list.Index = &index;
    list.Read = reader.get();
    list.Cache = &card_cache;
    schedules.Logs = &logs;
    schedules.Cache = &cache;
    schedules.Scheduler = &fsrs;
    schedules.Day = UtcDay();
    schedules.ReviewCards = list;
    schedules.Presets = presets.get();
    session.ReviewCards = list;
    session.Schedules = &schedules;
    session.Presets = presets.get();
    session.Day = UtcDay();
    session.Now = &clock;
  }
};

// One instance serves all the session benchmarks, so cache contents carry over from one to the
// next. Each benchmark has to set up the cache state it wants to measure.
Sessions& SharedSessions() {
  static Sessions s;
  return s;
}

// The untimed Execute ahead of the loop fills the caches, so the result does not depend on which
// benchmark ran before.
void BM_SessionWarm(benchmark::State& state) {
  Sessions& s = SharedSessions();
  (void)s.session.Execute(Context::Background(), s.v, "", std::nullopt);
  for (auto _ : state) {
    auto got = s.session.Execute(Context::Background(), s.v, "", std::nullopt);
    benchmark::DoNotOptimize(got->Cards.size());
  }
}
BENCHMARK(BM_SessionWarm)->Unit(benchmark::kMillisecond);

void BM_SessionColdSchedules(benchmark::State& state) {
  Sessions& s = SharedSessions();
  for (auto _ : state) {
    // Drops only the stored schedules. card_cache is left alone, so this measures working the
    // schedules out again and not parsing the decks again.
    s.cache.entries.clear();
    auto got = s.session.Execute(Context::Background(), s.v, "", std::nullopt);
    benchmark::DoNotOptimize(got->Cards.size());
  }
}
BENCHMARK(BM_SessionColdSchedules)->Unit(benchmark::kMillisecond);

// The floor: the log read and the replay of the same answers.
void BM_SessionBareReadReplay(benchmark::State& state) {
  Sessions& s = SharedSessions();
  const fc::usecase::flashcards::Log log{s.logs};
  const review::Preset defaults = review::Defaults();
  for (auto _ : state) {
    auto read = log.Read(Context::Background(), s.v);
    // Every card gets the same scheduler and the default preset. The deck listing, the preset
    // notes and the schedule cache are all bypassed.
    const review::Schedules replayed = review::Replay(read->GetHistory(), UtcDay(), [&](const review::CardID&) {
      return review::SchedulingPolicy{&s.fsrs, &defaults};
    });
    benchmark::DoNotOptimize(replayed.size());
  }
}
BENCHMARK(BM_SessionBareReadReplay)->Unit(benchmark::kMillisecond);

// Holds comments, a key in capitals beside one in lower case, and a load value that is not a
// number, so an edit meets more than plain keys.
constexpr std::string_view kPreset =
    "---\n# Spring exam preset\ntitle: Spring\ntype: preset\nretention: 0.9   # raise before the exam\n"
    "goal: retention\nload:\n  Mon: 50  # busy\n  tue: x\nnew_a_day: 15\n---\nNotes about this preset.\n";

void BM_PresetSave(benchmark::State& state) {
  testing::MemoryVault vault;
  vault.Put("presets/P.md", std::string(kPreset));
  const fc::usecase::presets::Save save{&vault.readers(), &vault.writers(), {}};
  const quorl::shared::note::domain::Vault v{quorl::shared::note::domain::VaultID("v1"), "Vault", "/v"};
  review::Preset settings = review::Defaults();
  settings.Goal = review::Goal::kRetention;
  // Goal and new cards a day repeat what the note already says. The values that differ are the
  // retention and the load, the two keys BM_PresetBareDocumentEdit touches.
  settings.NewADay = 15;
  settings.Load[1] = 60;
  settings.Load[3] = 100;
  bool flip = false;
  for (auto _ : state) {
    // Puts the original text back so that every save edits the same bytes and not the result of
    // the round before. This happens inside the timed loop and is part of the figure.
    vault.Put("presets/P.md", std::string(kPreset));
    // The first round takes 0.8, the second 0.85, and so on. Neither equals the 0.9 in the note,
    // so every save has a retention to change.
    settings.Retention = (flip = !flip) ? 0.8 : 0.85;
    auto saved = save.Execute(Context::Background(), v, "presets/P.md", settings, {});
    benchmark::DoNotOptimize(saved.Value.Size);
  }
}
BENCHMARK(BM_PresetSave)->Unit(benchmark::kMicrosecond);

// The floor: the same keys through the document alone.
void BM_PresetBareDocumentEdit(benchmark::State& state) {
  namespace edit = quorl::shared::note::edit;
  namespace yaml = quorl::shared::note::yaml;
  // Alternates in step with BM_PresetSave, so both write the same retention values.
  bool flip = false;
  for (auto _ : state) {
    // Opened from the constant text each round, so edits do not pile up. Parsing is timed along
    // with the edits and the writing out.
    auto doc = edit::Document::Open(kPreset);
    (void)doc->SetValue("retention", yaml::Value::Float((flip = !flip) ? 0.8 : 0.85));
    (void)doc->SetMapping("load", {{"Mon", yaml::Value::Int(60), false},
                                   {"tue", yaml::Value(), true},
                                   {"wed", yaml::Value::Int(100), false}});
    std::string bytes = doc->Bytes();
    benchmark::DoNotOptimize(bytes.size());
  }
}
BENCHMARK(BM_PresetBareDocumentEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
