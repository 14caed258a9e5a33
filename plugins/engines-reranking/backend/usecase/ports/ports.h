// The ports of the reranking engine: the use case sees models and profile
// files only through these, so it can be tested with small fakes and bound
// to the cross-encoder and the profile folder at the mount.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "engines-reranking/backend/domain/profile/profile.h"

namespace quorl::plugins::engines_reranking::backend::ports {

// A loaded cross-encoder. ScorePairs may run on several tasks at once.
class Scorer {
 public:
  virtual ~Scorer() = default;
  // One score in [0, 1] per document, in document order.
  virtual base::Result<std::vector<float>> ScorePairs(const base::Context& ctx, const std::string& query,
                                                      const std::vector<std::string>& documents) = 0;
  // Waits for a run in flight; afterwards every run fails.
  virtual base::Result<void> Close() = 0;
};

using OpenScorer = std::function<base::Result<std::unique_ptr<Scorer>>(const base::Context& ctx,
                                                                      const domain::profile::Profile& profile)>;

// Where profiles come from: the built-in set with the user's files over it.
class ProfileSource {
 public:
  virtual ~ProfileSource() = default;
  virtual base::Partial<domain::profile::Profiles> Load(const domain::profile::Report& report) const = 0;
};

}  // namespace quorl::plugins::engines_reranking::backend::ports
