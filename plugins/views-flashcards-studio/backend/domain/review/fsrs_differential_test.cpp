// The scheduler against FSRS-5 as published (ts-fsrs 4.7.1): histories that
// ts-fsrs scheduled, read back through our answer-log reader and stepped
// through our scheduler from ts-fsrs's own state before each answer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "views-flashcards-studio/backend/domain/review/answer.h"
#include "views-flashcards-studio/backend/domain/review/fsrs.h"

namespace quorl::plugins::views_flashcards_studio::domain::review {
namespace {

struct Expected {
  int64_t due_ms;
  double stability, difficulty;
  int state;
  int64_t reps, lapses;
};

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Within 1e-8 relative, or within ts-fsrs's rounding to 8 decimals.
bool Close(double ours, double theirs) {
  return std::abs(ours - theirs) <= std::max(1e-8 * std::abs(theirs), 5.000001e-9);
}

TEST(FSRSDifferentialTest, AgreesWithTsFsrsOnTenThousandCards) {
  const std::string modules = std::string(QUORL_SOURCE_DIR) + "/third_party/fsrs-node/node_modules";
  if (!std::filesystem::exists(modules + "/ts-fsrs")) GTEST_SKIP() << "third_party/fsrs-node is missing: run scripts/setup";
  const std::filesystem::path out =
      std::filesystem::path(QUORL_BINARY_DIR) / ("fsrs_differential." + std::to_string(::getpid()));
  const std::string command = "node '" + std::string(QUORL_SOURCE_DIR) +
                              "/plugins/views-flashcards-studio/backend/domain/review/testdata/fsrs_histories.cjs' '" +
                              modules + "' '" + out.string() + "' 10000 20261219";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const LogRead log = Read(ReadAll(out / "log.jsonl"));
  std::vector<Expected> expected;
  {
    std::istringstream lines(ReadAll(out / "expected.txt"));
    Expected e;
    while (lines >> e.due_ms >> e.stability >> e.difficulty >> e.state >> e.reps >> e.lapses) expected.push_back(e);
  }
  std::filesystem::remove_all(out);
  ASSERT_EQ(log.Bad, 0);
  ASSERT_EQ(log.Answers.size(), expected.size());
  ASSERT_GT(log.Answers.size(), 10000u);

  const FSRS by_template[] = {NewFSRSAt(0.7), NewFSRSAt(0.9), NewFSRSAt(0.99)};
  size_t due_mismatches = 0, state_mismatches = 0, recall_rounded = 0;
  // ts-fsrs holds every stability within 0.01 to 36500; the scheduler
  // computes it unclamped. Those steps are listed, not compared.
  std::vector<std::string> clamped;
  size_t seen[4] = {};
  Schedule oracle;  // ts-fsrs's state before the answer
  const std::string* card = nullptr;
  for (size_t i = 0; i < log.Answers.size(); ++i) {
    const Answer& a = log.Answers[i];
    if (card == nullptr || *card != a.ReviewCard.Card) oracle = Schedule{};
    card = &a.ReviewCard.Card;
    const FSRS& f = by_template[a.ReviewCard.Template == "r70" ? 0 : a.ReviewCard.Template == "r90" ? 1 : 2];
    ++seen[static_cast<int>(a.Rating) - 1];
    const Schedule ours = f.Next(oracle, a.At, a.Rating);
    const Expected& e = expected[i];
    const bool floored = (ours.Stability < 0.01 && e.stability == 0.01) || (ours.Stability > 36500 && e.stability == 36500);
    if (floored) clamped.push_back(a.ID + " S " + std::to_string(ours.Stability));
    if (ours.Due.UnixMillis() != e.due_ms || ours.Due.UnixNanos() % 1'000'000 != 0) {
      if (!floored && ++due_mismatches <= 10) {
        ADD_FAILURE() << a.ID << " due " << ours.Due.UnixMillis() << ", ts-fsrs " << e.due_ms;
      }
    }
    // ts-fsrs rounds a review's probability of recall to 8 decimals before
    // the stability formula uses it; the scheduler uses it exact. Such
    // stabilities are held to 1e-6 and counted; everything else to 1e-8.
    bool stability_close = Close(ours.Stability, e.stability);
    if (!stability_close && oracle.Phase == Phase::kReview && !oracle.Last.IsZero() &&
        std::abs(ours.Stability - e.stability) <= 1e-6 * std::abs(e.stability)) {
      stability_close = true;
      ++recall_rounded;
    }
    if (!floored && (!stability_close || !Close(ours.Difficulty, e.difficulty) ||
                     static_cast<int>(ours.Phase) != e.state || ours.Reps != e.reps || ours.Lapses != e.lapses)) {
      if (++state_mismatches <= 10) {
        ADD_FAILURE() << a.ID << " S " << ours.Stability << " D " << ours.Difficulty << " phase "
                      << static_cast<int>(ours.Phase) << " reps " << ours.Reps << " lapses " << ours.Lapses
                      << "; ts-fsrs S " << e.stability << " D " << e.difficulty << " state " << e.state << " reps "
                      << e.reps << " lapses " << e.lapses;
      }
    }
    oracle = Schedule{base::Time::FromUnixMillis(e.due_ms), a.At, e.reps, e.lapses, e.stability, e.difficulty,
                      static_cast<Phase>(e.state)};
  }
  EXPECT_EQ(due_mismatches, 0u);
  EXPECT_EQ(state_mismatches, 0u);
  for (size_t n : seen) EXPECT_GT(n, 0u);  // all four ratings were answered
  // The one known difference, listed rather than hidden.
  for (const std::string& c : clamped) std::printf("outside ts-fsrs's stability bounds of 0.01 to 36500: %s\n", c.c_str());
  RecordProperty("clamped", static_cast<int>(clamped.size()));
  std::printf("%zu answers compared, %zu outside ts-fsrs's stability bounds, %zu stabilities within 1e-6 only "
              "(ts-fsrs's rounded recall)\n",
              log.Answers.size(), clamped.size(), recall_rounded);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::review
