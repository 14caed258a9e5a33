/*
 * Turns a PDF's text into segments that name their page and, where known, the box on it, and reads
 * boxes back from such segments. GetSegments goes through the book in batches of pages, gets the
 * boxes of each batch from the BoxSource and lets CutPages feed the text in order to LayerCut,
 * which also puts in the titles of parts. PageSelector::Encode writes the place into a segment,
 * and ReadPageSelector reads it again for GetBoxes. Pages count from 0 in the code and from 1 in
 * selectors, where 0 means no page.
 */
#include "readers-pdf/backend/textlayer/textlayer.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "base/format.h"
#include "base/json.h"

namespace quorl::plugins::readers_pdf::backend::textlayer {
namespace {

using base::Fail;
using base::Result;
using shared::note::domain::Selector;

// Reads "boxes": a list of lists of numbers; a list of other than four
// numbers is an error.
class BoxesReader final : public base::JsonHandler {
 public:
  std::vector<std::array<float, 4>> boxes;

  // Only lists and numbers may occur; each other kind of value ends the reading with the same
  // error.
  Result<void> Null() override { return Bad(); }
  Result<void> Bool(bool) override { return Bad(); }
  Result<void> String(std::string) override { return Bad(); }
  Result<void> BeginObject() override { return Bad(); }
  Result<void> Key(std::string) override { return Bad(); }
  Result<void> EndObject() override { return Bad(); }
  Result<void> Number(std::string_view literal) override {
    // Numbers belong at depth 2, inside a box. The count is tested before the write, so a fifth
    // number cannot run past current_.
    if (depth_ != 2 || count_ >= 4) return Bad();
    float v = 0;
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
    // Refuses a number that does not fit a float, and one that was read only in part.
    if (ec != std::errc() || end != literal.data() + literal.size()) return Bad();
    current_[count_++] = v;
    return base::Ok();
  }
  Result<void> BeginArray() override {
    // Depth 1 is the outer list and depth 2 a box; a third level is refused. The count starts anew
    // with each box.
    if (++depth_ > 2) return Bad();
    count_ = 0;
    return base::Ok();
  }
  Result<void> EndArray() override {
    // Compares the depth before lowering it, so 2 means that a box has just ended: [[1,2,3]] fails
    // here, while [] passes and gives no boxes.
    if (depth_-- == 2) {
      if (count_ != 4) return Bad();
      boxes.push_back(current_);
    }
    return base::Ok();
  }

 private:
  static Result<void> Bad() { return Fail(base::NewError("a box is four numbers")); }
  int depth_ = 0;
  int count_ = 0;
  std::array<float, 4> current_{};
};

// Emits the segments of one batch in a single pass over its text and boxes.
class LayerCut {
 public:
  // Keeps a reference to the book, which must outlive the cut. The parts must be sorted by offset,
  // because next_ only moves forward.
  LayerCut(const pdf::Book& book, std::vector<pdf::Part> parts) : book_(book), parts_(std::move(parts)) {}

  // Calls must come in text order. With a part at 4, the stretch 0 to 10 gives the text 0 to 4,
  // the title, then the text 4 to 10. An empty stretch adds nothing and leaves a title at its
  // place to the next call.
  Result<void> Add(int64_t from, int64_t to, int page, const pdf::Rect* box) {
    while (from < to) {
      while (next_ < parts_.size() && parts_[next_].Offset <= from) {
        QUORL_ASSIGN_OR_RETURN(std::string selector, (PageSelector{page + 1, {}}.Encode()));
        // A title is a segment without text, so it takes up no bytes and the offsets of the text
        // around it stay true.
        segments_.push_back(TextSegment{"", parts_[next_].Title, Selector(std::move(selector))});
        ++next_;
      }
      int64_t stop = to;
      // Parts at or before from have been passed above, so stop lies beyond from and each round
      // moves on.
      if (next_ < parts_.size() && parts_[next_].Offset < to) stop = parts_[next_].Offset;
      PageSelector selector{page + 1, {}};
      // When a title splits a stretch that has a box, both pieces get the whole box.
      if (box != nullptr) selector.Boxes.push_back({box->MinX, box->MinY, box->MaxX, box->MaxY});
      QUORL_ASSIGN_OR_RETURN(std::string encoded, selector.Encode());
      segments_.push_back(TextSegment{book_.Text.substr(static_cast<size_t>(from), static_cast<size_t>(stop - from)),
                                      "", Selector(std::move(encoded))});
      from = stop;
    }
    return base::Ok();
  }

  std::vector<TextSegment> Take() { return std::move(segments_); }

 private:
  const pdf::Book& book_;
  std::vector<pdf::Part> parts_;
  size_t next_ = 0;
  std::vector<TextSegment> segments_;
};

}  // namespace

// Writes the shortest digits that read back as the same float: plain from 0.000001 up, with an
// exponent below that, and 0 as plain. The value must be finite, which Encode checks first; the
// buffer then holds even the largest float written out in full.
std::string FormatSelectorNumber(float value) {
  char buffer[64];
  float magnitude = std::fabs(value);
  if (value != 0 && magnitude < 0.000001f) {
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    // 5e-07 becomes 5e-7; there is never a plus sign below one.
    auto e = text.find('e');
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    std::string digits = exponent.substr(negative || exponent[0] == '+' ? 1 : 0);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    return text.substr(0, e + 1) + (negative ? "-" : "") + digits;
  }
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

Result<std::string> PageSelector::Encode() const {
  std::string out = "{";
  for (const auto& box : Boxes) {
    for (float v : box) {
      // JSON has no infinity or NaN, so such a box fails the whole selector.
      if (!std::isfinite(v)) return Fail(base::Errorf("encode page selector: %w", base::NewError("not a finite number")));
    }
  }
  // A zero page and an empty list are left out: page 3 alone gives {"page":3}, and an empty
  // selector gives {}.
  if (Page != 0) out += "\"page\":" + std::to_string(Page);
  if (!Boxes.empty()) {
    if (Page != 0) out += ",";
    out += "\"boxes\":[";
    for (size_t i = 0; i < Boxes.size(); ++i) {
      if (i > 0) out += ",";
      out += "[";
      for (size_t j = 0; j < 4; ++j) {
        if (j > 0) out += ",";
        out += FormatSelectorNumber(Boxes[i][j]);
      }
      out += "]";
    }
    out += "]";
  }
  out += "}";
  return out;
}

Result<PageSelector> ReadPageSelector(std::string_view text) {
  PageSelector selector;
  // An empty text is a selector without page or boxes, not an error. Keys other than the two below
  // are passed over.
  if (text.empty()) return selector;
  QUORL_RETURN_IF_ERROR(base::ForEachJsonMember(text, 0, [&](std::string key, std::string_view value) -> Result<void> {
    if (key == "page") {
      int page = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), page);
      // The whole value must be digits, so 3.5 and "3" in quotes are refused. A negative page is
      // let through, so callers check the range, as GetBoxes does.
      if (ec != std::errc() || end != value.data() + value.size()) {
        return Fail(base::NewError("the page is not a whole number"));
      }
      selector.Page = page;
    } else if (key == "boxes") {
      BoxesReader reader;
      QUORL_RETURN_IF_ERROR(base::ReadJson(value, reader));
      selector.Boxes = std::move(reader.boxes);
    }
    return base::Ok();
  }));
  return selector;
}

// Cuts the pages from first up to, but not including, end. The boxes must be sorted by page and,
// within a page, by their place in the text, since they are passed once.
Result<std::vector<TextSegment>> CutPages(const pdf::Book& book, int first, int end,
                                          std::span<const HighlightBox> boxes) {
  auto pages = static_cast<int>(book.Pages.size());
  if (first < 0 || first >= pages || end <= first) return std::vector<TextSegment>{};
  end = std::min(end, pages);
  auto text_size = static_cast<int64_t>(book.Text.size());
  int64_t batch_end = end < pages ? book.Pages[static_cast<size_t>(end)].Offset : text_size;
  int64_t batch_start = book.Pages[static_cast<size_t>(first)].Offset;
  std::vector<pdf::Part> parts;
  for (const pdf::Part& part : book.Parts) {
    // The start counts and the end does not, so a title on the border of two batches appears once,
    // in the later one.
    if (part.Offset >= batch_start && part.Offset < batch_end) parts.push_back(part);
  }
  LayerCut cut(book, std::move(parts));
  size_t next_box = 0;
  for (int p = first; p < end; ++p) {
    int64_t start = book.Pages[static_cast<size_t>(p)].Offset;
    int64_t stop = p + 1 < pages ? book.Pages[static_cast<size_t>(p) + 1].Offset : batch_end;
    stop = std::min(stop, batch_end);
    // Also passes boxes of pages before this one, which would otherwise block those that follow.
    while (next_box < boxes.size() && boxes[next_box].Page <= p) {
      const HighlightBox& box = boxes[next_box];
      if (box.Page == p) {
        // The start has moved past what was already cut, so no byte is given out twice. On a page
        // of bytes 0 to 100, boxes at 10 to 30 and 20 to 40 give 0 to 10 plain, 10 to 30 and 30 to
        // 40 boxed, and 40 to 100 plain.
        int64_t from = std::max(box.Range.Start, start);
        int64_t to = std::min(box.Range.End, stop);
        if (from < to) {
          QUORL_RETURN_IF_ERROR(cut.Add(start, from, p, nullptr));
          QUORL_RETURN_IF_ERROR(cut.Add(from, to, p, &box.Rect));
          start = to;
        }
      }
      ++next_box;
    }
    QUORL_RETURN_IF_ERROR(cut.Add(start, stop, p, nullptr));
  }
  return cut.Take();
}

Result<std::vector<TextSegment>> GetSegments(const pdf::Book& book, const BoxSource& boxes) {
  std::vector<TextSegment> segments;
  auto pages = static_cast<int>(book.Pages.size());
  for (int first = 0; first < pages; first += kBatchPages) {
    int end = std::min(pages, first + kBatchPages);
    std::vector<int> indexes;
    for (int p = first; p < end; ++p) indexes.push_back(p);
    // Boxes are asked for one batch at a time, so those of a long book need not all be held at
    // once. An error here or in the cut drops the segments made so far.
    QUORL_ASSIGN_OR_RETURN(auto batch_boxes, boxes(indexes));
    QUORL_ASSIGN_OR_RETURN(auto batch, CutPages(book, first, end, batch_boxes));
    segments.insert(segments.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  return segments;
}

// Offsets are rebuilt by adding up the segments' lengths in bytes. With segments of 5 and 7 bytes,
// the range 6 to 8 misses the first and returns the boxes of the second with its whole range, 5 to
// 12.
std::vector<HighlightBox> GetBoxes(int64_t start, int64_t end, const shared::note::domain::VersionText& text) {
  std::vector<HighlightBox> out;
  if (start >= end) return out;
  int64_t c = 0;
  for (const TextSegment& segment : text.GetSegments()) {
    int64_t d = c + static_cast<int64_t>(segment.Text.size());
    if (start < d && c < end) {
      auto selector = ReadPageSelector(segment.Selector.view());
      // A segment whose selector cannot be read or names no page is passed over, and the rest are
      // still searched.
      if (selector && selector->Page >= 1) {
        for (const auto& box : selector->Boxes) {
          out.push_back(HighlightBox{selector->Page - 1, pdf::ByteRange{c, d}, pdf::Rect{box[0], box[1], box[2], box[3]}});
        }
      }
    }
    if (c >= end) break;
    c = d;
  }
  return out;
}

}  // namespace quorl::plugins::readers_pdf::backend::textlayer
