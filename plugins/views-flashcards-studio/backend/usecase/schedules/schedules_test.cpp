/*
 * Checks preset reading, assignments and the cached schedules against in-memory ports, with no
 * disk or real clock. The fixture wires one vault "v1" to fake logs, cache and links; a test adds
 * links or answers, then asks the reader or the Schedules struct. The cache tests edit the stored
 * JSON text directly, so they depend on the exact wording EncodeSchedules writes. Reads of a note,
 * writes to the cache and asks of the index are counted to show what was reused.
 */
#include "views-flashcards-studio/backend/usecase/schedules/schedules.h"

#include <gtest/gtest.h>

#include "base/testing/fake_clock.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::schedules {
namespace {

using ports::testing::MemoryLogStores;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::ResolvedLink;
using shared::note::domain::VaultID;

const base::Time kNow = base::Time::FromUnixMillis(1741176000000);  // 2025-03-05 12:00 UTC

// A link of type "preset" as the index resolves it: written is the text in the deck, and an empty
// to stands for a link that reaches no note.
ResolvedLink PresetLink(std::string_view written, std::string_view to) {
  ResolvedLink l;
  l.Target.Scheme = "name";
  l.Target.Value = std::string(written);
  l.Type = "preset";
  l.To = std::string(to);
  return l;
}

// A fixed zone keeps the results apart from the zone of the machine the tests run on.
review::Day Utc() {
  auto zone = review::LocateZone("UTC");
  EXPECT_TRUE(zone);
  return review::Day{std::chrono::hours(4), zone ? *zone : nullptr};
}

class SchedulesTest : public ::testing::Test {
 protected:
  SchedulesTest() {
    vault_.Put("presets/Slow.md", "---\ntype: preset\nretention: 0.8\nnew_a_day: 3\n---\n");
    // A note of another type, so that a preset link can reach something that is not a preset.
    vault_.Put("notes/Plain.md", "---\ntype: note\n---\nplain\n");
    schedules_.Logs = &logs_;
    schedules_.Cache = &cache_;
    schedules_.Report = [this](std::string_view context, const base::Error& err) {
      reports_.push_back(std::string(context) + ": " + err.Message());
    };
    schedules_.Scheduler = &fsrs_;
    schedules_.Day = Utc();
    schedules_.Presets = &presets_;
  }

  std::unique_ptr<PresetReads> Reads() { return presets_.Execute(); }

  // Adds one "good" answer to the end of the run's bytes. Calls with the same run build up one log
  // file, and calls with different runs make several.
  void Answer(const std::string& run, const std::string& id, const std::string& card, base::Time at) {
    logs_.Put("v1", run,
              logs_.Bytes("v1", run) +
                  review::Write(id, {card, "Forward"}, at, review::Rating::kGood, std::chrono::seconds(5), ""));
  }

  // A failed read marks the test as failed and gives an empty log, so the test can run on without
  // touching a missing value.
  ReviewLog ReadLog() {
    const flashcards::Log log{logs_};
    auto got = log.Read(ctx_, v1_);
    EXPECT_TRUE(got);
    return got ? std::move(*got) : ReviewLog{};
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  MemoryLogStores logs_;
  MemoryScheduleStore cache_;
  base::testing::FakeClock clock_{kNow};
  // Holds pointers into vault_ and to clock_, so it is declared after both.
  NotePresets presets_{PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_}};
  review::FSRS fsrs_ = review::NewFSRS();
  Schedules schedules_;
  std::vector<std::string> reports_;
};

TEST_F(SchedulesTest, TheFirstPresetLinkSchedulesTheDeck) {
  // presets/Other.md is never put in the vault: the second link alone is enough for the problem
  // text, and the first still decides.
  vault_.SetLinks("decks/a.md", {PresetLink("Slow", "presets/Slow.md"), PresetLink("Other", "presets/Other.md")});
  vault_.SetLinks("decks/b.md", {PresetLink("Plain", "notes/Plain.md")});
  vault_.SetLinks("decks/c.md", {PresetLink("Gone", "")});
  auto reads = Reads();
  ASSERT_TRUE(reads->HasLinks());
  auto a = reads->GetForDeck(ctx_, v1_, "decks/a.md");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Path, "presets/Slow.md");
  EXPECT_EQ(a->Settings.Retention, 0.8);
  EXPECT_EQ(a->Settings.NewADay, 3);
  EXPECT_EQ(a->Problems, (std::vector<std::string>{"this deck names more than one preset, and is scheduled by Slow"}));
  auto b = reads->GetForDeck(ctx_, v1_, "decks/b.md");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Path, "");
  EXPECT_EQ(b->Settings, review::Defaults());
  EXPECT_EQ(b->Problems, (std::vector<std::string>{"notes/Plain.md is not a preset, and the defaults stand"}));
  auto c = reads->GetForDeck(ctx_, v1_, "decks/c.md");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Path, "");
  // With no path to show, the problem quotes the link as it was written.
  EXPECT_EQ(c->Problems, (std::vector<std::string>{"Gone reaches no note, and the defaults stand"}));
  auto none = reads->GetForDeck(ctx_, v1_, "decks/none.md");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Path, "");
  EXPECT_EQ(none->Settings, review::Defaults());
  // Read once per reads, however often asked.
  const int before = vault_.Reads("presets/Slow.md");
  ASSERT_TRUE(reads->GetForDeck(ctx_, v1_, "decks/a.md"));
  ASSERT_TRUE(reads->GetPreset(ctx_, v1_, "presets/Slow.md"));
  EXPECT_EQ(vault_.Reads("presets/Slow.md"), before);
}

// The index's parse problems as given, counting the asks.
class NotedProblems final : public ports::ProblemQueries {
 public:
  base::Result<std::vector<shared::note::domain::VaultProblem>> GetParseProblems(
      const base::Context&, const VaultID&) override {
    ++asks;
    if (fault) return base::Fail(fault);
    return problems;
  }
  std::vector<shared::note::domain::VaultProblem> problems;
  base::Error fault;
  int asks = 0;
};

TEST_F(SchedulesTest, ALinkWithoutARoleIsSaidToNameNoPreset) {
  NotedProblems noted;
  // Of the three notes on decks/a.md only the two about a missing role concern a preset; the one
  // about a missing target must stay out of the deck's problems.
  noted.problems = {{"decks/a.md", {}, "links: Slow has no role", {}, {}},
                    {"decks/a.md", {}, "links: an entry has no target", {}, {}},
                    {"decks/b.md", {}, "links: Other has no role", {}, {}},
                    {"decks/a.md", {}, "links: [[Fast]] has no role", {}, {}}};
  vault_.SetLinks("decks/b.md", {PresetLink("Slow", "presets/Slow.md")});
  NotePresets presets{PresetConfig{&vault_.readers(), &vault_.links(), Utc(), &clock_, &noted}};
  auto reads = presets.Execute();
  auto a = reads->GetForDeck(ctx_, v1_, "decks/a.md");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Path, "");
  EXPECT_EQ(a->Problems, (std::vector<std::string>{"links: Slow has no role, so it names no preset",
                                                   "links: [[Fast]] has no role, so it names no preset"}));
  // A deck that names its preset is scheduled by it, whatever else was noted.
  auto b = reads->GetForDeck(ctx_, v1_, "decks/b.md");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Path, "presets/Slow.md");
  EXPECT_TRUE(b->Problems.empty());
  auto c = reads->GetForDeck(ctx_, v1_, "decks/c.md");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Problems.empty());
  // Three decks were asked for through one reader, and the index was asked once for the whole
  // vault.
  EXPECT_EQ(noted.asks, 1);

  noted.fault = base::NewError("index down");
  // A new reader is needed here, as the first one keeps the answer it already has and would not
  // meet the fault.
  auto failed = presets.Execute()->GetForDeck(ctx_, v1_, "decks/a.md");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "what was noted in v1: index down");
}

// The head is 21 bytes, so 1048555 filler bytes bring the first note to exactly 1048576 and the
// second is one byte over. Too large is an outcome with the defaults, not an error, which is why
// both results hold a value.
TEST_F(SchedulesTest, PresetSizeLimitIsExact) {
  const std::string head = "---\ntype: preset\n---\n";
  vault_.Put("presets/Big.md", head + std::string(kPresetLimit - head.size(), 'x'));
  vault_.Put("presets/Bigger.md", head + std::string(kPresetLimit - head.size() + 1, 'x'));
  auto reads = Reads();
  auto big = reads->GetPreset(ctx_, v1_, "presets/Big.md");
  auto bigger = reads->GetPreset(ctx_, v1_, "presets/Bigger.md");
  ASSERT_TRUE(big && bigger);
  EXPECT_EQ(big->Outcome, Outcome::kOK);
  EXPECT_EQ(bigger->Outcome, Outcome::kTooLarge);
  EXPECT_EQ(bigger->Settings, review::Defaults());
}

TEST_F(SchedulesTest, AssignmentFromPresetsAndItsMark) {
  vault_.SetLinks("decks/a.md", {PresetLink("Slow", "presets/Slow.md")});
  const std::vector<ReviewCard> cards = {
      ReviewCard{"decks/a.md", "", {"aaaaaaaaaa", "Forward"}, "h", nullptr, 0, {}},
      ReviewCard{"decks/b.md", "", {"bbbbbbbbbb", "Forward"}, "h", nullptr, 0, {}},
  };
  auto reads = Reads();
  auto a = schedules_.GetAssignmentFrom(ctx_, v1_, reads.get(), cards);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ((*a)({"aaaaaaaaaa", "Forward"}).Preset->Retention, 0.8);
  EXPECT_EQ((*a)({"aaaaaaaaaa", "Forward"}).By->GetName(), review::NewFSRSAt(0.8).GetName());
  // decks/b.md has no preset link, so its scheduler is built for the default retention. It is
  // another object than fsrs_, and only the names can be compared.
  EXPECT_EQ((*a)({"bbbbbbbbbb", "Forward"}).By->GetName(), fsrs_.GetName());
  // No listed deck holds this card, so it falls to the default policy, which points at fsrs_
  // itself; here the address is compared.
  EXPECT_EQ((*a)({"elsewhere", "Forward"}).By, &fsrs_);
  EXPECT_NE(a->Mark(), schedules_.CreatePlainAssignment().Mark());
  // Without links every card is under the plain assignment.
  auto plain = schedules_.GetAssignmentFrom(ctx_, v1_, nullptr, cards);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Mark(), schedules_.CreatePlainAssignment().Mark());
  // A vault the index does not hold yet gets the plain assignment too.
  auto unlisted = schedules_.GetAssignment(ctx_, v1_);
  ASSERT_TRUE(unlisted);
  EXPECT_EQ(unlisted->Mark(), schedules_.CreatePlainAssignment().Mark());
}

TEST_F(SchedulesTest, TheCacheIsReusedOnlyForTheSameFilesAndMark) {
  Answer("01A", "a1", "aaaaaaaaaa", kNow);
  Answer("01B", "b1", "bbbbbbbbbb", kNow.Add(std::chrono::minutes(1)));
  const Assignment plain = schedules_.CreatePlainAssignment();
  ReviewLog log = ReadLog();
  const review::Schedules replayed = ReplaySchedules(schedules_.Day, plain, log);
  EXPECT_EQ(schedules_.GetSchedulesCached(ctx_, v1_, log, plain), replayed);
  ASSERT_EQ(cache_.writes, 1);
  EXPECT_EQ(schedules_.GetSchedulesCached(ctx_, v1_, log, plain), replayed);
  // The count stays at 1, so the second call was served from the entry the first one wrote.
  EXPECT_EQ(cache_.writes, 1);  // reused

  // Tampering shows whether the cache was read.
  const std::string kept = cache_.entries["v1"];
  // Each card has one answer, so a replay gives one repetition. A 7 can only come from the entry,
  // which tells the two sources apart.
  const auto tamper = [&] {
    std::string t = kept;
    t.replace(t.find("\"reps\":1"), 8, "\"reps\":7");
    return t;
  };
  cache_.entries["v1"] = tamper();
  EXPECT_EQ(schedules_.GetSchedulesCached(ctx_, v1_, log, plain).at({"aaaaaaaaaa", "Forward"}).Reps, 7);

  // Each change is made on top of the tampered text. If a stale entry were accepted, the 7 would
  // come through and the comparison with the replay would fail.
  const struct {
    const char* what;
    std::function<std::string(std::string)> change;
  } stale[] = {
      {"version", [](std::string t) { return t.replace(t.find("\"v\":2"), 5, "\"v\":1"); }},
      {"mark", [](std::string t) { return t.replace(t.find("\"by\":\"") + 6, 1, "x"); }},
      {"size", [](std::string t) { return t.replace(t.find("\"size\":"), 7, "\"size\":1"); }},
      {"order", [](std::string t) {
         const size_t a = t.find("01A"), b = t.find("01B");
         t[a + 2] = 'B';
         t[b + 2] = 'A';
         return t;
       }},
      {"time", [](std::string t) { return t.replace(t.find("\"due\":\"") + 7, 4, "20x5"); }},
      {"garbage", [](std::string) { return std::string("{not json"); }},
  };
  for (const auto& s : stale) {
    // Set anew in every round, because the replay before it has written a good entry over the
    // changed one.
    cache_.entries["v1"] = s.change(tamper());
    EXPECT_EQ(schedules_.GetSchedulesCached(ctx_, v1_, log, plain), replayed) << s.what;
  }

  // A cache that fails is a replay, and a failed write is only reported.
  cache_.ReadFault = base::NewError("cache down");
  cache_.WriteFault = base::NewError("disk full");
  EXPECT_EQ(schedules_.GetSchedulesCached(ctx_, v1_, log, plain), replayed);
  // One report only: the failed write is told, the failed read is not.
  EXPECT_EQ(reports_, (std::vector<std::string>{"keep the schedules of v1: disk full"}));
}

TEST_F(SchedulesTest, AnEmptyLogAndTimesCutToMilliseconds) {
  const Assignment plain = schedules_.CreatePlainAssignment();
  ReviewLog empty = ReadLog();
  EXPECT_TRUE(schedules_.GetSchedulesCached(ctx_, v1_, empty, plain).empty());
  EXPECT_NE(cache_.entries["v1"].find("\"files\":null"), std::string::npos);
  EXPECT_NE(cache_.entries["v1"].find("\"templates\":null"), std::string::npos);
  // Checks that the optional holds a value: an entry with no files and no schedules is a valid
  // hit, not a miss.
  EXPECT_TRUE(DecodeSchedules(cache_.entries["v1"], plain.Mark(), {}));

  review::Schedules one;
  review::Schedule s;
  // The last six digits are below a millisecond. The entry keeps three decimals, so .123456789
  // seconds come back as .123.
  s.Due = base::Time::FromUnixNanos(1741176000123456789);
  s.Last = kNow;
  s.Reps = 1;
  s.Stability = 2.5;
  s.Difficulty = 4.75;
  s.Phase = review::Phase::kReview;
  one[{"c", "t"}] = s;
  // Encoded without a walk, which shows that an entry lacking the walk members still gives its
  // schedules.
  auto back = DecodeSchedules(EncodeSchedules("m", {{"r", 10}}, one), "m", {{"r", 10}});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Schedules.at({"c", "t"}).Due, base::Time::FromUnixNanos(1741176000123000000));
  EXPECT_EQ(back->Schedules.at({"c", "t"}).Stability, 2.5);
  EXPECT_EQ(back->Schedules.at({"c", "t"}).Phase, review::Phase::kReview);
}

TEST_F(SchedulesTest, TheWalkIsKeptWithTheSchedules) {
  // "good" three times takes a card from new through learning to review.
  Answer("01A", "a1", "aaaaaaaaaa", kNow);
  Answer("01A", "a2", "aaaaaaaaaa", kNow.Add(std::chrono::hours(1)));
  Answer("01A", "a3", "aaaaaaaaaa", kNow.Add(std::chrono::hours(24 * 5)));
  Answer("01A", "b1", "bbbbbbbbbb", kNow.Add(std::chrono::hours(24 * 6)));
  Answer("01A", "a4", "aaaaaaaaaa", kNow.Add(std::chrono::hours(24 * 30)));
  const Assignment plain = schedules_.CreatePlainAssignment();
  ReviewLog log = ReadLog();
  const review::SpacedWalk walked = review::WalkSpaced(fsrs_, log.GetHistory());
  ASSERT_EQ(walked.Spaced, (std::vector<bool>{false, false, true, false, true}));
  // Cards are numbered in the order the history first meets them: the "a" card is 0 and the "b"
  // card is 1, though its answer comes fourth.
  ASSERT_EQ(walked.Cards, (std::vector<uint32_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(schedules_.GetReplayedCached(ctx_, v1_, log, plain).Walk, walked);
  ASSERT_EQ(cache_.writes, 1);
  const std::string kept = cache_.entries["v1"];
  // Card number and flag in one digit each: 0, 0, 1, 2, 1.
  ASSERT_NE(kept.find("\"answers\":5,\"cards\":2,\"walk\":\"AABCB\""), std::string::npos) << kept;

  // Read back from the entry: a changed digit shows.
  const auto change = [&](std::string_view from, std::string_view to) {
    std::string t = kept;
    return t.replace(t.find(from), from.size(), to);
  };
  // B is 1, so the first answer stays with card 0 and only its spaced flag turns on. The walk
  // still fits the history, so it is taken as it stands.
  cache_.entries["v1"] = change("\"AABCB\"", "\"BABCB\"");
  EXPECT_EQ(schedules_.GetReplayedCached(ctx_, v1_, log, plain).Walk.Spaced,
            (std::vector<bool>{true, false, true, false, true}));

  // A walk that does not fit the history is made again, and the schedules
  // still come from the entry.
  const std::pair<std::string_view, std::string_view> unfit[] = {
      {"\"answers\":5", "\"answers\":4"}, {"\"answers\":5", "\"answers\":9"},
      {"\"cards\":2", "\"cards\":1"},     {"\"AABCB\"", "\"AAB*B\""},
      {"\"AABCB\"", "\"AABEB\""},         {"\"AABCB\"", "\"CAAAB\""},
      {"\"AABCB\"", "\"AABC\""},          {",\"answers\":5", ""},
  };
  for (const auto& [from, to] : unfit) {
    cache_.entries["v1"] = change(from, to);
    const Replayed got = schedules_.GetReplayedCached(ctx_, v1_, log, plain);
    EXPECT_EQ(got.Walk, walked) << to;
    EXPECT_EQ(got.Schedules, ReplaySchedules(schedules_.Day, plain, log)) << to;
  }
  // Still the one write from the start: a walk made again does not replace the entry.
  EXPECT_EQ(cache_.writes, 1);
}

// Day names are compared as text, which for year-month-day is the order of the dates. An empty
// from sets no lower end, since no name sorts before the empty string.
TEST(KeepDaysTest, BothEndsIncluded) {
  const std::unordered_map<std::string, int64_t> days = {{"2025-03-01", 1}, {"2025-03-02", 2}, {"2025-03-03", 3}};
  EXPECT_EQ(KeepDays(days, "2025-03-02", "2025-03-02"), (std::unordered_map<std::string, int64_t>{{"2025-03-02", 2}}));
  EXPECT_EQ(KeepDays(days, "2025-03-02", "").size(), 2u);
  EXPECT_EQ(KeepDays(days, "", "").size(), 3u);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::schedules
