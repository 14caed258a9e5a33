// The plugin's settings: the refresh cooldown in minutes ("refreshMinutes")
// and the folder of new saved searches ("defaultFolder").
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "tools-saved-search/backend/usecase/refresh/runner.h"

namespace quorl::plugins::tools_saved_search::backend::settings {

class Store {
 public:
  explicit Store(refresh::Settings settings = {}, std::string folder = "")
      : settings_(settings), folder_(std::move(folder)) {}
  // A key that is absent, or a value that does not read, leaves its setting.
  void Update(const std::map<std::string, std::string>& values);
  refresh::Settings GetSettings() const;
  std::string GetDefaultFolder() const;

 private:
  mutable std::shared_mutex mu_;
  refresh::Settings settings_;
  std::string folder_;
};

}  // namespace quorl::plugins::tools_saved_search::backend::settings
