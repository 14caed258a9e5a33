/*
 * Table tests for the path functions: each row holds the input and the exact string wanted, and a
 * failure prints the input. The rows lean on the edges, such as climbing above the root, broken
 * escapes and empty parts.
 */
#include "readers-epub/backend/epub/href/href.h"

#include <gtest/gtest.h>

namespace quorl::plugins::readers_epub::backend::epub::href {
namespace {

// "a/../../b" keeps the ".." that has nothing left to fold, while "/../a" drops it because a
// rooted path cannot climb.
TEST(HrefTest, Clean) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "."},          {"a//b/./c/", "a/b/c"}, {"a/../../b", "../b"}, {"/../a", "/a"},
      {"OEBPS/Text/../Images/a.png", "OEBPS/Images/a.png"},           {"Case/Kept", "Case/Kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(Clean(c.in), c.want) << c.in;
}

// A failed escape turns off decoding for the whole reference, so "bad%zz.xhtml" and "trail%2" come
// back as written, still joined to base.
TEST(HrefTest, Resolve) {
  struct Case {
    std::string_view base, ref, want;
  } cases[] = {
      {"OEBPS/Text", "../Images/a.png", "OEBPS/Images/a.png"},
      {"OEBPS", "chapter%201.xhtml", "OEBPS/chapter 1.xhtml"},
      {"OEBPS", "a+b.xhtml", "OEBPS/a+b.xhtml"},  // "+" is no space in a path
      {"OEBPS", "bad%zz.xhtml", "OEBPS/bad%zz.xhtml"},
      {"OEBPS", "trail%2", "OEBPS/trail%2"},
      {"OEBPS", "/x/y.xhtml", "x/y.xhtml"},
      {"OEBPS", "/", "."},
      {"OEBPS", "../../up.xhtml", "../up.xhtml"},  // climbs above the root: names no entry
      {"", "OEBPS/content.opf", "OEBPS/content.opf"},
      {".", "a.xhtml", "a.xhtml"},
      {"OEBPS", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.base, c.ref), c.want) << c.base << " " << c.ref;
}

// Only the path part is decoded: "%20" becomes a space there but stays in "sec%202". An empty
// fragment loses its "#".
TEST(HrefTest, ResolveWithFragment) {
  struct Case {
    std::string_view base, ref, want;
  } cases[] = {
      {"OEBPS", "chapter%201.xhtml#sec%202", "OEBPS/chapter 1.xhtml#sec%202"},
      {"OEBPS", "#note1", ""},
      {"OEBPS", "#", ""},
      {"OEBPS", "a.xhtml#", "OEBPS/a.xhtml"},
      {"OEBPS/text", "b.xhtml#x#y", "OEBPS/text/b.xhtml#x#y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveWithFragment(c.base, c.ref), c.want) << c.ref;
  EXPECT_EQ(Split("a#b#c"), (std::pair<std::string_view, std::string_view>{"a", "b#c"}));
  EXPECT_EQ(Dir("OEBPS/text/ch1.xhtml"), "OEBPS/text");
  EXPECT_EQ(Dir("ch1.xhtml"), ".");
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::href
