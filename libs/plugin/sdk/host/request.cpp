/*
 * Narrows 64-bit counts to 32 bits and turns an answer's code into a result.
 */
#include "plugin/sdk/host/request.h"

#include <algorithm>
#include <limits>

namespace quorl::plugin::sdk::host {

// A plain cast would wrap: 2^32 + 1 would become 1, where this gives 2^31 - 1.
int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Only the top is cut: 2^40 becomes 2^30, while -5 stays -5.
int32_t ClampLimit(int64_t v) { return ClampInt32(std::min(v, kLargestLimit)); }

base::Result<void> CheckCode(domain::Service service, int32_t code, std::string_view detail) {
  if (base::Error err = domain::ReadFailure(service, {.code = code, .detail = detail})) return base::Fail(err);
  return {};
}

}  // namespace quorl::plugin::sdk::host
