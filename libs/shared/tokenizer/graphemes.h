// Extended grapheme clusters (Unicode Standard Annex #29, the rules of the
// Unicode version utf8proc carries).
#pragma once

#include <cstddef>
#include <string_view>

namespace quorl::shared::tokenizer {

// The end of the cluster that starts at pos (pos < text.size()). An invalid
// UTF-8 byte is a cluster of its own.
size_t NextGraphemeEnd(std::string_view text, size_t pos);

}  // namespace quorl::shared::tokenizer
