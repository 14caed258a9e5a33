// A PDF's page text as text segments that remember where each word lies, and
// the way back from stored segments to the boxes of a byte range.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/words.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::readers_pdf::backend::textlayer {

using pdf::HighlightBox;
using shared::note::domain::TextSegment;

// Pages are asked for their boxes this many at a time.
inline constexpr int kBatchPages = 16;

// {"page": n from 1, "boxes": [[minX, minY, maxX, maxY], ...]}, keys left out when empty.
struct PageSelector {
  int Page = 0;
  std::vector<std::array<float, 4>> Boxes;

  base::Result<std::string> Encode() const;
  friend bool operator==(const PageSelector&, const PageSelector&) = default;
};

// The shortest decimal that reads back as the same float; below 0.000001
// (other than 0) in the form 5e-7.
std::string FormatSelectorNumber(float value);

// An empty text is page 0 without boxes; unknown keys are ignored.
base::Result<PageSelector> ReadPageSelector(std::string_view text);

using BoxSource = std::function<base::Result<std::vector<HighlightBox>>(std::span<const int> pages)>;

// The book's text cut into segments, a batch of pages at a time.
base::Result<std::vector<TextSegment>> GetSegments(const pdf::Book& book, const BoxSource& boxes);

// The segments of pages [first, end) with the boxes of those pages.
base::Result<std::vector<TextSegment>> CutPages(const pdf::Book& book, int first, int end,
                                                std::span<const HighlightBox> boxes);

// The boxes of the segments that overlap [start, end) of a text version.
std::vector<HighlightBox> GetBoxes(int64_t start, int64_t end, const shared::note::domain::VersionText& text);

}  // namespace quorl::plugins::readers_pdf::backend::textlayer
