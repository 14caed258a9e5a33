/*
 * Runs small XHTML documents through both passes and compares text, headings, pages, markup and
 * places with exact values. Doc wraps a body in a fixed document; TokenText and TreeText then turn
 * the same bytes into text, one from a plain Extractor, the other by joining the text nodes that
 * ReadNodes returns. Offsets count UTF-8 bytes of the written text, so an expected number changes
 * with any change in folding or line breaks. Further tests cover the markup writer, the search for
 * an SVG's image, the replay in Run and the depth limit.
 */
#include "readers-epub/backend/epub/text/text.h"

#include <gtest/gtest.h>

#include "base/testing/small_stack.h"

namespace quorl::plugins::readers_epub::backend::epub::text {
namespace {

// The body starts right after its tag, without white space, so the first node of the argument is
// the body's first child. The head ahead of it makes the body the second element of html, which
// the steps in the places test count on.
std::string Doc(std::string_view body) {
  return "<?xml version='1.0' encoding='utf-8'?>\n<html xmlns='http://www.w3.org/1999/xhtml'>\n"
         "<head><title>T</title></head>\n<body>" +
         std::string(body) + "</body>\n</html>\n";
}

// GetText returns a reference into the local extractor; returning a std::string copies the text
// before the extractor is destroyed.
std::string TokenText(std::string_view html) {
  Extractor extractor;
  (void)extractor.ReadDocument("OEBPS/a.xhtml", html);
  return extractor.GetText();
}

// Goes depth first in document order, so the result equals the pass's text only if each written
// byte, line feeds included, hangs on exactly one text node.
std::string JoinTexts(const std::vector<markup::Node>& nodes) {
  std::string out;
  for (const markup::Node& n : nodes) out += n.IsText() ? n.Text : JoinTexts(n.Children);
  return out;
}

// A refused document has no nodes and so gives an empty string here, the same as a document
// without text.
std::string TreeText(std::string_view html) { return JoinTexts(ReadNodes("OEBPS/a.xhtml", html)); }

// A break at the start of a line adds nothing: in the pre case the line feed after the opening tag
// is dropped, the two after b stay, and the end of pre adds no third. In the br case the end tag
// </br> counts as another br but leaves no empty line. Bytes that are not UTF-8 become U+FFFD,
// three bytes each, and are not read as Latin-1.
TEST(TextTest, BothPassesWriteTheSameText) {
  struct Case {
    std::string name, html, want;
  } cases[] = {
      {"inline", Doc("<p>Hello <span class='x'>world</span></p>"), "Hello world\n"},
      {"folding", Doc("\n  <p>  a \t\n b  </p>\n\n<div> <p>c</p> d </div>"), "a b\nc\nd\n"},
      {"pre", Doc("<pre>\n  a  b\n\n</pre><p>x</p>"), "  a  b\n\nx\n"},
      {"br", Doc("<p>x<br/>y<br></br>z</p>"), "x\ny\nz\n"},
      {"stray end tag", Doc("<p>a</p></p><span>b</span><p>c</p>"), "a\nb\nc\n"},
      {"table", Doc("<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>"), "a b\nc\n"},
      {"entities", Doc("<p>a&amp;b&nbsp;c &lt;&#x1F600;&copy</p>"), "a&b c <\xf0\x9f\x98\x80\xc2\xa9\n"},
      {"skipped", Doc("<script>var a = '<p>no</p>';</script><style>p{}</style><p>yes</p>"), "yes\n"},
      {"head without end", "<html><head><title>T</title><body><p>x</p></body></html>", "x\n"},
      {"white space only", Doc(" \n\t "), ""},
      {"latin-1", Doc("<p>caf\xe9 cr\xe8me</p>"), "caf\xef\xbf\xbd cr\xef\xbf\xbdme\n"},
      {"crlf", Doc("<pre>a\r\nb\rc</pre>"), "a\nb\nc\n"},
      {"heading", Doc("<h1>Intro <em>to</em>\n the<br/>book</h1>"), "Intro to the\nbook\n"},
  };
  for (const auto& c : cases) {
    // Each pass is held against the written result and not against the other, so a mistake that
    // both share fails too.
    EXPECT_EQ(TokenText(c.html), c.want) << c.name;
    EXPECT_EQ(TreeText(c.html), c.want) << c.name;
  }
}

// The first document writes "Intro to the\nbook\n" (18 bytes), "ab\n", "cxii\n", "de f\n" and
// "g\n", 33 bytes in all. The page breaks therefore fall at 19, 22 and 27, the end anchor at 31,
// and the second document starts at 33.
TEST(TextTest, HeadingsPageBreaksAndNavigationPlaces) {
  Extractor extractor;
  const Document first = extractor.ReadDocument(
      "OEBPS/a.xhtml",
      Doc("<h1 id='top'>Intro <em>to</em>\n the<br/>book</h1><h2> </h2>"
           "<p>a<span epub:type='x pagebreak' title=' 12 '/>b</p>"
           "<p>c<span role='doc-pagebreak'>xii</span></p>"
           "<p>d<span epub:type='PAGEBREAK'/>e f</p><p id='end'>g</p>"));
  const Document second = extractor.ReadDocument("OEBPS/b.xhtml", Doc("<p>second</p>"));
  EXPECT_EQ(first.Offset, 0);
  EXPECT_EQ(second.Offset, first.Length);
  // The br is a line feed in the text but a space in the title. The h2 that holds only white space
  // leaves no heading.
  EXPECT_EQ(extractor.Headings(), (std::vector<Part>{{"Intro to the book", 0, 1}}));
  const std::string& text = extractor.GetText();
  // A string that is not found gives npos, which becomes -1 here and matches no real offset.
  const auto at = [&](std::string_view s) { return static_cast<int64_t>(text.find(s)); };
  // An empty list falls back to the page breaks in the text. A label is the title attribute with
  // its spaces trimmed, and without one the text after the opening tag. The type is matched as one
  // token of a list, whatever its case.
  EXPECT_EQ(extractor.GetPages({}),
            (std::vector<Page>{{"12", at("b\n")}, {"xii", at("xii")}, {"e f", at("e f")}}));
  // An unknown fragment falls back to the start of its document, here 33; an entry without a
  // title, or whose path was never read, is dropped.
  const std::vector<Entry> nav = {{" Intro ", "OEBPS/a.xhtml#top"}, {"End", "OEBPS/a.xhtml#end"},
                                  {"No such id", "OEBPS/b.xhtml#nowhere"}, {"", "OEBPS/b.xhtml"},
                                  {"Not in the spine", "OEBPS/c.xhtml"}};
  EXPECT_EQ(extractor.GetParts(nav),
            (std::vector<Part>{{"Intro", 0, 0}, {"End", at("g\n"), 0}, {"No such id", second.Offset, 0}}));
  // One entry that finds its place is enough for the list to replace the page breaks of the text.
  EXPECT_EQ(extractor.GetPages({{"7", "OEBPS/b.xhtml"}}), (std::vector<Page>{{"7", second.Offset}}));
}

TEST(TextTest, MarkupTree) {
  const auto nodes = ReadNodes("OEBPS/text/ch1.xhtml", Doc("<p>Hello <span class='c'>world</span></p>"));
  // The body is no node itself, and the white space around the paragraph adds none beside it.
  ASSERT_EQ(nodes.size(), 1u);
  const markup::Node& p = nodes[0];
  EXPECT_EQ(p.Name, "p");
  EXPECT_EQ(p.Offset, 0);
  ASSERT_EQ(p.Children.size(), 3u);
  EXPECT_EQ(p.Children[0], (markup::Node{.Text = "Hello ", .Offset = 0}));
  EXPECT_EQ(p.Children[1].Name, "span");
  EXPECT_EQ(p.Children[1].Offset, 6);
  EXPECT_TRUE(p.Children[1].Attributes.empty());
  EXPECT_EQ(p.Children[1].Children, (std::vector<markup::Node>{{.Text = "world", .Offset = 6}}));
  // The line feed that ends the block belongs to p and not to the span before it: "Hello " takes
  // bytes 0 to 5, "world" 6 to 10, the line feed 11, which makes the length of 12 passed below.
  EXPECT_EQ(p.Children[2], (markup::Node{.Text = "\n", .Offset = 11}));
  EXPECT_EQ(markup::HTML({.Length = 12, .Nodes = nodes}),
            "<p><span data-offset=\"0\">Hello </span><span><span data-offset=\"6\">world</span></span>"
            "<span data-offset=\"11\">\n</span></p>");
}

// Relative links resolve against the document's folder, OEBPS/text, and a leading slash means the
// root of the archive. A bare fragment stays as it is. The script, web and empty links lose their
// href but keep their element, and a remote image keeps its alt text. White space inside a data
// URL is removed.
TEST(TextTest, MarkupAttributes) {
  const auto nodes = ReadNodes(
      "OEBPS/text/ch1.xhtml",
      Doc("<p id='i' class='c' lang='en' onclick='x()'>"
           "<a href='chapter2.xhtml#s1'>1</a><a href='#note1'>2</a><a href='/OEBPS/x.xhtml'>3</a>"
           "<a href='javascript:alert(1)'>4</a><a href='HTTP://example.com/'>5</a><a href=''>6</a>"
           "<a href=' mailto:a@b.c '>7</a>"
           "<img src='data:image/png;base64,\n iVBOR w0=' alt='p' width='3' style='s'/>"
           "<img src='https://example.com/a.png' alt='remote'/><img src='../img/a b.png'/>"
           "<time datetime='2020'>t</time></p>"));
  ASSERT_EQ(nodes.size(), 1u);
  const auto& kids = nodes[0].Children;
  EXPECT_EQ(nodes[0].Attributes, (std::vector<markup::Attribute>{{"id", "i"}, {"lang", "en"}}));
  // One list per child, in the order of the markup; the body has no white space between the
  // elements, so index i is the i-th element.
  const std::vector<std::vector<markup::Attribute>> want = {
      {{"href", "OEBPS/text/chapter2.xhtml#s1"}},
      {{"href", "#note1"}},
      {{"href", "OEBPS/x.xhtml"}},
      {},
      {},
      {},
      {{"href", "mailto:a@b.c"}},
      {{"src", "data:image/png;base64,iVBORw0="}, {"alt", "p"}, {"width", "3"}},
      {{"alt", "remote"}},
      {{"src", "OEBPS/img/a b.png"}},
      {{"datetime", "2020"}},
  };
  // Stops the test on a wrong count, since the loop below indexes the children without a check.
  ASSERT_EQ(kids.size(), want.size() + 1);  // and the closing line feed
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(kids[i].Attributes, want[i]) << i;
}

TEST(TextTest, TextInsideTablesHangsOnCells) {
  // The white space of a table inside pre is written before the first cell.
  const auto nodes = ReadNodes("a.xhtml", Doc("<pre><table>\n<tr><td>a</td><td>b</td></tr>\n</table></pre>"));
  ASSERT_EQ(nodes.size(), 1u);
  const markup::Node& table = nodes[0].Children.at(0);
  ASSERT_EQ(table.Name, "table");
  // The parser puts a tbody around rows that have none, hence two steps down to the row.
  const markup::Node& row = table.Children.at(0).Children.at(0);  // tbody, tr
  ASSERT_EQ(row.Name, "tr");
  const markup::Node& first = row.Children.at(0);
  EXPECT_EQ(first.Name, "td");
  ASSERT_GE(first.Children.size(), 2u);
  EXPECT_EQ(first.Children[0].Text, "\n");  // waited for the first cell
  // The cell starts where its waiting white space starts, not at its "a", so an element's offset
  // still equals that of its first text.
  EXPECT_EQ(first.Offset, first.Children[0].Offset);
  const markup::Node& last = row.Children.at(1);
  // The cell's own leading space, its text, the line feed that ends the row
  // and the white space written after the row.
  ASSERT_EQ(last.Children.size(), 4u);
  EXPECT_EQ(last.Children[0].Text, " ");
  EXPECT_EQ(last.Children[1].Text, "b");
  EXPECT_EQ(last.Children[2].Text, "\n");
  EXPECT_EQ(last.Children[3].Text, "\n");
  // Hanging text on cells may change its parent but not its order: joined, it is still the
  // tokenizer's text.
  EXPECT_EQ(JoinTexts(nodes), TokenText(Doc("<pre><table>\n<tr><td>a</td><td>b</td></tr>\n</table></pre>")));

  // A table without cells keeps its text on its outermost structure element.
  const auto cellless = ReadNodes("a.xhtml", Doc("<pre><table>\n</table></pre>"));
  ASSERT_EQ(cellless.at(0).Children.at(0).Name, "table");
  EXPECT_EQ(cellless.at(0).Children.at(0).Children.at(0).Text, "\n");
}

TEST(TextTest, HTMLWriter) {
  markup::Markup m;
  m.Length = 5;
  // Void elements get neither children nor an end tag, so the text below br is not written. Both
  // kinds of quote are written as numeric references, in text and in attribute values alike.
  m.Nodes = {{.Name = "p",
              .Children = {{.Name = "br", .Children = {{.Text = "lost", .Offset = 0}}},
                           {.Text = "<a&\"'>", .Offset = 0},
                           {.Name = "img", .Attributes = {{"alt", "\"q\""}}},
                           {.Name = "hr"},
                           {.Name = "col"}}}};
  EXPECT_EQ(markup::HTML(m),
            "<p><br><span data-offset=\"0\">&lt;a&amp;&#34;&#39;&gt;</span><img alt=\"&#34;q&#34;\"><hr><col></p>");
  std::vector<markup::Node> nodes = {{.Name = "p", .Offset = 1, .Children = {{.Text = "x", .Offset = 2}}}};
  // Shift moves the nodes in place, children included, as is needed to put one document's offsets
  // into the whole book.
  markup::Shift(nodes, 10);
  EXPECT_EQ(nodes[0].Offset, 11);
  EXPECT_EQ(nodes[0].Children[0].Offset, 12);
}

TEST(TextTest, SVGImage) {
  // Knows a single archive path, so a result with a data URL shows that such URLs are taken
  // without asking it.
  const auto exists = [](std::string_view p) { return p == "OEBPS/img/cover.jpg"; };
  struct Case {
    std::string svg;
    std::string want;
    bool found;
  } cases[] = {
      {"<svg xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href='../img/missing.jpg'/>"
       "<image href='../img/cover.jpg'/></svg>",
       "OEBPS/img/cover.jpg", true},
      {"<svg><image xlink:href='../img/missing.jpg'/></svg>", "", false},
      {"<svg><image href='data:image/png;base64,AAAA'/></svg>", "data:image/png;base64,AAAA", true},
      {"<svg><image href='https://x/cover.jpg'/></svg>", "", false},
  };
  // The first image that can be used wins: a missing file is passed over for the next image, and a
  // web address is never a result.
  for (const auto& c : cases) {
    EXPECT_EQ(markup::FindSVGImage("OEBPS/text", c.svg, exists), std::make_pair(c.want, c.found)) << c.svg;
  }
}

// Steps count as in an EPUB CFI: elements are even, the text between them odd. {4, 2, 3} is body,
// its first element p, and the text after p's first element. The comment splits that text into two
// nodes with the same steps, so the second has a Base of 4, the length of " you".
TEST(TextTest, PlacesStepsAndBases) {
  const Places places = ReadPlaces("a.xhtml", Doc("<p>Hi <em>there</em> you<!-- c --> all</p><div><p>x</p></div>"));
  ASSERT_EQ(places.Runs.size(), 5u);
  EXPECT_EQ(places.Runs[0].Steps, (std::vector<int64_t>{4, 2, 1}));
  EXPECT_EQ(places.Runs[0].Base, 0);
  EXPECT_EQ(places.Runs[1].Steps, (std::vector<int64_t>{4, 2, 2, 1}));
  EXPECT_EQ(places.Runs[2].Steps, (std::vector<int64_t>{4, 2, 3}));
  EXPECT_EQ(places.Runs[3].Steps, (std::vector<int64_t>{4, 2, 3}));  // the comment does not stop the count
  EXPECT_EQ(places.Runs[3].Base, places.Runs[2].Length());
  EXPECT_EQ(places.Runs[4].Steps, (std::vector<int64_t>{4, 4, 2, 1}));
  // The div and its p start together: one block start.
  EXPECT_EQ(places.Blocks, (std::vector<int64_t>{0, 17}));
}

TEST(TextTest, RunReplay) {
  // Leading white space after a line break writes nothing.
  const Places lead = ReadPlaces("a.xhtml", Doc("<p>a</p>\n   <span>\n   b c</span>"));
  const text::Run& b = *std::find_if(lead.Runs.begin(), lead.Runs.end(),
                                    [](const text::Run& r) { return r.Data.find("b c") != std::string::npos; });
  EXPECT_EQ(b.Data, "\n   b c");
  // In "\n   b c" the line feed and three spaces write nothing, so the first byte of the run comes
  // from character 4, the b.
  EXPECT_EQ(b.GetCharOffset(b.Start), b.Base + 4);
  EXPECT_EQ(b.GetCharOffset(b.End + 10), b.Base + b.Length());
  EXPECT_EQ(b.FindOffset(100), b.End);
  // The argument counts from the start of the text chunk; the node is the first of its chunk, so
  // Base is 0 and character 5 is the space, one byte after b.
  EXPECT_EQ(b.FindOffset(5), b.Start + 1);  // the space between b and c

  // A character above U+FFFF counts two units and four bytes.
  const Places astral = ReadPlaces("a.xhtml", Doc("<p>\xf0\x9f\x98\x80x</p>"));
  const text::Run& r = astral.Runs.at(0);
  EXPECT_EQ(r.Length(), 3);
  // The x is character 2 and byte 4. Going back, byte 3 lies inside the first character and gives
  // its start, 0, never the middle of a surrogate pair.
  EXPECT_EQ(r.FindOffset(2), 4);
  EXPECT_EQ(r.GetCharOffset(4), 2);
  EXPECT_EQ(r.GetCharOffset(3), 0);

  // A trailing space that a line break removed still counts in the replay.
  const Places trailing = ReadPlaces("a.xhtml", Doc("<p>ab </p>"));
  const text::Run& t = trailing.Runs.at(0);
  // The space was written at 2, then taken away by the line break, whose line feed went to the
  // same offset.
  EXPECT_EQ(t.FindOffset(2), 2);  // where the line feed now is
}

TEST(TextTest, DeepTreesAreRefusedByTheParseTreePass) {
  std::string nest;
  for (int i = 0; i < 600; ++i) nest += "<div>";
  nest += "deep";
  const std::string html = Doc(nest);
  bool done = false;
  // With html and body 602 elements are open, over the limit of 512. The tokenizer pass has no
  // such limit and must still give the text, and all three calls must get by on the stack of 256
  // << 10, or 262144, bytes.
  ASSERT_TRUE(base::testing::RunOnSmallStack(256 << 10, [&] {
    EXPECT_TRUE(ReadNodes("a.xhtml", html).empty());
    EXPECT_TRUE(ReadPlaces("a.xhtml", html).Runs.empty());
    EXPECT_EQ(TokenText(html), "deep\n");
    done = true;
  }));
  // Shows that the function ran to its end on the small stack.
  EXPECT_TRUE(done);
  // html and body open two elements: 510 divs make 512 open elements, one more is refused.
  std::string ok;
  for (int i = 0; i < 510; ++i) ok += "<div>";
  EXPECT_EQ(TreeText(Doc(ok + "fine")), "fine\n");
  EXPECT_EQ(TreeText(Doc(ok + "<div>refused")), "");
}

// The tokenizer pass tells which documents the parse-tree pass may refuse,
// and RefusesTree which it does, as the pass itself decides.
TEST(TextTest, TheRefusalOfDeepTreesIsKnownAhead) {
  // Leaves n divs open; html and body make it n + 2 open elements.
  auto nest = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "<div>";
    return Doc(out + "deep");
  };
  struct Case {
    std::string html;
    bool may, refused;
  };
  // May turns true above 256 open elements, half the limit, and refused above 512: 202 gives
  // neither, 402 only may, 513 both. Elements that were closed again do not add up, so the first
  // document stays far below.
  for (const Case& c : std::vector<Case>{{Doc("<p>a <b>b</b></p><p>c</p>"), false, false},
                                         {nest(200), false, false},
                                         {nest(400), true, false},
                                         {nest(511), true, true},
                                         {nest(5000), true, true},
                                         {nest(100'000), true, true}}) {
    // Names the case by its size, as the markup itself can run to half a million bytes.
    SCOPED_TRACE(c.html.size());
    Extractor extractor;
    (void)extractor.ReadDocument("OEBPS/a.xhtml", c.html);
    EXPECT_EQ(extractor.MayRefuseTree(), c.may);
    EXPECT_EQ(RefusesTree(c.html), c.refused);
    // The verdict must agree with what the pass does: nodes are missing exactly when RefusesTree
    // says so.
    EXPECT_EQ(ReadNodes("OEBPS/a.xhtml", c.html).empty(), c.refused);
    EXPECT_FALSE(extractor.GetText().empty());  // the text stays either way
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::text
