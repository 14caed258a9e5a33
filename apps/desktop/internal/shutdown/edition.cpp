/*
 * Builds the ordered shutdown list by moving each callback out of the given steps, wrapping the
 * two that can fail in Report with err.
 */
#include "desktop/internal/shutdown/edition.h"

#include <utility>

namespace quorl::desktop::internal::shutdown {

std::vector<Step> EditionSequence(const std::string& program, std::ostream& err, EditionSteps steps) {
  return {
      std::move(steps.cancel),
      Report(program, "plugins", err, std::move(steps.stop_plugins)),
      std::move(steps.close_vaults),
      Report(program, "", err, std::move(steps.close_index)),
  };
}

}  // namespace quorl::desktop::internal::shutdown
