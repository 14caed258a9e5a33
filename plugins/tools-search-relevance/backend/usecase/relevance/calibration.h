// A similarity floor for one vault and recipe, computed from the vault's
// own notes: the titles of up to 200 notes are embedded as queries, their
// similarities to passages of other notes sampled by the host, and the
// floor put two robust spreads above the median, within 0.1 to 0.95. It
// only computes: storing and applying the floor are its caller's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "base/time.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/search.h"

namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance {

// "the embedding model changed during the calibration"
const base::Error& ErrModelChanged();

inline constexpr size_t kMostTitles = 200;
inline constexpr size_t kFewestTitles = 20;
inline constexpr int64_t kFewestChunks = 50;
inline constexpr int64_t kFewestSources = 2;
inline constexpr size_t kMostTitleBytes = 8192;

struct Calibration {
  double Floor = 0;
  double Median = 0;
  double Spread = 0;
  std::array<int64_t, 20> Histogram{};
  int64_t QueryCount = 0;
  int64_t ChunkCount = 0;
  base::Time CalibratedTime;
};

// kNoVectors: too few because no passage has a vector yet (the embedding
// model made none, as when it could not be fetched): the user's remedy is
// another than for a vault with too few notes.
enum class Outcome { kCalibrated, kTooFew, kNoVectors };

struct Summary {
  std::array<int64_t, 20> Histogram{};
  double Median = 0;
  double Spread = 0;
  double Floor = 0;
};

Summary Summarize(const std::vector<double>& samples);
// The text cut to at most 8192 bytes, at a character boundary.
std::string CutTitle(std::string text);

struct NoteTitle {
  std::string path;
  std::string text;
};

base::Result<std::vector<NoteTitle>> ReadTitles(const base::Context& ctx, const plugin::sdk::host::NoteLookup& lookup);

class Calibrator {
 public:
  explicit Calibrator(base::Clock& clock) : clock_(clock) {}

  // The outcome, and the calibration when it is kCalibrated.
  base::Result<std::pair<Outcome, Calibration>> Calibrate(const base::Context& ctx,
                                                          const plugin::sdk::host::SearchIndex& index,
                                                          const plugin::sdk::host::NoteLookup& lookup,
                                                          const plugin::sdk::host::EmbeddingState& state) const;

 private:
  base::Clock& clock_;
};

}  // namespace quorl::plugins::tools_search_relevance::backend::usecase::relevance
