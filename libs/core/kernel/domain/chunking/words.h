// Words of a byte range with the counts the legibility test needs, so that
// any run of consecutive words is tested without decoding its bytes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/kernel/domain/chunking/chunking.h"

namespace quorl::core::kernel::domain::chunking::internal {

struct Word {
  int64_t start = 0;  // byte offset of the first byte, in the whole text
  int64_t end = 0;    // byte offset just after the last byte
  int64_t char_start = 0;  // characters of the scanned range before the word
  int64_t chars = 0;       // characters of the word; none is white space
  // What the legibility test weighs (see SplitWords): the characters that
  // count, the letters and marks among them, the pieces of the word that
  // count, and of those the pieces that look like code or data.
  int64_t weight = 0;
  int64_t letters = 0;
  int64_t pieces = 0;
  int64_t unspelled = 0;
};


// Appends the words of text[from, to) to out. Characters are decoded within
// the range only, so a sequence that runs past `to` counts byte by byte.
//
// A word is weighed by the pieces of prose it holds, so that what notes are
// full of does not count against them: punctuation around the letters
// (markup such as "[[", "**", "#", "|"), numbers, dates and times, emoji,
// link targets ("://", "](...)") and HTML tags weigh nothing. A piece that
// reads as data weighs its characters with no letters: hexadecimal with
// digits (hashes, dumps) and letters and digits alternating (base64); the
// latter, and a piece dense in punctuation (minified code), is unspelled.
// Each word weighs at most 16 characters, so that one long blob among
// prose does not outweigh it while a text made of blobs stays illegible.
void SplitWords(std::string_view text, int64_t from, int64_t to, std::vector<Word>& out);

// The characters from the start of words[a] to the end of words[b - 1],
// white space between them included (a < b).
inline int64_t CharsOfRange(const std::vector<Word>& words, size_t a, size_t b) {
  return words[b - 1].char_start + words[b - 1].chars - words[a].char_start;
}

// The zero thresholds replaced by their defaults.
Legibility ResolveLegibility(Legibility legibility);

// The legibility test over words[a, b) (a < b).
bool IsRangeLegible(const std::vector<Word>& words, size_t a, size_t b, Legibility resolved);

}  // namespace quorl::core::kernel::domain::chunking::internal
