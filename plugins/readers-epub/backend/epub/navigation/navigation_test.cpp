/*
 * Checks the three readers on small files built in memory, then ReadParts on a whole book. NCX and
 * Point write the NCX text, and PartsOf packs it with a navigation document into an archive, so
 * those tests run through the real archive, package and extractor code. The single-reader tests
 * compare complete lists, which fixes both the order and the entries that must be left out.
 */
#include "readers-epub/backend/epub/navigation/navigation.h"

#include <gtest/gtest.h>

#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace quorl::plugins::readers_epub::backend::epub::navigation {
namespace {

using text::Entry;

// map goes inside navMap, while pages follows it as a sibling, so pages must bring its own
// pageList element.
std::string NCX(std::string_view map, std::string_view pages = "") {
  return "<?xml version='1.0'?><ncx xmlns='http://www.daisy.org/z3986/2005/ncx/' version='2005-1'>"
         "<head/><docTitle><text>T</text></docTitle><navMap>" +
         std::string(map) + "</navMap>" + std::string(pages) + "</ncx>";
}

// children lands inside the navPoint after its content, so nested calls build nested points.
std::string Point(std::string_view label, std::string_view src, std::string_view children = "") {
  return "<navPoint><navLabel><text>" + std::string(label) + "</text></navLabel><content src='" + std::string(src) +
         "'/>" + std::string(children) + "</navPoint>";
}

TEST(NavigationTest, NCXNavMapIsDepthFirst) {
  // Covers three levels of nesting and a point that has a label and a child but no content.
  const std::string ncx =
      NCX(Point("One", "Text/a.xhtml", Point("One.1", "Text/a.xhtml#s1", Point("One.1.1", "Text/a.xhtml#s2"))) +
          "<navPoint><navLabel><text>No content</text></navLabel>" + Point("Inside", "Text/b%201.xhtml") +
          "</navPoint>" + Point("Two", "../c.xhtml"));
  // "No content" is missing but its child "Inside" is kept, in its place before "Two". Against
  // "OEBPS", "../c.xhtml" folds to "c.xhtml" and "%20" becomes a space.
  EXPECT_EQ(ReadNCXNavMap(ncx, "OEBPS"),
            (std::vector<Entry>{{"One", "OEBPS/Text/a.xhtml"},
                                {"One.1", "OEBPS/Text/a.xhtml#s1"},
                                {"One.1.1", "OEBPS/Text/a.xhtml#s2"},
                                {"Inside", "OEBPS/Text/b 1.xhtml"},
                                {"Two", "c.xhtml"}}));
  // Empty or unreadable input must give an empty list, not an error.
  EXPECT_TRUE(ReadNCXNavMap("", "OEBPS").empty());
  EXPECT_TRUE(ReadNCXNavMap("not xml at all", "OEBPS").empty());
}

TEST(NavigationTest, NCXPageList) {
  // The first target has both a value and a label, the second only a label, and the third a value
  // but no content.
  const std::string ncx = NCX("", "<pageList><pageTarget value='12' type='normal'><navLabel><text>xii</text>"
                                  "</navLabel><content src='a.xhtml#p12'/></pageTarget>"
                                  "<pageTarget><navLabel><text>xiii</text></navLabel><content src='a.xhtml#p13'/>"
                                  "</pageTarget><pageTarget value='14'/></pageList>");
  // The value "12" wins over "xii", the label fills in for the missing value, and the target
  // without content is dropped. The folder "." leaves no trace in the paths.
  EXPECT_EQ(ReadNCXPageList(ncx, "."),
            (std::vector<Entry>{{"12", "a.xhtml#p12"}, {"xiii", "a.xhtml#p13"}}));
  EXPECT_TRUE(ReadNCXPageList("", ".").empty());
}

TEST(NavigationTest, NavDocument) {
  // In the first case the landmarks link must not appear, since a later nav is marked as the table
  // of contents. "x TOC" shows that the mark may be one token among several and in another case.
  // The image link keeps an empty title, "#frag" an empty target, and the link without href is
  // left out.
  struct Case {
    std::string name, body;
    std::vector<Entry> want;
  } cases[] = {
      {"landmarks before toc",
       "<nav epub:type='landmarks'><ol><li><a href='cover.xhtml'>Cover</a></li></ol></nav>"
       "<nav epub:type='x TOC'><ol><li><a href='a.xhtml'>A <b>split</b> title</a><ol><li>"
       "<a href='a.xhtml#s'>Sub</a></li></ol></li><li><a href='b.xhtml'><img src='x.png'/></a></li>"
       "<li><a href='#frag'>Fragment</a></li><li><a>No href</a></li></ol></nav>",
       {{"A split title", "OEBPS/a.xhtml"}, {"Sub", "OEBPS/a.xhtml#s"}, {"", "OEBPS/b.xhtml"}, {"Fragment", ""}}},
      {"role", "<nav role='doc-toc'><a href='a.xhtml'>A</a></nav>", {{"A", "OEBPS/a.xhtml"}}},
      {"no toc: every link",
       "<nav epub:type='landmarks'><a href='cover.xhtml'>Cover</a></nav><nav epub:type='page-list'>"
       "<a href='a.xhtml#p1'>1</a></nav>",
       {{"Cover", "OEBPS/cover.xhtml"}, {"1", "OEBPS/a.xhtml#p1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadNavDocument(testing::XHTML(c.body), "OEBPS"), c.want) << c.name;
  }
}

// A book whose NCX and navigation document give the parts asked for.
std::vector<text::Part> PartsOf(std::string_view ncx_map, std::string_view nav_body) {
  testing::PackageSpec spec;
  // The hrefs are relative to the package document, so "toc.ncx" here is the entry "OEBPS/toc.ncx"
  // below.
  spec.Manifest =
      "<item id='ncx' href='toc.ncx' media-type='application/x-dtbncx+xml'/>"
      "<item id='nav' href='nav.xhtml' media-type='application/xhtml+xml' properties='nav'/>"
      "<item id='a' href='a.xhtml' media-type='application/xhtml+xml'/>"
      "<item id='b' href='b.xhtml' media-type='application/xhtml+xml'/>";
  // The order here is the order in which the documents are read below, and the numbers in the
  // expected parts depend on it.
  spec.Spine = "<itemref idref='a'/><itemref idref='b'/>";
  auto files = archive::Index::Create(testing::WriteEpub({
      {"META-INF/container.xml", testing::ContainerXML("OEBPS/content.opf")},
      {"OEBPS/content.opf", testing::PackageXML(spec)},
      {"OEBPS/toc.ncx", NCX(ncx_map)},
      {"OEBPS/nav.xhtml", testing::XHTML(nav_body)},
      {"OEBPS/a.xhtml", testing::XHTML("<p>a</p>")},
      {"OEBPS/b.xhtml", testing::XHTML("<p>b</p>")},
  }));
  auto pkg = opf::Read(**files, "OEBPS/content.opf");
  text::Extractor extractor;
  // The extractor must read every spine document before ReadParts asks it for parts. The results
  // are dereferenced unchecked, so each idref in the spine needs its entry in the archive.
  for (const opf::SpineItem& item : pkg->Spine) (void)extractor.ReadDocument(item.Path, *(*files)->ReadPath(item.Path));
  return ReadParts(**files, extractor, *pkg);
}

TEST(NavigationTest, PartsPreferAnNCXWithTwoOrMore) {
  // The second point is nested in the first, so it counts toward the two parts just as a sibling
  // would.
  const std::string two_ncx = Point("NCX a", "a.xhtml", Point("NCX b", "b.xhtml"));
  const std::string one_ncx = Point("NCX a", "a.xhtml");
  const std::string one_nav = "<nav epub:type='toc'><a href='a.xhtml'>Nav a</a></nav>";
  // Two NCX parts win although the navigation document has one of its own.
  EXPECT_EQ(PartsOf(two_ncx, one_nav), (std::vector<text::Part>{{"NCX a", 0, 0}, {"NCX b", 2, 0}}));
  // One NCX part is not enough, so the title comes from the navigation document.
  EXPECT_EQ(PartsOf(one_ncx, one_nav), (std::vector<text::Part>{{"Nav a", 0, 0}}));
  // The single NCX part does not come back when the navigation document has no links.
  EXPECT_EQ(PartsOf(one_ncx, "<p>none</p>"), (std::vector<text::Part>{}));
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::navigation
