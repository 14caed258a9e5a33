// The character classes the lines and answers read, from ICU.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorl::plugins::tools_proofreading::backend::domain::numbered {

bool IsLetter(char32_t c);
bool IsMark(char32_t c);
bool IsUpper(char32_t c);
bool IsDigit(char32_t c);

// The characters of a text; an invalid byte is U+FFFD.
std::vector<char32_t> Runes(std::string_view text);
std::string FromRunes(const std::vector<char32_t>& runes, size_t from, size_t to);

// NFD, then white space, nonspacing marks, punctuation and symbols dropped
// and the rest lower-cased: what the edit distance compares.
std::vector<char32_t> ExtractLetters(std::string_view text);

}  // namespace quorl::plugins::tools_proofreading::backend::domain::numbered
