// User model profiles: the "*.json" files of the folder "profiles" in the
// plugin's data folder, layered over the built-in set at every load.
#pragma once

#include <cstddef>
#include <string>

#include "engines-embeddings/backend/usecase/ports/ports.h"
#include "plugin/engines/profilefiles/profilefiles.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles {

using ::quorl::plugin::engines::profilefiles::GetDefaultDirectory;
using ::quorl::plugin::engines::profilefiles::kMaxProfileFileBytes;

class Directory final : public ports::ProfileSource {
 public:
  explicit Directory(std::string path) : path_(std::move(path)) {}
  // The built-in set with the folder's files layered over it, and the
  // built-in set's error, if any. Nothing is cached: a changed file counts
  // at the next load.
  base::Partial<domain::model::Profiles> Load(const domain::model::Report& report) const override;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::profilefiles
