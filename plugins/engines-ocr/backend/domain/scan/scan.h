// The records of a recognised page: pixel images, rectangles, the blocks of
// text with the boxes of their lines, and the description of the models.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::engines_ocr::backend::domain::scan {

struct Point {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Minimum inclusive, maximum exclusive.
struct Rect {
  Point Min;
  Point Max;

  int Width() const { return Max.X - Min.X; }
  int Height() const { return Max.Y - Min.Y; }
  bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }
  int64_t Area() const { return Empty() ? 0 : int64_t{Width()} * Height(); }
  // The common part; an empty rectangle at the origin when there is none.
  Rect Intersect(const Rect& o) const {
    Rect r{{std::max(Min.X, o.Min.X), std::max(Min.Y, o.Min.Y)}, {std::min(Max.X, o.Max.X), std::min(Max.Y, o.Max.Y)}};
    return r.Empty() ? Rect{} : r;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

inline Rect MakeRect(int x0, int y0, int x1, int y1) {
  return {{std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}};
}

// An opaque RGBA picture, 8 bits a channel, rows top down. Transparency is
// resolved against white when the picture is made, so nothing reads black.
struct Image {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Pixels;  // Width * Height * 4

  Rect Bounds() const { return {{0, 0}, {Width, Height}}; }
  const uint8_t* At(int x, int y) const { return Pixels.data() + (static_cast<size_t>(y) * Width + x) * 4; }
  friend bool operator==(const Image&, const Image&) = default;
};

// The pixels of r (inside img's bounds), as a new picture of r's size.
inline Image Crop(const Image& img, const Rect& r) {
  Image out;
  out.Width = r.Width();
  out.Height = r.Height();
  out.Pixels.resize(static_cast<size_t>(out.Width) * out.Height * 4);
  for (int y = 0; y < out.Height; ++y) {
    const uint8_t* from = img.At(r.Min.X, r.Min.Y + y);
    std::copy(from, from + static_cast<size_t>(out.Width) * 4, out.Pixels.data() + static_cast<size_t>(y) * out.Width * 4);
  }
  return out;
}

// A half-open byte range of a block's UTF-8 text.
struct ByteRange {
  int64_t Start = 0;
  int64_t End = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// One text line: its rectangle in pixels of the rendered page and the range of its words.
struct Box {
  scan::Rect Rect;
  ByteRange Range;
  friend bool operator==(const Box&, const Box&) = default;
};

struct Block {
  std::string Label;  // the region kind
  std::string Text;   // one paragraph
  bool IsHeading = false;
  int Depth = 0;
  std::vector<Box> Boxes;  // one a line, in reading order
  friend bool operator==(const Block&, const Block&) = default;
};

// The models in use, as recognition recipes name them.
struct Model {
  std::string Layout;      // file names without extension
  std::string Recognizer;
  int DPI = 0;
  std::string From;  // the configured models folder, or "provisioned"
  friend bool operator==(const Model&, const Model&) = default;
};

// The recipe a recognition is recorded under: origin, layout, recogniser and DPI.
inline std::string Recipe(const Model& m) {
  return m.From + "|" + m.Layout + "|" + m.Recognizer + "|" + std::to_string(m.DPI);
}

// A scan by its name: the extension after the last "." of the last path
// element, in any case, is that of a PDF or of a picture the reader decodes.
inline bool IsScan(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (path.find('/', dot) != std::string_view::npos) return false;
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view known : {".pdf", ".png", ".gif", ".jpg", ".jpe", ".jpeg", ".webp"}) {
    if (ext == known) return true;
  }
  return false;
}

}  // namespace quorl::plugins::engines_ocr::backend::domain::scan
