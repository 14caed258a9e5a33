// The day loop against an independent transcription of it in Python
// (testdata/day_loop.py), both over the stand-in scheduler, calendar and
// load: every per-day record of 300 seeded cases must agree exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "views-flashcards-studio/backend/domain/projection/simulation.h"
#include "views-flashcards-studio/backend/domain/projection/testing/toy.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection {
namespace {

// One day as the script prints it: took is in nanoseconds, admitted is 0 or 1, and closed is a bit
// mask as built by Mask.
struct Expected {
  int64_t reviewed, took, admitted, closed, backlog;
  double share;
};

struct Case {
  int64_t days = 0, unbegun = 0;
  base::Time now;
  Settings settings;
  Spent spent;
  std::vector<int64_t> retains;
  std::vector<Card> cards;
  std::vector<Expected> per_day;
  std::vector<std::pair<int64_t, double>> retained;
  int64_t clears = 0, learns = 0, learned = 0, short_of = 0, due = 0, total = 0;
};

// Returns all that the command prints, or an empty string when the pipe cannot be opened. The exit
// status is dropped, so a script that breaks off early is noticed only by the number of cases or
// by values that disagree.
std::string ReadAll(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buf[65536];
  while (size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
  return out;
}

// Sets the bit at each name's enumerator value, so a name with value 3 adds 8. The script's masks
// depend on those values: renumbering BudgetName breaks the agreement.
int Mask(const BudgetNames& names) {
  int m = 0;
  for (BudgetName n : names.Names()) m |= 1 << static_cast<int>(n);
  return m;
}

// Each line starts with its kind. A case line opens a new case, and card, day, retained and
// summary lines go to the newest one, so the case line has to come first. Fields are read by
// position, and a line of another kind is skipped.
std::vector<Case> ReadCases(const std::string& text) {
  std::vector<Case> cases;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "case") {
      Case c;
      int64_t now, goal, by, rule, every, even;
      // Fractions are read as text and parsed by strtod, which also takes hexadecimal floats, nan
      // and inf; stream extraction into a double does not do so dependably.
      std::string retention;
      Settings& s = c.settings;
      in >> c.days >> c.unbegun >> now >> goal >> by >> s.MinutesADay >> s.NewADay >> s.ReviewsADay >> retention >>
          rule >> s.Interval >> every >> s.Backlog >> even;
      for (auto& l : s.Load) {
        int64_t v;
        in >> v;
        // A negative number leaves the entry as the default settings have it.
        if (v >= 0) l = v;
      }
      int64_t took;
      in >> c.spent.Answered >> c.spent.New >> c.spent.Reviews >> took;
      c.spent.Took = std::chrono::nanoseconds(took);
      // The days to retain take up the rest of the line, so no field can follow them.
      int64_t r;
      while (in >> r) c.retains.push_back(r);
      c.now = base::Time::FromUnixNanos(now);
      s.Goal = static_cast<Goal>(goal);
      // 0 stands for no date, so the instant 1970-01-01 00:00 UTC cannot be given as a target.
      s.By = by == 0 ? base::Time() : base::Time::FromUnixNanos(by);
      s.Retention = std::strtod(retention.c_str(), nullptr);
      s.Rule = static_cast<Rule>(rule);
      s.IsEveryShowingCharged = every != 0;
      s.IsEvenLoad = even != 0;
      cases.push_back(std::move(c));
    } else if (kind == "card") {
      std::string last, stability, difficulty;
      int64_t due, phase;
      Card card;
      in >> due >> last >> card.Reps >> card.Lapses >> stability >> difficulty >> phase;
      card.Due = base::Time::FromUnixNanos(due);
      if (last != "Z") card.Last = base::Time::FromUnixNanos(std::stoll(last));
      card.Stability = std::strtod(stability.c_str(), nullptr);
      card.Difficulty = std::strtod(difficulty.c_str(), nullptr);
      card.Phase = static_cast<uint8_t>(phase);
      cases.back().cards.push_back(card);
    } else if (kind == "day") {
      Expected e;
      std::string share;
      in >> e.reviewed >> e.took >> e.admitted >> e.closed >> e.backlog >> share;
      e.share = std::strtod(share.c_str(), nullptr);
      cases.back().per_day.push_back(e);
    } else if (kind == "retained") {
      int64_t d;
      std::string v;
      in >> d >> v;
      cases.back().retained.emplace_back(d, std::strtod(v.c_str(), nullptr));
    } else if (kind == "summary") {
      Case& c = cases.back();
      in >> c.clears >> c.learns >> c.learned >> c.short_of >> c.due >> c.total;
    }
  }
  return cases;
}

TEST(DayLoopTest, AgreesWithTheTranscription) {
  // A machine without python3 skips the test instead of failing it.
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is missing";
  const std::string script =
      std::string(QUORL_SOURCE_DIR) + "/plugins/views-flashcards-studio/backend/domain/projection/testdata/day_loop.py";
  const std::vector<Case> cases = ReadCases(ReadAll("python3 '" + script + "' 300 20261228"));
  ASSERT_EQ(cases.size(), 300u);

  testing::ToyScheduler by;
  testing::ToyCalendar day;
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(index++));
    // A fresh simulation for each case keeps days, retains and spent from leaking into the next;
    // only the toy scheduler and calendar are shared.
    Simulation sim = testing::ToySimulation(by, day);
    sim.Days = c.days;
    sim.Retains = c.retains;
    sim.Spent = c.spent;
    auto p = sim.Run(base::Context::Background(), c.now, c.cards, c.unbegun, c.settings);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->Reviewed.size(), c.per_day.size());
    for (size_t d = 0; d < c.per_day.size(); ++d) {
      const Expected& e = c.per_day[d];
      // The state of one day feeds the next, so the first difference ends the test here and its
      // trace names the case and day where the two loops part.
      ASSERT_EQ(p->Reviewed[d], e.reviewed) << "day " << d;
      ASSERT_EQ(p->Took[d].count(), e.took) << "day " << d;
      ASSERT_EQ(p->Admitted[d], e.admitted != 0) << "day " << d;
      ASSERT_EQ(Mask(p->Closed[d]), e.closed) << "day " << d;
      ASSERT_EQ(p->Backlog[d], e.backlog) << "day " << d;
      // Exact equality can be asked of a share because it is a single division of two whole
      // numbers, unlike the recall sum below.
      ASSERT_EQ(p->Shares[d], e.share) << "day " << d;
    }
    // Run creates Retention only on finishing a requested day within its range, so a case without
    // retained lines must leave it empty.
    ASSERT_EQ(p->Retention.has_value(), !c.retained.empty());
    // Cards of equal order may be queued either way (the order leaves ties
    // open), which changes the order of the recall sum and nothing else.
    for (const auto& [d, r] : c.retained) ASSERT_NEAR(p->Retention->GetShare(d), r, 1e-12) << "retained day " << d;
    EXPECT_EQ(p->Clears, c.clears);
    EXPECT_EQ(p->Learns, c.learns);
    EXPECT_EQ(p->Learned, c.learned);
    EXPECT_EQ(p->Short, c.short_of);
    EXPECT_EQ(p->Due, c.due);
    EXPECT_EQ(p->Cards, c.total);
  }
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
