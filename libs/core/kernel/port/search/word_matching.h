// Whether passages that search already holds match a words condition, by the
// same rules as the index's full-text search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace quorl::core::kernel::port::search {

class WordMatching {
 public:
  virtual ~WordMatching() = default;
  // One answer per text, in the given order: true when the text matches the
  // FTS5 expression. An expression the engine refuses fails with
  // ErrInvalidWordsQuery.
  virtual base::Result<std::vector<bool>> MatchWords(const base::Context& ctx, std::string_view expression,
                                                     const std::vector<std::string>& texts) = 0;
};

}  // namespace quorl::core::kernel::port::search
