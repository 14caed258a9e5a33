// A PDF read as a book: its text in page order, where each page begins, and
// the parts its outline names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "readers-pdf/backend/pdf/mupdf.h"
#include "readers-pdf/backend/pdf/workers.h"

namespace quorl::plugins::readers_pdf::backend::pdf {

enum class Structure { kNone, kOutline };
// "outline" or "none".
std::string_view StructureName(Structure structure);

struct Page {
  int64_t Offset = 0;  // where the page's text begins in Book::Text
  friend bool operator==(const Page&, const Page&) = default;
};

struct Part {
  std::string Title;
  int64_t Offset = 0;
  int Level = 1;
  friend bool operator==(const Part&, const Part&) = default;
};

struct Book {
  std::string Title;
  std::string Text;
  std::vector<Page> Pages;
  std::vector<Part> Parts;  // sorted by offset; empty unless the outline gives two or more
  pdf::Structure Structure = Structure::kNone;
};

// Bounds that keep a hostile file from taking memory or time without end.
inline constexpr int kMostPages = 20'000;
inline constexpr int64_t kMostTextBytes = int64_t{256} << 20;
inline constexpr int kMostOutlineLevels = 32;
inline constexpr size_t kMostParts = 10'000;

// Runs of Unicode white space become one blank; none at either end.
std::string NormalizeSpaces(std::string_view text);

// A character value as UTF-8; 0 gives nothing, a surrogate or a value beyond
// Unicode gives U+FFFD.
void AppendValue(std::string& out, uint32_t value);

// The page's text as the character walk counts it.
std::string PageText(const PageChars& page);

// The outline's parts over the pages' offsets (entries leading nowhere, or to
// a page not read, give none), at most kMostParts.
std::vector<Part> OutlineParts(const std::vector<OutlineEntry>& entries, const std::vector<Page>& pages);

// Reads the book of an open document.
Book ReadBook(Document& doc);

// Opens the bytes, reads the book and closes the document.
base::Result<Book> Read(Workers& workers, std::span<const uint8_t> bytes);

}  // namespace quorl::plugins::readers_pdf::backend::pdf
