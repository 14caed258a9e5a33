// Workload curves: how a preset's daily work and its results change with
// the value that steers it (daily minutes, desired retention or target
// date), about 25 samples of the simulation each, and which value to suggest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/time.h"
#include "views-flashcards-studio/backend/domain/projection/simulation.h"

namespace quorl::plugins::views_flashcards_studio::domain::projection {

struct Bounds {
  double Min = 0.7;
  double Max = 0.99;
};

struct CurvePoint {
  int64_t Index = -1;
  double Value = 0;
  std::string Day;  // date curve only
  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

struct Point {
  double Reviews = 0;
  double Minutes = 0;
  double Retained = 0;
  int64_t Due = 0;
  double Share = 0;
  bool IsEnough = false;
  int64_t Short = 0;
  BudgetNames Closed;
  int64_t Clears = 0;
  int64_t Learned = 0;
  int64_t Learns = 0;
  std::vector<int64_t> Backlog;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Curve {
  projection::Goal Goal = projection::Goal::kMinutesADay;
  std::vector<double> Grid;
  std::vector<std::string> Days;
  std::vector<Point> Points;
  CurvePoint Now;
  CurvePoint Suggested;
  int64_t Decks = 0;
  int64_t Cards = 0;
  int64_t Overdue = 0;
  int64_t Unbegun = 0;
  friend bool operator==(const Curve&, const Curve&) = default;
};

// The scheduler at a desired retention.
using SchedulerAt = std::function<std::unique_ptr<Scheduler>(double retention)>;
// Calls work(i) once for every i in 0..n-1, in any order, maybe at once;
// fails when some call failed.
using Places = std::function<base::Result<void>(int64_t n, const std::function<base::Result<void>(int64_t)>& work)>;

struct CurveRequest {
  base::Time Now;
  Settings Preset;
  const std::vector<Card>* Cards = nullptr;
  int64_t Unbegun = 0;
  SchedulerAt Scheduler;  // absent: every sample uses the simulation's By
  Places Run;  // absent: one after another, stopping at the first error
  projection::Bounds Bounds;
};

// The curve for the preset's goal. Errors of any run or of the runner give
// an empty curve and that error.
base::Result<Curve> MakeCurve(const base::Context& ctx, const Simulation& sim, const CurveRequest& request);

// The grid and sample operations, exposed for their tests.
double GetMinutesUpperBound(double session_minutes, int64_t minutes_a_day);
std::vector<int64_t> PickEvenlySpacedDays(int64_t n, int64_t count);
void SetNearestStep(std::vector<int64_t>& steps, int64_t t);
void Snap(std::vector<double>& grid, int64_t from, int64_t to, double x);
int64_t FindNearestGridIndex(const std::vector<double>& grid, double x);
// The first i in 0..1825 whose date from start's is not before target; -1 when none.
int64_t GetNamedOffset(const Calendar& day, base::Time start, const std::string& target);
CurvePoint FindSuggestedDate(const std::vector<Point>& points, const std::vector<double>& grid,
                             const std::vector<std::string>& days, int64_t minutes_a_day);

}  // namespace quorl::plugins::views_flashcards_studio::domain::projection
