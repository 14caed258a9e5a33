/*
 * Turns a page's positioned characters into word boxes, each tied to its bytes in the book's text.
 * Highlights picks valid pages and reads their characters on one borrowed worker, then Words feeds
 * them in reading order to a WordReading, which decides where words end. Each finished word passes
 * through GetWordBox, which turns page space into fractions of the displayed page. Byte offsets
 * must advance exactly as the book's text does, or the ranges point at the wrong words.
 */
#include "readers-pdf/backend/pdf/words.h"

#include <algorithm>
#include <set>

#include "base/unicode.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

float Clamp(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The word being read: its box in page space, and its bytes.
class WordReading {
 public:
  explicit WordReading(PageGeometry page) : page_(page) {}

  void Add(int64_t offset, int64_t length, bool is_space, const PageChar& c) {
    // A blank or a box without area ends the word and joins none. The caller still counts its
    // bytes, so the next word starts at the right offset.
    if (is_space || c.Left >= c.Right || c.Top <= c.Bottom) {
      Finish();
      return;
    }
    if (length_ > 0) {
      double h = std::min(top_ - bottom_, static_cast<double>(c.Top) - c.Bottom);
      double overlap = std::min(top_, static_cast<double>(c.Top)) - std::max(bottom_, static_cast<double>(c.Bottom));
      // A new word starts when the lines overlap by less than half the smaller height, the gap
      // exceeds a quarter of it, or the character does not reach past the right edge. At height
      // 10, a gap of 2 joins and one of 3 splits.
      if (h <= 0 || overlap < 0.5 * h || c.Left - right_ > 0.25 * h || c.Right <= right_) Finish();
    }
    // Tested again because Finish may just have set the length to 0.
    if (length_ > 0) {
      left_ = std::min(left_, static_cast<double>(c.Left));
      top_ = std::max(top_, static_cast<double>(c.Top));
      right_ = std::max(right_, static_cast<double>(c.Right));
      bottom_ = std::min(bottom_, static_cast<double>(c.Bottom));
    } else {
      start_ = offset;
      left_ = c.Left;
      top_ = c.Top;
      right_ = c.Right;
      bottom_ = c.Bottom;
    }
    length_ += length;
  }

  void Finish() {
    if (length_ > 0) {
      boxes_.push_back(HighlightBox{page_.Index, ByteRange{start_, start_ + length_},
                                    GetWordBox(page_, left_, top_, right_, bottom_)});
    }
    length_ = 0;
  }

  std::vector<HighlightBox> Take() { return std::move(boxes_); }

 private:
  PageGeometry page_;
  std::vector<HighlightBox> boxes_;
  double left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
  int64_t start_ = 0;
  int64_t length_ = 0;
};

}  // namespace

// Width and Height are those of the unturned page and must not be 0. On a 100 by 200 page turned
// once, a box from 20 to 30 points up spans 20/200 to 30/200, or 0.1 to 0.15, across.
Rect GetWordBox(const PageGeometry& page, double left, double top, double right, double bottom) {
  double w = page.Width;
  double h = page.Height;
  double x0, x1, y0, y1;
  switch (page.Rotation) {
    case 1:
      x0 = bottom / h, x1 = top / h, y0 = left / w, y1 = right / w;
      break;
    case 2:
      x0 = (w - right) / w, x1 = (w - left) / w, y0 = bottom / h, y1 = top / h;
      break;
    case 3:
      x0 = (h - top) / h, x1 = (h - bottom) / h, y0 = (w - right) / w, y1 = (w - left) / w;
      break;
    default:
      x0 = left / w, x1 = right / w, y0 = (h - top) / h, y1 = (h - bottom) / h;
      break;
  }
  auto fx0 = static_cast<float>(x0), fx1 = static_cast<float>(x1);
  auto fy0 = static_cast<float>(y0), fy1 = static_cast<float>(y1);
  return Rect{Clamp(std::min(fx0, fx1)), Clamp(std::min(fy0, fy1)), Clamp(std::max(fx0, fx1)),
              Clamp(std::max(fy0, fy1))};
}

std::vector<HighlightBox> Words(const PageChars& page, int index, int64_t offset) {
  // Written as a negation so that NaN is refused too.
  if (!(page.Width > 0) || !(page.Height > 0)) return {};
  WordReading reading(PageGeometry{page.Width, page.Height, page.Rotation, index});
  std::string text;
  for (const PageChar& c : page.Chars) {
    text.clear();
    AppendValue(text, c.Value);
    // Skipped before Add, so a value without bytes does not split a word.
    if (text.empty()) continue;
    base::DecodedRune r = base::DecodeRune(text, 0);
    reading.Add(offset, static_cast<int64_t>(text.size()), base::IsSpace(r.rune), c);
    offset += static_cast<int64_t>(text.size());
  }
  reading.Finish();
  return reading.Take();
}

base::Result<std::vector<HighlightBox>> Highlights(const Book& book, Workers& workers, std::span<const uint8_t> bytes,
                                                   std::span<const int> pages) {
  // The set sorts and removes duplicates: 5, 2, 5, -1 becomes 2, 5.
  std::set<int> ordered;
  for (int p : pages) {
    if (p >= 0 && static_cast<size_t>(p) < book.Pages.size()) ordered.insert(p);
  }
  if (ordered.empty()) return std::vector<HighlightBox>{};
  QUORL_ASSIGN_OR_RETURN(Document doc, workers.OpenBytes(bytes));
  std::vector<HighlightBox> boxes;
  for (int p : ordered) {
    // Pages ascend, so all later ones are out of range too.
    if (p >= doc.Pages()) break;
    auto chars = doc.Ref().ReadChars(p);
    if (!chars) continue;  // one page's failure leaves only that page without boxes
    auto words = Words(*chars, p, book.Pages[static_cast<size_t>(p)].Offset);
    boxes.insert(boxes.end(), words.begin(), words.end());
  }
  QUORL_RETURN_IF_ERROR(doc.Close());
  return boxes;
}

}  // namespace quorl::plugins::readers_pdf::backend::pdf
