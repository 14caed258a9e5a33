/*
 * Samples the simulation at up to 25 values of the setting that the preset's goal steers and turns
 * each run into a Point. MakeCurve hands a request with a card list to Builder, which picks one of
 * three methods by goal. Each method lays out a grid, moves one sample onto the preset's own value
 * where it can, runs the samples through Places and then marks the current value. The samples may
 * run at once, so each writes only to its own index in vectors sized beforehand.
 */
#include "views-flashcards-studio/backend/domain/projection/curve.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace quorl::plugins::views_flashcards_studio::domain::projection {

namespace {

constexpr int64_t kSamples = 25;
// Caps both the reach of the date curve and the search in GetNamedOffset.
constexpr int64_t kMostDaysAhead = 1825;

// The first index nearest x among [from, to]; -1 for an empty range.
int64_t Nearest(const std::vector<double>& grid, int64_t from, int64_t to, double x) {
  int64_t best = -1;
  double gap = 0;
  for (int64_t i = from; i <= to; ++i) {
    const double g = std::abs(grid[static_cast<size_t>(i)] - x);
    if (best == -1 || g < gap) {
      best = i;
      gap = g;
    }
  }
  return best;
}

BudgetNames SessionClosed(const Projection& p) {
  if (const auto first = p.Session()) return p.Closed[static_cast<size_t>(*first)];
  // A run without a session counts as closed, so MinutesCurve does not suggest its value.
  return BudgetNames{BudgetName::kPaused};
}

// Figures of the whole run, with the retained share taken on its last day. IsEnough is simply true
// here; only DatePointOf works it out.
Point PointOf(const Projection& p) {
  Point out;
  out.Reviews = p.Reviews;
  out.Minutes = p.Minutes;
  out.Retained = p.Retention ? p.Retention->GetShare(p.Days - 1) : 0;
  out.Due = p.Due;
  out.Share = p.Shares.empty() ? 0 : p.Shares.back();
  out.IsEnough = true;
  out.Short = p.Short;
  out.Closed = SessionClosed(p);
  out.Clears = p.Clears;
  out.Learned = p.Learned;
  out.Learns = p.Learns;
  out.Backlog = p.Backlog;
  return out;
}

// Shows the work of the day that Session names instead of the whole run's figures, which stay when
// there is no such day.
Point SessionOf(const Projection& p) {
  Point out = PointOf(p);
  if (const auto first = p.Session()) {
    out.Reviews = static_cast<double>(p.Reviewed[static_cast<size_t>(*first)]);
    out.Minutes = Minutes(p.Took[static_cast<size_t>(*first)]);
  }
  return out;
}

// Day d indexes Backlog and Shares directly, so the run must reach it; Date asks for at least d +
// 1 days.
Point DatePointOf(int64_t d, const Projection& p) {
  Point out = PointOf(p);
  const auto first = p.Session();
  out.Reviews = first ? static_cast<double>(p.Reviewed[static_cast<size_t>(*first)]) : 0;
  out.Minutes = p.MinutesADay(d);
  out.Retained = p.Retention ? p.Retention->GetShare(d) : 0;
  out.Due = p.Backlog[static_cast<size_t>(d)];
  out.Share = p.Shares[static_cast<size_t>(d)];
  out.IsEnough = p.IsAllLearned(d);
  return out;
}

// Keeps references only, so the context, simulation and request must outlive it. The request's
// Cards must not be null, as RunOnce dereferences it.
class Builder {
 public:
  Builder(const base::Context& ctx, const Simulation& sim, const CurveRequest& r) : ctx_(ctx), sim_(sim), r_(r) {}

  base::Result<Curve> Build() {
    Curve c;
    c.Goal = r_.Preset.Goal;
    base::Result<void> done;
    switch (r_.Preset.Goal) {
      case Goal::kRetention: done = Retention(c); break;
      case Goal::kByDate: done = Date(c); break;
      case Goal::kMinutesADay: done = MinutesCurve(c); break;
    }
    if (!done) return base::Fail(done.error());
    return c;
  }

 private:
  base::Result<Projection> RunOnce(const Simulation& sim, const Settings& preset) const {
    return sim.Run(ctx_, r_.Now, *r_.Cards, r_.Unbegun, preset);
  }

  // Every answer recalled: how soon the cards could be learned at best.
  base::Result<int64_t> LearnsWithoutForgetting(Simulation sim, const Settings& preset) const {
    // sim is a copy, so the sample's own simulation keeps its settings. Only Learns is read from
    // this run, hence no day's retention is asked for.
    sim.Retains.clear();
    sim.Recalls = GetFullRecall;
    auto p = RunOnce(sim, preset);
    if (!p) return base::Fail(p.error());
    return p->Learns;
  }

  // Without a runner the samples go in index order and stop at the first error. Work passed here
  // must not depend on that order, since a given runner may choose another.
  base::Result<void> Places(int64_t n, const std::function<base::Result<void>(int64_t)>& work) const {
    if (r_.Run) return r_.Run(n, work);
    for (int64_t i = 0; i < n; ++i) {
      if (auto done = work(i); !done) return done;
    }
    return {};
  }

  base::Result<void> MinutesCurve(Curve& c) const {
    Settings whole = r_.Preset;
    // All the minutes of a day, so that this first run shows how long a session takes when the
    // daily minutes hardly limit it. The grid's upper end is derived from that.
    whole.MinutesADay = 1440;
    auto first = RunOnce(sim_, whole);
    if (!first) return base::Fail(first.error());
    const auto session = first->Session();
    const double session_minutes = session ? Minutes(first->Took[static_cast<size_t>(*session)]) : 0;
    const double upper = GetMinutesUpperBound(session_minutes, r_.Preset.MinutesADay);
    c.Grid.resize(kSamples);
    for (int64_t k = 1; k <= kSamples; ++k) {
      // Whole minutes, because the preset's field is an integer. Starting at k = 1 leaves out
      // zero; an upper end of 60 gives 2, 5, 7, 10 and so on up to 60.
      c.Grid[static_cast<size_t>(k - 1)] = std::round(static_cast<double>(k) * upper / kSamples);
    }
    // Puts the preset's own minutes on the grid, so that Now points at a sample really run with
    // them: with an upper end of 60, a setting of 20 replaces the 19.
    Snap(c.Grid, 0, kSamples - 1, static_cast<double>(r_.Preset.MinutesADay));
    Simulation sim = sim_;
    sim.Retains = {sim.GetDurationDays() - 1};
    c.Points.resize(c.Grid.size());
    auto done = Places(static_cast<int64_t>(c.Grid.size()), [&](int64_t i) -> base::Result<void> {
      Settings preset = r_.Preset;
      preset.MinutesADay = static_cast<int64_t>(c.Grid[static_cast<size_t>(i)]);
      auto p = RunOnce(sim, preset);
      if (!p) return base::Fail(p.error());
      Point point = SessionOf(*p);
      auto learns = LearnsWithoutForgetting(sim, preset);
      if (!learns) return base::Fail(learns.error());
      // Replaces the run's own Learns by the figure without forgetting; the other values still
      // come from the normal run.
      point.Learns = *learns;
      c.Points[static_cast<size_t>(i)] = std::move(point);
      return {};
    });
    if (!done) return done;
    c.Now = {FindNearestGridIndex(c.Grid, static_cast<double>(r_.Preset.MinutesADay)),
             static_cast<double>(r_.Preset.MinutesADay), ""};
    // The largest value stands unless some sample closed no budget; then the first of those, the
    // fewest minutes, wins.
    c.Suggested = {kSamples - 1, c.Grid.back(), ""};
    for (size_t i = 0; i < c.Points.size(); ++i) {
      if (c.Points[i].Closed.empty()) {
        c.Suggested = {static_cast<int64_t>(i), c.Grid[i], ""};
        break;
      }
    }
    return {};
  }

  base::Result<void> Retention(Curve& c) const {
    const Bounds& b = r_.Bounds;
    c.Grid.resize(kSamples);
    for (int64_t i = 0; i < kSamples; ++i) {
      // Both bounds are samples. With 0.7 to 0.99 the steps are about 0.012, and index 12 gives
      // 0.845.
      c.Grid[static_cast<size_t>(i)] = b.Min + (b.Max - b.Min) * static_cast<double>(i) / (kSamples - 1);
    }
    // Leaves the first and last sample on the bounds. With the default bounds, a retention of 0.9
    // replaces index 17, about 0.905.
    Snap(c.Grid, 1, kSamples - 2, r_.Preset.Retention);
    Simulation base = sim_;
    base.Retains = {base.GetDurationDays() - 1};
    c.Points.resize(c.Grid.size());
    auto done = Places(static_cast<int64_t>(c.Grid.size()), [&](int64_t i) -> base::Result<void> {
      Settings preset = r_.Preset;
      preset.Retention = c.Grid[static_cast<size_t>(i)];
      Simulation sim = base;
      // Owns the scheduler that sim.By points to, so it must live until both runs of this sample
      // are done. Each sample makes its own, as the retention differs.
      std::unique_ptr<Scheduler> by;
      if (r_.Scheduler) {
        by = r_.Scheduler(preset.Retention);
        sim.By = by.get();
      }
      auto p = RunOnce(sim, preset);
      if (!p) return base::Fail(p.error());
      Point point = PointOf(*p);
      auto learns = LearnsWithoutForgetting(sim, preset);
      if (!learns) return base::Fail(learns.error());
      point.Learns = *learns;
      c.Points[static_cast<size_t>(i)] = std::move(point);
      return {};
    });
    if (!done) return done;
    // Suggested is left alone for this goal and keeps index -1.
    c.Now = {FindNearestGridIndex(c.Grid, r_.Preset.Retention), r_.Preset.Retention, ""};
    return {};
  }

  base::Result<void> Date(Curve& c) const {
    const Calendar& day = *sim_.Day;
    const base::Time start = day.GetStart(r_.Now);
    // Without a target date, or with one before today, the curve stays empty and is no error. The
    // names are compared as text, which relies on them sorting in date order.
    if (r_.Preset.By.IsZero()) return {};
    const std::string target = DateName(r_.Preset.By);
    if (target < day.GetName(start)) return {};
    const int64_t offset = GetNamedOffset(day, start, target);
    const base::Time base = day.GetDate(start);
    // Looks twice as far as the target, or a day for each unbegun card if that is more: offset 30
    // gives 60 days with 10 unbegun cards and 100 with 100. A target out of reach gets the full
    // span.
    const int64_t span =
        offset == -1 ? kMostDaysAhead : std::clamp<int64_t>(std::max(2 * offset, r_.Unbegun), 1, kMostDaysAhead);
    std::vector<int64_t> steps = PickEvenlySpacedDays(span, kSamples);
    // Steps count from 0 but stand for day step + 1, hence the - 1. For a span of 60 and offset
    // 30, step 30 becomes 29, which is sampled as day 30.
    SetNearestStep(steps, offset - 1);
    c.Grid.resize(steps.size());
    c.Days.resize(steps.size());
    c.Points.resize(steps.size());
    auto done = Places(static_cast<int64_t>(steps.size()), [&](int64_t i) -> base::Result<void> {
      const int64_t d = steps[static_cast<size_t>(i)] + 1;
      Settings preset = r_.Preset;
      preset.By = AddDays(base, d);
      Simulation sim = sim_;
      // Day d has to lie within the run, so it needs d + 1 days; near dates still get 90.
      sim.Days = std::max<int64_t>(d + 1, 90);
      sim.Retains = {d};
      auto p = RunOnce(sim, preset);
      if (!p) return base::Fail(p.error());
      c.Grid[static_cast<size_t>(i)] = static_cast<double>(d);
      c.Days[static_cast<size_t>(i)] = DateName(preset.By);
      c.Points[static_cast<size_t>(i)] = DatePointOf(d, *p);
      return {};
    });
    if (!done) return done;
    // Out of reach, Now keeps its default. A target of today gives offset 0, which lies before the
    // first sample, day 1, so Now has index -1 but still its value and date.
    if (offset >= 0) {
      c.Now = {FindNearestGridIndex(c.Grid, static_cast<double>(offset)), static_cast<double>(offset),
               DateName(AddDays(base, offset))};
    }
    c.Suggested = FindSuggestedDate(c.Points, c.Grid, c.Days, r_.Preset.MinutesADay);
    return {};
  }

  const base::Context& ctx_;
  const Simulation& sim_;
  const CurveRequest& r_;
};

}  // namespace

// Twice the larger of the two, rounded up and held within 60 to 1440: a session of 45.3 minutes
// and a setting of 20 give 91.
double GetMinutesUpperBound(double session_minutes, int64_t minutes_a_day) {
  const double most = std::max(session_minutes, static_cast<double>(minutes_a_day));
  return std::min(std::max(std::ceil(2 * most), 60.0), 1440.0);
}

// Gives indexes from 0 to n - 1, both ends included when count is at least 2. When n is no more
// than count, each day is taken once. A count of 1 is handled apart to avoid dividing by zero.
std::vector<int64_t> PickEvenlySpacedDays(int64_t n, int64_t count) {
  std::vector<int64_t> out;
  if (count < n) {
    for (int64_t i = 0; i < count; ++i) {
      out.push_back(count == 1 ? 0
                               : static_cast<int64_t>(std::round(static_cast<double>(i) * static_cast<double>(n - 1) /
                                                                 static_cast<double>(count - 1))));
    }
  } else {
    for (int64_t i = 0; i < n; ++i) out.push_back(i);
  }
  return out;
}

// Moves an inner step only, so the ends and the ascending order stay. Nothing changes when t is
// not strictly between the ends or there is no inner step; of two equally near steps the earlier
// one moves.
void SetNearestStep(std::vector<int64_t>& steps, int64_t t) {
  if (t < 0 || steps.size() < 3) return;
  if (!(steps.front() < t && t < steps.back())) return;
  size_t best = 1;
  for (size_t i = 2; i + 1 < steps.size(); ++i) {
    if (std::llabs(steps[i] - t) < std::llabs(steps[best] - t)) best = i;
  }
  steps[best] = t;
}

// An empty or out-of-range index range leaves the grid as it is, which also keeps Nearest from
// returning -1 here. An x beyond the values still replaces the nearest one.
void Snap(std::vector<double>& grid, int64_t from, int64_t to, double x) {
  if (from < 0 || to >= static_cast<int64_t>(grid.size()) || to < from) return;
  grid[static_cast<size_t>(Nearest(grid, from, to, x))] = x;
}

// Expects an ascending grid, as its ends serve as the limits. A value outside them gives -1 rather
// than the nearest end.
int64_t FindNearestGridIndex(const std::vector<double>& grid, double x) {
  if (grid.empty() || x < grid.front() || x > grid.back()) return -1;
  return Nearest(grid, 0, static_cast<int64_t>(grid.size()) - 1, x);
}

int64_t GetNamedOffset(const Calendar& day, base::Time start, const std::string& target) {
  const base::Time date = day.GetDate(start);
  for (int64_t i = 0; i <= kMostDaysAhead; ++i) {
    if (DateName(AddDays(date, i)) >= target) return i;
  }
  return -1;
}

// The three lists run in parallel by index. The first pass wants a good point within the daily
// minutes, the second any good point: with 20 minutes and good points of 30, 25 and 18, the third
// is picked, but without the 18 it would be the first. A limit of 0 skips the first pass, and no
// good point gives index -1.
CurvePoint FindSuggestedDate(const std::vector<Point>& points, const std::vector<double>& grid,
                             const std::vector<std::string>& days, int64_t minutes_a_day) {
  const auto good = [](const Point& p) { return p.Short == 0 && p.IsEnough; };
  std::optional<size_t> pick;
  if (minutes_a_day > 0) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (good(points[i]) && points[i].Minutes <= static_cast<double>(minutes_a_day)) {
        pick = i;
        break;
      }
    }
  }
  if (!pick) {
    for (size_t i = 0; i < points.size(); ++i) {
      if (good(points[i])) {
        pick = i;
        break;
      }
    }
  }
  if (!pick) return {-1, 0, ""};
  return {static_cast<int64_t>(*pick), grid[*pick], days[*pick]};
}

base::Result<Curve> MakeCurve(const base::Context& ctx, const Simulation& sim, const CurveRequest& request) {
  // Static, so the pointer stays valid. Filling it into a copy leaves the caller's request
  // untouched, and that copy lives until Build returns.
  static const std::vector<Card> kNone;
  CurveRequest r = request;
  if (r.Cards == nullptr) r.Cards = &kNone;
  return Builder(ctx, sim, r).Build();
}

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
