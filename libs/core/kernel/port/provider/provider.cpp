/*
 * Resolves an operation's name to a declared title, scanning a freshly requested list on each
 * call.
 */
#include "core/kernel/port/provider/provider.h"

namespace quorl::core::kernel::port::provider {

std::string DescribeOperation(OperationTitles* titles, std::string_view operation) {
  if (titles != nullptr) {
    for (const auto& op : titles->ListOperationTitles()) {
      // An empty title does not end the search; a later entry may match.
      if (op.Name == operation && !op.Title.empty()) return op.Title;
    }
  }
  return std::string(operation);
}

}  // namespace quorl::core::kernel::port::provider
