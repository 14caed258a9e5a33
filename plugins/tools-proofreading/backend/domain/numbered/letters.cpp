/*
 * Classifies characters by their Unicode general category and reduces a text to the characters
 * worth comparing. Runes decodes UTF-8 and FromRunes encodes a clipped range back; ExtractLetters
 * normalises first, then filters and lower-cases.
 */
#include "tools-proofreading/backend/domain/numbered/letters.h"

#include <unicode/uchar.h>

#include "base/unicode.h"

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

namespace {

uint32_t CategoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

}  // namespace

bool IsLetter(char32_t c) { return (CategoryMask(c) & U_GC_L_MASK) != 0; }
bool IsMark(char32_t c) { return (CategoryMask(c) & U_GC_M_MASK) != 0; }
bool IsUpper(char32_t c) { return (CategoryMask(c) & U_GC_LU_MASK) != 0; }
bool IsDigit(char32_t c) { return (CategoryMask(c) & U_GC_ND_MASK) != 0; }

std::vector<char32_t> Runes(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // The index moves by the decoded size, so the loop ends only because each decoded character
    // takes at least one byte.
    base::DecodedRune r = base::DecodeRune(text, i);
    out.push_back(r.rune);
    i += r.size;
  }
  return out;
}

std::string FromRunes(const std::vector<char32_t>& runes, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < runes.size(); ++i) base::AppendRune(out, runes[i]);
  return out;
}

std::vector<char32_t> ExtractLetters(std::string_view text) {
  std::vector<char32_t> out;
  for (char32_t c : Runes(base::ToNFD(text))) {
    if (base::IsSpace(c)) continue;
    const uint32_t mask = CategoryMask(c);
    // NFD has split é into e and a nonspacing mark, so dropping the mark makes café equal cafe.
    // Digits pass.
    if ((mask & (U_GC_MN_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0) continue;
    out.push_back(base::ToLowerRune(c));
  }
  return out;
}

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
