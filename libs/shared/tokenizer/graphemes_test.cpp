/*
 * Checks NextGraphemeEnd by walking whole strings with it and comparing the byte offsets where
 * clusters end, first against the Unicode break test data and then against a string with invalid
 * bytes.
 */
#include "shared/tokenizer/graphemes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace quorl::shared::tokenizer {
namespace {

// Debian's unicode-data, of the Unicode version utf8proc carries.
constexpr const char* kBreakTest = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";

// Relies on NextGraphemeEnd returning more than pos; otherwise the loop would not end.
std::vector<size_t> Ends(std::string_view text) {
  std::vector<size_t> ends;
  for (size_t pos = 0; pos < text.size();) {
    pos = NextGraphemeEnd(text, pos);
    ends.push_back(pos);
  }
  return ends;
}

TEST(GraphemesTest, EveryLineOfTheUnicodeBreakTestPasses) {
  if (!std::filesystem::exists(kBreakTest)) GTEST_SKIP() << "unicode-data is missing (scripts/setup)";
  std::ifstream in(kBreakTest);
  std::string line;
  size_t number = 0;
  size_t checked = 0;
  while (std::getline(in, line)) {
    ++number;
    // Cuts the trailing comment; without a '#', find gives npos and the whole line stays.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // "÷ 0020 × 0308 ÷": a code point between break marks.
    std::istringstream fields(line);
    std::string field;
    std::string text;
    std::vector<size_t> want;
    while (fields >> field) {
      if (field == "\u00f7") {
        // The mark that opens a line is passed over, as Ends doesn't report offset 0. In the
        // example above, 0020 takes one byte and 0308 two, so want is {3}.
        if (!text.empty()) want.push_back(text.size());
      } else if (field != "\u00d7") {
        base::AppendRune(text, static_cast<char32_t>(std::stoul(field, nullptr, 16)));
      }
    }
    EXPECT_EQ(Ends(text), want) << "GraphemeBreakTest.txt line " << number << ": " << line;
    ++checked;
  }
  // Keeps a file that yields few or no cases from passing unnoticed.
  EXPECT_GT(checked, 600u);
}

TEST(GraphemesTest, InvalidBytesAreClustersOfTheirOwn) {
  // The literal is split after \xfe because a following e would be read as another hex digit. The
  // e and its two-byte accent end together at 6; the lone lead byte \xc3 ends at 7.
  EXPECT_EQ(Ends("a\xff\xfe" "e\xcc\x81\xc3"), (std::vector<size_t>{1, 2, 3, 6, 7}));
}

}  // namespace
}  // namespace quorl::shared::tokenizer
