// What the window tells its pages about the shown vault's files.
#pragma once

#include <string>
#include <vector>

#include "shared/note/domain/note.h"

namespace quorl::core::kernel::domain::window {

struct Change {
  std::vector<std::string> Paths;  // vault paths that changed
  bool ShouldReload = false;       // anything may have changed: read everything again
  std::vector<shared::note::domain::Move> Renamed;
  std::vector<std::string> VersionPaths;  // paths whose text versions changed

  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace quorl::core::kernel::domain::window
