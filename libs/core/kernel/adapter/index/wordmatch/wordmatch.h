// Matching words against passages that are not rows of the index: each call
// fills a private in-memory full-text table with the passages and asks it,
// so the answers follow the same FTS5 rules as the index's own search while
// never touching the index or waiting for its writer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/kernel/port/search/word_matching.h"
#include "platform/embed/embed.h"

namespace quorl::core::kernel::adapter::index::wordmatch {

// The statements in "sql".
const platform::embed::Files& EmbeddedFiles();

// Holds nothing between calls; any number of calls may run at once.
class Matcher final : public port::search::WordMatching {
 public:
  // No texts answer an empty list without opening anything, whatever the
  // expression. An expression the engine refuses fails with
  // port::search::ErrInvalidWordsQuery joined to SQLite's message.
  base::Result<std::vector<bool>> MatchWords(const base::Context& ctx, std::string_view expression,
                                             const std::vector<std::string>& texts) override;
};

}  // namespace quorl::core::kernel::adapter::index::wordmatch
