// Where a search hit lies in a paged document, a book or a recording, as the
// JSON selector {"page", "cfi", "t"} that the host's search gives.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::tools_saved_search::backend::textplace {

struct Selector {
  int64_t Page = 0;
  std::string CFI;
  // Seconds into a recording: a start and optionally an end.
  std::vector<double> Times;

  bool IsEmpty() const { return Page == 0 && CFI.empty() && Times.empty(); }
};

// The empty selector for an empty text or one that is not such JSON.
Selector GetSelector(std::string_view text);

}  // namespace quorl::plugins::tools_saved_search::backend::textplace
