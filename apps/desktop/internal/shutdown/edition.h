// The flashcards edition's shutdown steps: the program context ends first,
// so the index file's follower and the runs stop; then the plugins, which
// may still be reading the opened vaults; then the vaults, waiting for
// their reads and follow loops; the index last.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "base/result.h"
#include "desktop/internal/shutdown/sequence.h"

namespace quorl::desktop::internal::shutdown {

struct EditionSteps {
  std::function<void()> cancel;
  std::function<base::Result<void>()> stop_plugins;
  std::function<void()> close_vaults;
  std::function<base::Result<void>()> close_index;
};

// The four steps in order; a failing plugin stop is reported as
// "<program>: plugins: <error>", a failing index close as "<program>:
// <error>", on err, and the next step runs all the same.
std::vector<Step> EditionSequence(const std::string& program, std::ostream& err, EditionSteps steps);

}  // namespace quorl::desktop::internal::shutdown
