/*
 * Turns an open PDF into a Book by appending each page's text to one string and noting the offset
 * where it begins. Outline entries are then resolved through those offsets, so the page loop has
 * to finish before OutlineParts runs. Read wraps this between opening and closing the document.
 */
#include "readers-pdf/backend/pdf/book.h"

#include <algorithm>

#include "base/unicode.h"

namespace quorl::plugins::readers_pdf::backend::pdf {

std::string_view StructureName(Structure structure) {
  return structure == Structure::kOutline ? "outline" : "none";
}

std::string NormalizeSpaces(std::string_view text) {
  std::string out;
  bool gap = false;
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    if (r.valid && base::IsSpace(r.rune)) {
      // The blank is only remembered here and written before the next non-space, which is why
      // leading and trailing space vanish.
      gap = !out.empty();
    } else {
      if (gap) out.push_back(' ');
      gap = false;
      out.append(text.substr(i, r.size));
    }
    i += r.size;
  }
  return out;
}

void AppendValue(std::string& out, uint32_t value) {
  if (value == 0) return;
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) value = base::kReplacementChar;
  base::AppendRune(out, static_cast<char32_t>(value));
}

std::string PageText(const PageChars& page) {
  std::string text;
  for (const PageChar& c : page.Chars) AppendValue(text, c.Value);
  return text;
}

std::vector<Part> OutlineParts(const std::vector<OutlineEntry>& entries, const std::vector<Page>& pages) {
  std::vector<Part> parts;
  for (const OutlineEntry& entry : entries) {
    // Counts accepted parts, so skipped entries don't use up the limit.
    if (parts.size() >= kMostParts) break;
    if (entry.Level > kMostOutlineLevels) continue;
    std::string title = NormalizeSpaces(entry.Title);
    if (title.empty() || entry.Page < 0 || static_cast<size_t>(entry.Page) >= pages.size()) continue;
    parts.push_back(Part{std::move(title), pages[static_cast<size_t>(entry.Page)].Offset, entry.Level});
  }
  if (parts.size() < 2) return {};
  // Stable, so parts with equal offsets, such as two on the same page, keep the outline's order.
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.Offset < b.Offset; });
  return parts;
}

Book ReadBook(Document& doc) {
  Book book;
  book.Title = NormalizeSpaces(doc.Ref().Title());
  int count = std::min(doc.Pages(), kMostPages);
  for (int i = 0; i < count; ++i) {
    // Checked only between pages, so the last page read may carry the text past the bound.
    if (static_cast<int64_t>(book.Text.size()) >= kMostTextBytes) break;
    // Added before the read can fail, so index i stays the page number that outline entries use.
    // If page 0 gives "fine\n", page 1 begins at 5.
    book.Pages.push_back(Page{static_cast<int64_t>(book.Text.size())});
    auto chars = doc.Ref().ReadChars(i);
    if (!chars) continue;  // a page that cannot be read keeps its place, without text
    std::string text = PageText(*chars);
    book.Text += text;
    if (!text.empty() && text.back() != '\n') book.Text.push_back('\n');
  }
  // Entries beyond the cut of parts are never looked at; the engine's own
  // bound only keeps a hostile outline from filling memory first.
  book.Parts = OutlineParts(doc.Ref().Outline(kMostOutlineLevels, kMostParts * 100), book.Pages);
  book.Structure = book.Parts.empty() ? Structure::kNone : Structure::kOutline;
  return book;
}

base::Result<Book> Read(Workers& workers, std::span<const uint8_t> bytes) {
  QUORL_ASSIGN_OR_RETURN(Document doc, workers.OpenBytes(bytes));
  Book book = ReadBook(doc);
  // A failed close returns its error and drops the book already read.
  QUORL_RETURN_IF_ERROR(doc.Close());
  return book;
}

}  // namespace quorl::plugins::readers_pdf::backend::pdf
