// A book's text cut into the segments of its text version: at block starts
// and headings, never more than 64 KiB a piece, each book heading a segment
// of its own ahead of the text it opens, and every segment's selector the
// fragment identifier of its start ({"cfi": "epubcfi(...)"}). The text past
// the budget of places begins a segment of its own, and has no selectors.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "readers-epub/backend/epub/book.h"
#include "readers-epub/backend/epub/text/text.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::readers_epub::backend::segments {

inline constexpr int64_t kMaxPiece = 65536;

// The segments; their texts joined give back text. places.Blocks must ascend.
base::Result<std::vector<shared::note::domain::TextSegment>> Cut(std::string_view text,
                                                                 const std::vector<epub::text::Part>& parts,
                                                                 const epub::Places& places);

}  // namespace quorl::plugins::readers_epub::backend::segments
