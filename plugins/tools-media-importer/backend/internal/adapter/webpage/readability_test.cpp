/*
 * Compares ExtractArticle with the published finder on hand-written pages, and pins two edge cases
 * without it. CraftedPages builds each page from literal HTML, mostly padded with filler from
 * Paragraphs, and RunOracle supplies the expected title and text, so no expected article is
 * written down here. Text is compared after white space is collapsed, so differences in spacing
 * alone do not fail a page. The byline is not compared, since the oracle's answer carries none.
 * The last two tests need neither node nor its packages.
 */
#include "tools-media-importer/backend/internal/adapter/webpage/readability.h"

#include <gtest/gtest.h>

#include <string>

#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"
#include "tools-media-importer/backend/internal/adapter/webpage/testing/oracle.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

// Each paragraph has 30 copies of the word, with a comma after the 7th, 14th, 21st and 28th (w =
// 6, 13, 20, 27), so it has length and commas for the scorer to count. The closing words carry the
// index, which makes the paragraphs of one call differ: a dropped, doubled or reordered one
// changes the compared text. With "river" a paragraph comes to 203 characters.
std::string Paragraphs(int n, std::string_view word) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "<p>";
    for (int w = 0; w < 30; ++w) {
      out += word;
      out += w % 7 == 6 ? ", " : " ";
    }
    out += "end of paragraph " + std::to_string(i) + ".</p>\n";
  }
  return out;
}

// One input of the comparison. The name points at a string literal, so it stays valid after the
// list is returned; the HTML owns its text because it is joined from Paragraphs at run time.
struct Page {
  const char* name;
  std::string html;
};

// Each page aims at the rules its name tells, and a new one needs no expected result, as the
// oracle gives it. Unquoted attributes and unclosed structure are left to the parser on purpose of
// the input. In the second page the og:title is escaped twice, so one level of escaping is still
// there after the HTML is parsed. The last page offers three linked data blocks that each fail in
// another way, beside a meta author and a byline.
std::vector<Page> CraftedPages() {
  return {
      {"news layout with navigation, sidebar and comments",
       "<html><head><title>Rivers of the north | The Daily Example</title></head><body>"
       "<div id=header><ul><li><a href=/>Home</a></li><li><a href=/world>World</a></li></ul></div>"
       "<div class=sidebar><p>Related: <a href=/a>one story</a>, <a href=/b>another story that is linked</a></p></div>"
       "<div id=main><h1>Rivers of the north</h1><div class=byline>By Ann Writer</div>" +
           Paragraphs(6, "river") +
           "<div class=share-tools>Share this on everything</div></div>"
           "<div id=comments><p>First comment here, with some words of its own to count.</p></div>"
           "<div id=footer>Copyright 2026, all rights kept.</div></body></html>"},
      {"phrasing content straight in divs, br runs and font tags",
       "<html><head><title>A: short</title><meta property='og:title' content='Meta &amp;amp; title'></head><body>"
       "<div class=content>Loose text at the start of a div, long enough to be counted as a paragraph of its "
       "own by the scorer.<br><br>After two breaks comes <b>bold</b> and <font color=red>font</font> text, "
       "which the finder keeps in one paragraph, with commas, and more commas, to score.<br><br>" +
           Paragraphs(5, "lake") + "</div></body></html>"},
      {"too little text: every retry runs",
       "<html><head><title>Short note on a single matter of fact here</title></head><body>"
       "<div class=comment><p>This short page has only a sentence or two, which is less than the finder wants, "
       "so it tries again with fewer rules each time.</p></div><div class=footer><p>And a footer line.</p></div>"
       "</body></html>"},
      {"tables for data and for layout, hidden and dialog parts",
       "<html><head><title>Tables and more tables - Site</title></head><body><table><tr><td>" +
           Paragraphs(4, "table") +
           "</td></tr></table><table><caption>Figures</caption><tr><th>a</th><th>b</th></tr>"
           "<tr><td>1</td><td>2</td></tr></table><div style='display: none'>hidden text</div>"
           "<div role=dialog aria-modal=true>a dialog</div><p hidden>also hidden</p>" +
           Paragraphs(2, "tail") + "</body></html>"},
      {"article with lists, links and a heading equal to the title",
       "<html><head><title>Lists in articles</title></head><body><article><h2>Lists in articles</h2>" +
           Paragraphs(3, "list") +
           "<ul><li>first point, spelt out in a sentence of some length.</li><li>second point, also spelt out "
           "at length.</li></ul><ul><li><a href=/x>x</a></li><li><a href=/y>y</a></li><li><a href=/z>z</a></li>"
           "</ul><p>Short one.</p><p><a href='#f1'>note</a> and a link</p></article></body></html>"},
      {"sibling paragraphs beside the top candidate",
       "<html><head><title>Siblings</title></head><body><div><div class=post>" + Paragraphs(4, "alpha") +
           "</div><p>A paragraph beside the post, longer than eighty characters so that it joins the "
           "article as a sibling.</p><p>Short, ends well.</p><div class=post>" + Paragraphs(2, "beta") +
           "</div><form><input name=q><p>Search</p></form></div></body></html>"},
      {"linked data: headline against name, and its author keeps the byline in the text",
       "<html><head><title>The headline of the story told here - Paper</title><script type=application/ld+json>"
       "{\"@context\":\"https://schema.org\",\"@type\":\"NewsArticle\",\"name\":\"Paper front\","
       "\"headline\":\"The headline of the story told here\",\"author\":[{\"name\":\" Ann \"},{\"name\":\"Bo\"}]}"
       "</script></head><body><div class=post><div class=byline>By Ann and Bo</div>" +
           Paragraphs(4, "story") + "</div></body></html>"},
      {"linked data in a graph, in CDATA",
       "<html><head><title>Graph page</title><script type=\"application/ld+json\"><![CDATA[{\"@context\":"
       "{\"@vocab\":\"http://schema.org/\"},\"@graph\":[{\"@type\":\"WebPage\"},{\"@type\":\"BlogPosting\","
       "\"headline\":\" From the graph \"}]}]]></script></head><body><article>" +
           Paragraphs(4, "graph") + "</article></body></html>"},
      {"linked data that does not parse, or is not schema.org, or has a list as its type",
       "<html><head><title>Plain title of this page here</title>"
       "<script type=application/ld+json>{not json</script>"
       "<script type=application/ld+json>{\"@context\":\"https://example.org\",\"@type\":\"Article\",\"name\":\"x\"}</script>"
       "<script type=application/ld+json>{\"@context\":\"https://schema.org\",\"@type\":[\"Article\"],\"name\":\"y\"}</script>"
       "<meta name=author content='Meta Author'></head><body><article><p class=byline>By Someone</p>" +
           Paragraphs(4, "plain") + "</article></body></html>"},
  };
}

// Inside this namespace the name testing means the nested one that holds RunOracle, not the one of
// GoogleTest.
TEST(ExtractArticle, MatchesThePublishedFinderOnCraftedPages) {
  for (const Page& page : CraftedPages()) {
    // Names the page in each failure message of this round, as the assertions below are the same
    // for all pages.
    SCOPED_TRACE(page.name);
    auto want = testing::RunOracle(page.html);
    auto got = ExtractArticle(page.html);
    // Must be fatal: once both sides agree on having an article, a present oracle result means
    // that got can be dereferenced below. A mismatch ends the test, so later pages are not tried.
    ASSERT_EQ(got.has_value(), want.has_value());
    // Both found no article, which counts as a match.
    if (!want) continue;
    EXPECT_EQ(got->Title, want->Title);
    EXPECT_EQ(CollapseWhiteSpace(got->TextContent), CollapseWhiteSpace(want->TextContent));
  }
}

// Either answer passes, no article at all or an article whose text is blank; what fails is text
// made out of nothing but spaces, a line break and a tab.
TEST(ExtractArticle, AnArticleOfWhiteSpaceHasNoText) {
  auto got = ExtractArticle("<html><body><article>  \n\t </article></body></html>");
  EXPECT_FALSE(got.has_value() && !CollapseWhiteSpace(got->TextContent).empty());
}

// Stricter than the white space case: here an article with empty text would fail, as nullopt
// itself is required.
TEST(ExtractArticle, NoBodyNoArticle) {
  // A frameset document has no body element.
  EXPECT_FALSE(ExtractArticle("<html><frameset><frame src=a></frameset></html>").has_value());
}

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
