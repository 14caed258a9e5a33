/*
 * Turns recognised lines into one text, with a byte range for the words of each line. Assemble
 * sorts a copy of the lines by top edge, gathers them into rows with BandOverlap, lets WriteRow
 * order and trim each row, then appends the rows one by one. Ranges start out relative to their
 * row and are shifted when the row is appended, so box and text must be updated together.
 */
#include "engines-ocr/backend/internal/adapter/engine/assemble.h"

#include <algorithm>
#include <unicode/uchar.h>

#include "base/unicode.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {

namespace {

constexpr double kRowOverlap = 0.5;

bool IsHyphen(char32_t r) { return r == 0x2D || r == 0xAD || r == 0x2010 || r == 0x2011; }

// The last rune of text and where it starts; none for an empty text.
bool LastRune(std::string_view text, char32_t& rune, size_t& start) {
  if (text.empty()) return false;
  // Steps back over UTF-8 continuation bytes to the rune's first byte: for a soft hyphen, C2 AD,
  // from AD to C2.
  size_t i = text.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  rune = base::DecodeRune(text, i).rune;
  start = i;
  return true;
}

// The overlap of the candidate with the band every line of the row shares.
double BandOverlap(const std::vector<Line>& row, const Line& candidate) {
  // The shared band is divided by the smallest height: a row at 0-20 and a candidate at 10-30 give
  // 10/20 = 0.5, which still joins.
  int top = candidate.Box.Min.Y, bottom = candidate.Box.Max.Y, height = candidate.Box.Height();
  for (const auto& l : row) {
    top = std::max(top, l.Box.Min.Y);
    bottom = std::min(bottom, l.Box.Max.Y);
    height = std::min(height, l.Box.Height());
  }
  // Avoids a division by zero; the 0 makes the line start a new row.
  if (height <= 0) return 0;
  return static_cast<double>(std::max(bottom - top, 0)) / height;
}

Assembled WriteRow(std::vector<Line> row) {
  std::stable_sort(row.begin(), row.end(), [](const Line& a, const Line& b) { return a.Box.Min.X < b.Box.Min.X; });
  Assembled out;
  for (const auto& line : row) {
    std::string_view words = base::TrimSpace(line.Text);
    if (words.empty()) continue;
    if (!out.Text.empty()) out.Text += ' ';
    auto start = static_cast<int64_t>(out.Text.size());
    out.Boxes.push_back({line.Box, {start, start + static_cast<int64_t>(words.size())}});
    out.Text += words;
  }
  return out;
}

}  // namespace

std::string CollapseSpace(std::string_view text) {
  std::string out;
  bool pending = false;
  size_t i = 0;
  while (i < text.size()) {
    auto d = base::DecodeRune(text, i);
    // A step of at least one byte, so the loop ends on any input.
    size_t width = d.size == 0 ? 1 : d.size;
    if (base::IsSpace(d.rune)) {
      // Remembered only once there is text, which drops leading space; trailing space is never
      // written out.
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, width));
    }
    i += width;
  }
  return out;
}

Assembled Assemble(const std::vector<Line>& lines) {
  std::vector<Line> sorted = lines;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Line& a, const Line& b) { return a.Box.Min.Y < b.Box.Min.Y; });
  std::vector<std::vector<Line>> rows;
  for (auto& line : sorted) {
    if (rows.empty() || BandOverlap(rows.back(), line) < kRowOverlap) {
      rows.push_back({std::move(line)});
    } else {
      rows.back().push_back(std::move(line));
    }
  }
  Assembled out;
  for (auto& row : rows) {
    Assembled written = WriteRow(std::move(row));
    // Skipped before the hyphen check, so a blank row does not keep a split word apart.
    if (written.Text.empty()) continue;
    char32_t last = 0, before = 0;
    size_t last_at = 0, before_at = 0;
    bool joined = false;
    if (LastRune(out.Text, last, last_at) && IsHyphen(last) &&
        LastRune(std::string_view(out.Text).substr(0, last_at), before, before_at) && u_isalpha(before)) {
      auto cut = static_cast<int64_t>(out.Text.size() - last_at);
      out.Text.resize(last_at);
      // The box gives up the hyphen's bytes too: one for "-", three for U+2010.
      if (!out.Boxes.empty()) out.Boxes.back().Range.End -= cut;
      joined = true;
    }
    if (!joined && !out.Text.empty()) out.Text += ' ';
    // After "infor", "mation" moves from bytes 0-6 to 5-11.
    auto shift = static_cast<int64_t>(out.Text.size());
    for (auto& box : written.Boxes) {
      box.Range.Start += shift;
      box.Range.End += shift;
      out.Boxes.push_back(box);
    }
    out.Text += written.Text;
  }
  return out;
}

}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
