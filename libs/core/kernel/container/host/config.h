// The configuration every composition step of the desktop programs takes by
// value: where things lie, the start's switches and the machine profile.
#pragma once

#include <cstdint>
#include <string>

namespace quorl::core::kernel::container::host {

// An empty path means the owning part's default.
struct Paths {
  std::string index_path;
  std::string registry_path;
  std::string service_dir;
  std::string settings_path;
  std::string themes_path;
  std::string plugin_cache_path;
};

// What the settings resolve of the machine the program runs on.
struct Profile {
  std::string name;           // "balanced", ...; empty before the settings
  int64_t memory_budget_mib = 0;  // 0: no budget
  // What the plugins are given: the cores they may use and their niceness.
  int core_budget = 0;
  int nice = 0;
};

struct Config {
  Paths paths;
  bool should_rebuild_index = false;
  bool safe_mode = false;
  Profile profile;
};

}  // namespace quorl::core::kernel::container::host
