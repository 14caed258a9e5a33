// The plugin's settings as the host pushes them, kept for the next
// proofreading: a value that is missing, does not parse or lies out of
// range keeps the current one.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "tools-proofreading/backend/domain/settings/settings.h"

namespace quorl::plugins::tools_proofreading::backend::internal::adapter::settings {

class Store {
 public:
  void Update(const std::map<std::string, std::string>& values);
  domain::settings::Config GetRunConfig() const;

 private:
  mutable std::shared_mutex mu_;
  domain::settings::Config config_;
};

}  // namespace quorl::plugins::tools_proofreading::backend::internal::adapter::settings
