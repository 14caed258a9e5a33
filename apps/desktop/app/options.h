// The command line of `quorl`, parsed into the options the start takes.
#pragma once

#include <string>

#include "base/flags.h"

namespace quorl::desktop::app {

// An empty text and a scale of 0 or less mean "not given".
struct Options {
  std::string index_path;     // -index
  std::string registry_path;  // -registry
  std::string vault;          // -vault
  double interface_scale = 0;
  double text_scale = 0;
  bool rebuild_index = false;
  bool safe_mode = false;
  bool show_version = false;
};

// The flags of `quorl`, declared over Options.
base::FlagSet<Options> CommandLine();

}  // namespace quorl::desktop::app
