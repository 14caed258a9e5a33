// The bound of a typed search's text: what the search box sends and what a
// direct caller of the index's searches by words and by name gives alike.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorl::core::kernel::domain::source {

// A typed search reads at most the first kMaxTypedWords words of its text,
// and of those at most kMaxTypedBytes bytes of whole words (of whole
// characters when the first word alone is longer): a page pasted into the
// box costs what a long line costs.
inline constexpr size_t kMaxTypedWords = 32;
inline constexpr size_t kMaxTypedBytes = 1024;
std::string_view TypedText(std::string_view text);

}  // namespace quorl::core::kernel::domain::source
