/*
 * Lays the given overrides over a model's info and local records, field by field, and scales
 * vectors to unit length in place.
 */
#include "engines-embeddings/backend/domain/model/overrides.h"

#include <cmath>

namespace quorl::plugins::engines_embeddings::backend::domain::model {

void ApplyToInfo(const Overrides& o, ModelInfo& info) {
  if (o.dimensions > 0) info.dimensions = o.dimensions;
  if (o.max_tokens > 0) info.max_tokens = o.max_tokens;
  if (!o.pooling.empty()) info.pooling = o.pooling;
}

void ApplyToLocal(const Overrides& o, LocalModel& local) {
  if (!o.repository.empty()) {
    local.name = o.repository;
    local.revision.clear();
    local.sums.clear();
  }
  if (!o.dir.empty()) local.dir = o.dir;
  if (!o.file.empty()) local.file = o.file;
  if (!o.runtime.empty()) local.runtime = o.runtime;
  if (o.threads > 0) local.threads = o.threads;
}

void Normalize(std::span<float> v) {
  double sum = 0;
  // Squares are summed as doubles because 1e-30f squared is about 1e-60, which a float would round
  // to 0.
  for (float x : v) sum += static_cast<double>(x) * static_cast<double>(x);
  // Without this return a zero vector would be divided by 0 and turn into NaNs.
  if (sum == 0) return;
  const double norm = std::sqrt(sum);
  for (float& x : v) x = static_cast<float>(static_cast<double>(x) / norm);
}

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
