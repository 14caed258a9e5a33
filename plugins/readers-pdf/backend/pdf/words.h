// Word boxes: a page's characters grouped into words, each with its byte
// range in the book text and its box as fractions of the displayed page.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/mupdf.h"
#include "readers-pdf/backend/pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::pdf {

// Fractions of the displayed page, origin top left, y down, each in 0..1.
struct Rect {
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ByteRange {
  int64_t Start = 0;
  int64_t End = 0;  // exclusive
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct HighlightBox {
  int Page = 0;  // from 0
  ByteRange Range;
  pdf::Rect Rect;
  friend bool operator==(const HighlightBox&, const HighlightBox&) = default;
};

// The page's own extents and rotation (quarter turns clockwise).
struct PageGeometry {
  double Width = 0;
  double Height = 0;
  int Rotation = 0;
  int Index = 0;
};

// A word's box in page space (points, y up) as a displayed fraction.
pdf::Rect GetWordBox(const PageGeometry& page, double left, double top, double right, double bottom);

// The words of one page whose text begins at offset in the book text.
std::vector<HighlightBox> Words(const PageChars& page, int index, int64_t offset);

// The word boxes of the requested pages (those of the book, each once, in
// order), reading the PDF on one borrowed worker.
base::Result<std::vector<HighlightBox>> Highlights(const Book& book, Workers& workers, std::span<const uint8_t> bytes,
                                                   std::span<const int> pages);

}  // namespace quorl::plugins::readers_pdf::backend::pdf
