/*
 * Checks percent-encoding and the two address formatters against literal results, comparing whole
 * strings.
 */
#include "shared/note/domain/url.h"

#include <gtest/gtest.h>

namespace quorl::shared::note::domain {
namespace {

TEST(PercentEncodeTest, KeepsLettersDigitsAndTheKeptBytesOnly) {
  struct Case {
    std::string text;
    std::string kept;
    std::string want;
  };
  // "+" stays in the first case and becomes "%2B" in the fifth, because kept differs. "é" is two
  // UTF-8 bytes and so gives two escapes.
  const std::vector<Case> cases = {
      {"Reading/Notes on A+B.md", std::string(kNoteSegmentKept), "Reading%2FNotes%20on%20A+B.md"},
      {"-_.~$&+:=@", std::string(kNoteSegmentKept), "-_.~$&+:=@"},
      {"é?#%", std::string(kNoteSegmentKept), "%C3%A9%3F%23%25"},
      // A NUL and a byte above 0x7f are escaped, never kept or cut short.
      {std::string("a\0b\xff", 4), std::string(kNoteSegmentKept), "a%00b%FF"},
      {"1.2.0+build 7", "_-.~", "1.2.0%2Bbuild%207"},
      {"", "_-.~", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.text, c.kept), c.want) << c.text;
}

TEST(NoteAddressTest, NamesTheNoteAndThePassage) {
  // The "/" must come out as "%2F", which keeps the whole path one segment.
  EXPECT_EQ(FormatNoteAddress("notes/a b.md"), "quorl:notes%2Fa%20b.md");
  EXPECT_EQ(FormatPassageAddress("library/A Sea Atlas.pdf", 40120, 980),
            "quorl:library%2FA%20Sea%20Atlas.pdf?start=40120&length=980");
}

}  // namespace
}  // namespace quorl::shared::note::domain
