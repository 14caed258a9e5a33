/*
 * Checks the parse, the tree edits, the markup bounds and white space collapsing on small inline
 * pages. Edits are judged by the text of the tree after each step, and by the links at its ends.
 * The bounds are tested twice: through ParseHtml with inputs far past the defaults, and on
 * LimitMarkup itself with tiny bounds where the exact cut can be read off.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"

#include <gtest/gtest.h>

#include <string>

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

TEST(ParseHtml, BuildsTheTreeABrowserWould) {
  // The page has no html, head or body tags; the parser adds them, so Body and Head are found.
  auto doc = ParseHtml("<title>T</title><p id=a class=x>one <b>two</b><p>three<my-tag>four</my-tag><!-- c -->");
  ASSERT_NE(doc->Body(), nullptr);
  ASSERT_NE(doc->Head(), nullptr);
  EXPECT_EQ(doc->Head()->TextContent(), "T");
  auto ps = doc->Body()->ElementsByTag({"p"});
  ASSERT_EQ(ps.size(), 2u);  // the second <p> closes the first
  EXPECT_EQ(ps[0]->Attribute("id"), "a");
  EXPECT_EQ(ps[0]->Attribute("class"), "x");
  EXPECT_EQ(ps[0]->Attribute("none"), "");
  EXPECT_EQ(ps[0]->TextContent(), "one two");
  EXPECT_EQ(ps[1]->TextContent(), "threefour");  // comments are no text
  EXPECT_EQ(ps[1]->ElementsByTag({"my-tag"}).size(), 1u);
}

TEST(Document, EditsKeepTheLinksConsistent) {
  auto doc = ParseHtml("<div id=d><p>1</p><p>2</p><p>3</p></div>");
  Node* d = doc->Body()->FirstElementChild();
  // The vector keeps pointing at the paragraphs "1", "2" and "3" in that order, however they are
  // moved below.
  auto ps = d->ElementChildren();
  ASSERT_EQ(ps.size(), 3u);
  Document::AppendChild(d, ps[0]);  // moves: 2 3 1
  EXPECT_EQ(d->TextContent(), "231");
  Node* span = doc->CreateElement("span");
  Document::AppendChild(span, doc->CreateText("x"));
  Document::ReplaceChild(d, span, ps[2]);  // 2 x 1
  EXPECT_EQ(d->TextContent(), "2x1");
  // ps[2] was taken out by the line before; a removed node can be put back.
  Document::InsertBefore(d, ps[2], ps[1]);  // 3 2 x 1
  EXPECT_EQ(d->TextContent(), "32x1");
  Document::Remove(ps[1]);
  EXPECT_EQ(d->TextContent(), "3x1");
  EXPECT_EQ(d->FirstChild->Prev, nullptr);
  EXPECT_EQ(d->LastChild->Next, nullptr);
  EXPECT_EQ(d->LastChild->PrevElementSibling(), span);
  EXPECT_EQ(ps[1]->Parent, nullptr);  // taken out, still valid
  EXPECT_EQ(ps[1]->TextContent(), "2");
}

TEST(ParseHtml, DeepNestingIsCutWhereItWouldTakeTimeWithoutBound) {
  std::string html;
  // The divs are never closed, so the count of open elements rises with each one.
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "deep";
  auto doc = ParseHtml(html);
  const size_t max = MarkupLimits().max_open_elements;
  // The default bound of 4096 itself is allowed and the next tag is cut. The html and body
  // elements are the parser's own, not in the text, and so do not count.
  EXPECT_EQ(doc->Body()->ElementsByTag({"div"}).size(), max);
  // Within the bound nothing is lost, and the walks need no stack.
  std::string within;
  // Exactly as many as the bound, so the text after them is kept.
  for (size_t i = 0; i < max; ++i) within += "<section>";
  within += "deep";
  EXPECT_EQ(ParseHtml(within)->Body()->TextContent(), "deep");
}

TEST(ParseHtml, AnAttributeSoupIsCutAtTheTagPastTheBound) {
  // Each name carries the length so far and is therefore unique; the parser would drop repeated
  // names. The cut falls before this <div>, so "inside" goes too.
  std::string soup = "<p>before</p><div";
  while (soup.size() < (8u << 20)) soup += " a" + std::to_string(soup.size()) + "=\"v\"";
  soup += ">inside</div>";
  auto doc = ParseHtml(soup);
  EXPECT_EQ(doc->Body()->TextContent(), "before");
}

TEST(LimitMarkup, CountsOnlyElementsThatStayOpenAndAttributesOfOneTag) {
  struct Case {
    std::string_view html;
    size_t open;
    size_t attributes;
    std::string_view kept;
  };
  // A bound of 9 is out of reach for its case, so that only the other one acts. In the third case
  // only the <div> counts towards the bound of 1. In the fifth the bound is 0: "< b" and "<2" are
  // no tags, and the first <div> is cut. Kept text has the case of the source.
  const Case cases[] = {
      {"<div><div><div>x", 2, 9, "<div><div>"},
      {"<div></div><div></div><div>x", 1, 9, "<div></div><div></div><div>x"},
      {"<div><p>a<p>b<br><img src=x><li>c", 1, 9, "<div><p>a<p>b<br><img src=x><li>c"},
      {"<DIV><Span>x", 1, 9, "<DIV>"},
      {"a < b and 1<2 <div>", 0, 9, "a < b and 1<2 "},
      {"<p a=1 b='2' c=\"3\">x<p a b c d>y", 9, 3, "<p a=1 b='2' c=\"3\">x"},
      // Quoted values, comments and script text hold no tags.
      {"<p title='<div><div>'>x</p><!-- <div><div> --><script>if (a<b && c<d) x()</script><div>y", 1, 9,
       "<p title='<div><div>'>x</p><!-- <div><div> --><script>if (a<b && c<d) x()</script><div>y"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LimitMarkup(c.html, {.max_open_elements = c.open, .max_attributes = c.attributes}), c.kept) << c.html;
}

TEST(CollapseWhiteSpace, OneSpaceForEachRunNoneAtTheEnds) {
  // The mixed run of space, newline and tab between a and b becomes one space.
  EXPECT_EQ(CollapseWhiteSpace("  a \n\t b  c\r\n"), "a b c");
  EXPECT_EQ(CollapseWhiteSpace(" \n "), "");
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
