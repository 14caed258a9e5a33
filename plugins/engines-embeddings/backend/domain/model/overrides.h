// What the environment may change of a resolved model, and the vector
// normalisation every source of vectors shares.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engines-embeddings/backend/domain/model/profiles.h"

namespace quorl::plugins::engines_embeddings::backend::domain::model {

// Texts empty and numbers 0 mean "not given".
struct Overrides {
  std::string model;
  std::string repository;
  std::string dir;
  std::string file;
  std::string pooling;
  std::string runtime;
  int64_t dimensions = 0;
  int64_t max_tokens = 0;
  int64_t threads = 0;
  friend bool operator==(const Overrides&, const Overrides&) = default;
};

// Dimensions and maximum tokens when above 0, pooling when given.
void ApplyToInfo(const Overrides& o, ModelInfo& info);
// A repository replaces the name and drops the pinned revision and digests
// (they belong to the repository they were pinned in); folder, file and
// runtime when given; threads when above 0.
void ApplyToLocal(const Overrides& o, LocalModel& local);

// L2 normalisation in double precision; a zero vector stays zero.
void Normalize(std::span<float> v);

}  // namespace quorl::plugins::engines_embeddings::backend::domain::model
