// What the index statistics report is made of: the index's files grouped
// into five kinds by extension, and a meter that turns successive vector
// counts into a speed while vectors are missing.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "plugin/sdk/host/search.h"

namespace quorl::plugins::tools_index_stats::backend::report {

struct Counts {
  int64_t Vectors = 0;
  int64_t Chunks = 0;
  int64_t Sources = 0;

  friend bool operator==(const Counts&, const Counts&) = default;
};

struct Reading {
  double Speed = 0;  // vectors per second
  bool HasSpeed = false;
  base::Time ChangedAt;
  bool HasChanged = false;
};

struct KindCount {
  std::string Kind;
  int64_t Sources = 0;
  int64_t Chunks = 0;

  friend bool operator==(const KindCount&, const KindCount&) = default;
};

// "notes", "pdf", "epub", "media" or "other"; the extension is matched
// exactly, so "MD" is "other".
std::string_view GetKind(std::string_view extension);
// The totals per kind, in kind order, only kinds with sources.
std::vector<KindCount> GroupByKind(const std::vector<plugin::sdk::host::ExtensionStats>& extensions);

class Meter {
 public:
  Reading Observe(base::Time now, const Counts& counts);

 private:
  struct Sample {
    base::Time takenAt;
    int64_t vectors = 0;
  };

  std::mutex mu_;
  std::vector<Sample> samples_;
  Counts last_;
  bool hasLast_ = false;
  base::Time changedAt_;
  bool hasChanged_ = false;
};

}  // namespace quorl::plugins::tools_index_stats::backend::report
