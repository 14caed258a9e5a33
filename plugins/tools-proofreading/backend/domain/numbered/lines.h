// What the model sees of a text version: numbered lines, never segments,
// selectors or offsets. The segments become lines, the lines become batches
// (by page for scans, by overlapping windows for speech), and each batch
// becomes the user message of one model call.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shared/note/domain/textversion.h"

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

using shared::note::domain::TextSegment;

struct Line {
  // 1-based: the segment at index Number - 1.
  int64_t Number = 0;
  // The last line of a corrected run; 0 or Number otherwise.
  int64_t Last = 0;
  std::string Text;

  int64_t GetLastNumber() const { return Last > Number ? Last : Number; }
  bool IsJoined() const { return Last > Number; }
  friend bool operator==(const Line&, const Line&) = default;
};

struct Batch {
  // The page of a scan batch, the index of a speech batch, or the speech
  // batch count plus a running index for a batch cut around a boundary.
  int64_t Number = 0;
  std::vector<Line> Lines;
  // Whether an answer may join a run of lines (speech).
  bool IsJoinable = false;
  // Put before the lines in the user message; may be empty.
  std::string Context;

  // The Number of the last line; -1 without lines.
  int64_t Last() const { return Lines.empty() ? -1 : Lines.back().Number; }
  friend bool operator==(const Batch&, const Batch&) = default;
};

// A decoded segment selector; every key is left out when empty.
struct Selector {
  std::vector<double> T;  // "t": start and end in seconds
  int64_t Page = 0;       // "page"
  std::string Cfi;        // "cfi"
  std::vector<std::array<double, 4>> Boxes;  // "boxes"
  friend bool operator==(const Selector&, const Selector&) = default;
};

// One line a segment, its text trimmed; empty lines stay.
std::vector<Line> ReadLines(const std::vector<TextSegment>& segments);
// An empty text gives an empty selector. Keys of the wrong shape fail.
base::Result<Selector> ReadSelector(std::string_view text);
// Compact JSON, keys in the order t, page, cfi, boxes; "{}" when all empty.
std::string WriteSelector(const Selector& selector);
// The first segment's selector has exactly two values in "t".
bool IsTimed(const std::vector<TextSegment>& segments);

// A batch per run of consecutive lines on one page (page 0 when the
// selector names none or does not decode).
std::vector<Batch> ReadPages(const std::vector<TextSegment>& segments, const std::vector<Line>& lines);
// Windows of size lines over the non-empty lines, neighbours sharing overlap.
std::vector<Batch> SpeechBatches(const std::vector<Line>& lines, int64_t size, int64_t overlap);
// A batch centred on the boundary after each listed speech batch.
std::vector<Batch> CutBatches(const std::vector<Line>& lines, int64_t size, int64_t overlap,
                              const std::vector<int64_t>& batches);

// The context, two line feeds, then "⟦n⟧text" for each line, separated by
// one space.
std::string BuildPrompt(const Batch& batch);
// How the speech opens and the names that recur through it.
std::string DescribeSpeech(const std::vector<Line>& lines);

// Parts of the description, exposed for their own tests.
std::vector<std::string> SplitWords(std::string_view text);
std::vector<std::string> GetRecurringNames(const std::vector<std::string>& words);
bool IsSentenceEnd(std::string_view word);
bool IsShortening(std::string_view word);
bool IsName(std::string_view word);

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
