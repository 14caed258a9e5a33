/*
 * Turns raw index counts into the figures of the report: totals per kind of file and the speed at
 * which vectors arrive. GroupByKind sends each extension through GetKind and adds up the results.
 * Meter::Observe compares every call with earlier ones, kept under a mutex, so it needs successive
 * counts with times that do not run backwards.
 */
#include "tools-index-stats/backend/report/report.h"

#include <array>
#include <map>

namespace quorl::plugins::tools_index_stats::backend::report {

namespace {

// GroupByKind returns only kinds listed here, so a new kind in ExtensionKinds must be added here
// too or its totals vanish.
constexpr std::array<std::string_view, 5> kKindOrder = {"notes", "pdf", "epub", "media", "other"};

// Built once, on first use. The views point at string literals, so they stay valid.
const std::map<std::string_view, std::string_view>& ExtensionKinds() {
  static const std::map<std::string_view, std::string_view> kinds = [] {
    std::map<std::string_view, std::string_view> m;
    for (std::string_view e : {"md", "markdown", "mdx", "txt"}) m[e] = "notes";
    m["pdf"] = "pdf";
    m["epub"] = "epub";
    for (std::string_view e : {"mp3", "m4a", "m4b", "aac", "wav", "flac", "ogg", "oga", "opus", "wma", "mp4", "m4v",
                               "mov", "mkv", "webm", "avi", "mpeg", "mpg"}) {
      m[e] = "media";
    }
    return m;
  }();
  return kinds;
}

constexpr std::chrono::seconds kWindow{10};

}  // namespace

std::string_view GetKind(std::string_view extension) {
  const auto& kinds = ExtensionKinds();
  auto it = kinds.find(extension);
  return it == kinds.end() ? std::string_view("other") : it->second;
}

std::vector<KindCount> GroupByKind(const std::vector<plugin::sdk::host::ExtensionStats>& extensions) {
  std::map<std::string_view, KindCount> totals;
  for (const auto& e : extensions) {
    std::string_view kind = GetKind(e.Extension);
    KindCount& t = totals[kind];
    t.Kind = std::string(kind);
    t.Sources += e.SourceCount;
    t.Chunks += e.ChunkCount;
  }
  std::vector<KindCount> out;
  for (std::string_view kind : kKindOrder) {
    auto it = totals.find(kind);
    // Chunks alone do not list a kind: 0 sources with 12 chunks are left out.
    if (it != totals.end() && it->second.Sources > 0) out.push_back(it->second);
  }
  return out;
}

Reading Meter::Observe(base::Time now, const Counts& counts) {
  std::lock_guard lock(mu_);
  // The first call has nothing to compare with and so reports no change. Later a difference in any
  // of the three counts moves the change time.
  if (hasLast_ && counts != last_) {
    changedAt_ = now;
    hasChanged_ = true;
  }
  last_ = counts;
  hasLast_ = true;
  Reading reading;
  reading.ChangedAt = changedAt_;
  reading.HasChanged = hasChanged_;
  if (counts.Vectors < counts.Chunks) {
    std::vector<Sample> kept;
    for (const Sample& s : samples_) {
      // A sample exactly ten seconds old still counts.
      if (now.Sub(s.takenAt) <= kWindow) kept.push_back(s);
    }
    kept.push_back(Sample{now, counts.Vectors});
    samples_ = std::move(kept);
    // The current sample was just added, so there is always a front. If it is the only one,
    // seconds is 0 and no speed is given, which also avoids dividing by zero.
    const Sample& base = samples_.front();
    const double seconds = std::chrono::duration<double>(now.Sub(base.takenAt)).count();
    if (seconds >= 1.0) {
      double speed = static_cast<double>(counts.Vectors - base.vectors) / seconds;
      reading.Speed = speed < 0 ? 0 : speed;
      reading.HasSpeed = true;
    }
  } else {
    // Dropping the samples keeps idle time out of the speed when new chunks appear later.
    samples_.clear();
  }
  return reading;
}

}  // namespace quorl::plugins::tools_index_stats::backend::report
