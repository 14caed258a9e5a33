// White space and token lists as every part of the EPUB reader reads them.
// White space is Unicode's (no-break space included); tokens compare under
// simple case folding, so "TOC" and "toc" are one token.
#pragma once

#include <string>
#include <string_view>

namespace quorl::plugins::readers_epub::backend::epub::words {

// The fields of s separated by Unicode white space, joined by single spaces.
std::string NormalizeSpaces(std::string_view s);

// True when a field of list (split at Unicode white space) equals token
// under simple case folding.
bool HasToken(std::string_view list, std::string_view token);

// The same over raw bytes whose fields are split only at tab, line feed,
// carriage return and space (form feed and vertical tab are not separators).
bool HasTokenBytes(std::string_view list, std::string_view token);

// True when a and b are equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace quorl::plugins::readers_epub::backend::epub::words
