// Cutting a text into large chunks of words with small chunks nested in them.
//
// A chunk is a byte range of the text with the title of the titled part it
// lies in. Sizes and overlaps count words (maximal runs of characters that are
// not Unicode white space), the small-chunk limit counts characters (code
// points, an invalid byte counting as one), offsets count bytes. Every chunk
// must pass the legibility test; the others are dropped. In whole-text mode
// the one large chunk stays when it passes or when any small chunk does.
//
// Two modes, chosen by the large size:
//   - windowed (Large > 0): each titled part is cut into overlapping large
//     windows and overlapping small windows of words;
//   - whole text (Large < 0): the whole text is the one large chunk, and the
//     small chunks are cut part by part.
//
// Everything here is a pure function of its inputs: no state, no errors.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shared/note/domain/chunk.h"

namespace quorl::core::kernel::domain::chunking {

using shared::note::domain::PartStart;

// Chunk sizes. A zero field takes its default (see Resolve).
struct Sizes {
  int64_t Large = 0;         // words in a large chunk; 200; negative: whole-text mode
  int64_t Small = 0;         // words in a small chunk; 50
  int64_t LargeOverlap = 0;  // words two consecutive large chunks share; 40; negative: none
  int64_t SmallOverlap = 0;  // words two consecutive small chunks share; 10; negative: none
  int64_t Limit = 0;         // the most characters a small chunk may hold; 1000

  // The sizes with defaults and bounds applied: a negative Large becomes -1,
  // Small and Limit of 0 or less take their defaults, an overlap at or above
  // its size becomes the size less one, so that windows always advance.
  Sizes Resolve() const;

  friend bool operator==(const Sizes&, const Sizes&) = default;
};

// The thresholds of the legibility test. Zero takes the default.
struct Legibility {
  double Alphabetic = 0;  // least share of letters and marks among the characters that count; 0.65
  double Dirty = 0;       // largest share of pieces that read as code or data; 0.25; negative: not tested

  friend bool operator==(const Legibility&, const Legibility&) = default;
};

inline constexpr double kDefaultAlphabetic = 0.65;
inline constexpr double kDefaultDirty = 0.25;

// One cut: a byte range of the cut text.
struct Chunk {
  int64_t Start = 0;
  int64_t Length = 0;
  // The title of the titled part that holds the chunk; empty before the first
  // part, in a text without parts, and for the one chunk of whole-text mode.
  std::string Location;
  // The small chunks nested in a large chunk, in text order; always empty in a
  // small chunk.
  std::vector<Chunk> Small;

  int64_t End() const { return Start + Length; }
  // The bytes of the chunk in the text it was cut from.
  std::string_view ExtractText(std::string_view text) const;
  // Where nesting places a small chunk: Start + Length / 2.
  int64_t ComputeMiddle() const { return Start + Length / 2; }

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// The large chunks of text in text order, each with its small chunks. Part
// starts outside the text are ignored; of several at one offset the last
// labels the part. Empty when nothing legible was found.
std::vector<Chunk> Cut(std::string_view text, std::span<const PartStart> parts, Sizes sizes, Legibility legibility);

// Turns one cut into the stored chunk; is_large tells a large cut from a small
// one. The stored chunk's Small is filled by Chunks.
using ConvertFunc = std::function<shared::note::domain::Chunk(const Chunk& cut, bool is_large)>;

// Cut, with every large chunk and then each of its small chunks converted in
// order; the converted small chunks are appended to the converted large
// chunk's Small.
std::vector<shared::note::domain::Chunk> Chunks(std::string_view text, std::span<const PartStart> parts, Sizes sizes,
                                                Legibility legibility, const ConvertFunc& convert);

// The legibility test that every chunk must pass: at least Alphabetic of the
// characters that count are letters or marks, and (unless Dirty is negative)
// at most Dirty of the pieces of words that count look like code or data.
// Numbers, dates, times, symbols, markup around words, link targets and HTML
// tags do not count; hexadecimal and base64 count with no letters (see
// internal::SplitWords). Zero thresholds take the defaults.
bool IsLegible(std::string_view text, Legibility legibility);

// A byte window read at offset from a text of total bytes, trimmed to whole
// characters: leading continuation bytes dropped (unless at offset 0), and a
// well-formed but incomplete character at the end cut off (unless the window
// reaches the end of the text). Malformed bytes are left as they are.
struct Window {
  int64_t Offset = 0;
  std::string_view Bytes;
};
Window WholeCharacters(int64_t offset, std::string_view window, int64_t total);

}  // namespace quorl::core::kernel::domain::chunking
