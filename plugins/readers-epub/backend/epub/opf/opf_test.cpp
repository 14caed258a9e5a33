/*
 * Writes package documents from string literals into small in-memory archives, passes them to Read
 * and checks the Package or the error that comes back. ReadPackage covers the usual case of one
 * document read by its own path, with no container file involved. The failure test builds its
 * archive itself, so that it can ask for a path the archive lacks. The value parsers are also
 * called directly, because their fallback argument is visible only there.
 */
#include "readers-epub/backend/epub/opf/opf.h"

#include <gtest/gtest.h>

#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace quorl::plugins::readers_epub::backend::epub::opf {
namespace {

base::Result<Package> ReadPackage(const std::string& opf, std::string path = "OEBPS/content.opf") {
  // EXPECT is used here because gtest's ASSERT macros need a function that returns void.
  auto files = archive::Index::Create(testing::WriteEpub({{path, opf}}));
  EXPECT_TRUE(files.has_value());
  return Read(**files, path);
}

TEST(OpfTest, MetadataManifestAndSpine) {
  const std::string opf = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">
    <title>Unprefixed in the package namespace</title>
    <dc:title>  </dc:title>
    <dcterms:title>  Three
      words   here </dcterms:title>
    <dc:title>Ignored</dc:title>
    <meta property="rendition:layout" refines="#x">pre-paginated</meta>
    <meta property="rendition:layout"> Pre-Paginated </meta>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="nav1" href="nav1.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="nav2" href="Text/nav2.xhtml" media-type="application/xhtml+xml" properties="scripted  NAV"/>
    <item id="c1" href="Text/c%201.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="../c2.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/c2.xhtml" media-type="application/xhtml+xml"/>
    <item id="" href="skipped.xhtml"/>
  </manifest>
  <spine toc="nav1" page-progression-direction=" RTL ">
    <unknown/>
    <itemref idref="c1" linear="No"/>
    <itemref idref="missing"/>
    <itemref idref="c2" properties="rendition:layout-reflowable" linear="yes"/>
  </spine>
</package>)";
  auto pkg = ReadPackage(opf);
  ASSERT_TRUE(pkg.has_value()) << pkg.error().Message();
  // The first title is in the package namespace and the second is blank, so the third one counts,
  // its line break and runs of spaces collapsed to single spaces.
  EXPECT_EQ(pkg->Title, "Three words here");
  EXPECT_EQ(pkg->Base, "OEBPS");
  EXPECT_EQ(pkg->Layout, "pre-paginated");
  EXPECT_EQ(pkg->Direction, "rtl");
  EXPECT_EQ(pkg->NCXPath, "OEBPS/toc.ncx");  // the toc names an item of another type
  // Both nav1 and nav2 carry the nav property, nav2 in capitals and after a double space; the
  // later item is the one expected.
  EXPECT_EQ(pkg->NavPath, "OEBPS/Text/nav2.xhtml");
  // Child elements count in twos: metadata is 2, manifest 4, spine 6.
  EXPECT_EQ(pkg->SpineStep, 6);
  // Inside the spine the unknown element takes step 2, so the itemrefs get 4, 6 and 8. The itemref
  // without a manifest item stays in the list with an empty path. Of the two items with the id c2,
  // the second gives the path.
  const std::vector<SpineItem> want = {
      {"OEBPS/Text/c 1.xhtml", "application/xhtml+xml", false, "pre-paginated", 4},
      {"", "", true, "pre-paginated", 6},
      {"OEBPS/Text/c2.xhtml", "application/xhtml+xml", true, "reflowable", 8},
  };
  EXPECT_EQ(pkg->Spine, want);
}

TEST(OpfTest, ValueParsers) {
  // A value that is not recognised leaves the current layout in place.
  EXPECT_EQ(ParseLayout("unknown", "reflowable"), "reflowable");
  EXPECT_EQ(ParseLayout(" REFLOWABLE\n", "pre-paginated"), "reflowable");
  EXPECT_EQ(ParseDirection("default"), "");
  EXPECT_EQ(ParseDirection("ltr"), "ltr");
  // The last layout token wins; without one the fallback comes back unchanged, even when it is no
  // layout name.
  EXPECT_EQ(ParseItemLayout("rendition:layout-reflowable rendition:layout-pre-paginated", "x"), "pre-paginated");
  EXPECT_EQ(ParseItemLayout("page-spread-left", "x"), "x");
}

TEST(OpfTest, Failures) {
  auto files = archive::Index::Create(testing::WriteEpub({{"a.opf", ""}}));
  auto missing = Read(**files, "b.opf");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), ErrNoPackageDocument()));
  EXPECT_EQ(missing.error().Message(), "epub: no package document: b.opf is not in the archive");
  // An entry that exists but is empty gives the same error as a missing one.
  auto empty = Read(**files, "a.opf");
  ASSERT_FALSE(empty.has_value());
  EXPECT_TRUE(base::Is(empty.error(), ErrNoPackageDocument()));
  // Without a folder the base is the root; a package without a spine has none.
  auto bare = ReadPackage("<package><metadata/></package>", "p.opf");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->Base, ".");
  EXPECT_TRUE(bare->Spine.empty());
  EXPECT_EQ(bare->Layout, "reflowable");
}

TEST(OpfTest, AnEntityBombIsReadAsLiteralText) {
  std::string opf = "<?xml version='1.0'?><!DOCTYPE package [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity names the one before it ten times: a is 10 characters, a1 would be 100 and a11
  // would be 10^12 if expanded. The title must therefore come back as the reference itself.
  for (int i = 1; i < 12; ++i) {
    opf += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) opf += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    opf += "\">";
  }
  opf += "]><package><metadata xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title>&a11;</dc:title>"
         "</metadata></package>";
  auto pkg = ReadPackage(opf);
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ(pkg->Title, "&a11;");
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub::opf
