// The snippet the window shows for a hit of its text search: a short piece
// of the passage around the first match of the query, with the matched
// ranges in UTF-16 code units (the units the page counts in).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/note/domain/ranges.h"

namespace quorl::core::kernel::domain::snippet {

using shared::note::domain::UnitRange;

// The ranges where the query's words occur in text, compared character by
// character in lower case: each word must begin at a word boundary, and
// every word but the last must end at one too (the last may be a prefix).
// Letters and digits of scripts other than Han, Hiragana, Katakana and
// Hangul are word characters, so a CJK word is found inside longer CJK text.
// Sorted by start, touching or overlapping ranges merged.
std::vector<UnitRange> Spans(std::string_view text, std::string_view query);

// The snippet of a passage around the match at byte offset: the passage
// within 1920 bytes either side of it, cut to 240 units beginning 60 units
// before the first match (or before offset when nothing matches), with "…"
// where the cut leaves text out, and the matched ranges inside the snippet.
std::pair<std::string, std::vector<UnitRange>> CutSnippet(std::string_view text, int64_t offset,
                                                          std::string_view query);

}  // namespace quorl::core::kernel::domain::snippet
