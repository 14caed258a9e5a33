#include "readers-epub/backend/epub/book.h"

#include <gtest/gtest.h>

#include "base/context.h"

#include "base/testing/small_stack.h"
#include "base/unicode.h"
#include "readers-epub/backend/epub/opf/opf.h"
#include "readers-epub/backend/epub/testing/samples.h"
#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace quorl::plugins::readers_epub::backend::epub {
namespace {

using testing::XHTML;

std::unique_ptr<Book> Open(std::string bytes) {
  auto book = Book::Read(base::Context::Background(), std::move(bytes));
  EXPECT_TRUE(book.has_value()) << (book ? "" : book.error().Message());
  return book ? std::move(*book) : nullptr;
}

// A book from a manifest, a spine and its files under OEBPS/.
std::string MakeBook(std::string_view manifest, std::string_view spine,
                     std::vector<std::pair<std::string, std::string>> files) {
  testing::PackageSpec spec;
  spec.Manifest = manifest;
  spec.Spine = spine;
  files.insert(files.begin(), {"OEBPS/content.opf", testing::PackageXML(spec)});
  files.insert(files.begin(), {"META-INF/container.xml", testing::ContainerXML("OEBPS/content.opf")});
  return testing::WriteEpub(files);
}

std::string Item(std::string_view id, std::string_view type = "application/xhtml+xml") {
  return "<item id='" + std::string(id) + "' href='" + std::string(id) + ".xhtml' media-type='" + std::string(type) +
         "'/>";
}

std::string JoinTexts(const std::vector<markup::Node>& nodes) {
  std::string out;
  for (const markup::Node& n : nodes) out += n.IsText() ? n.Text : JoinTexts(n.Children);
  return out;
}

// Every text node's offset names its own text in the book.
void ExpectNodesOnText(const std::vector<markup::Node>& nodes, const std::string& text, const std::string& where) {
  for (const markup::Node& n : nodes) {
    if (n.IsText()) {
      ASSERT_LE(static_cast<size_t>(n.Offset) + n.Text.size(), text.size()) << where;
      EXPECT_EQ(text.compare(static_cast<size_t>(n.Offset), n.Text.size(), n.Text), 0) << where << " @" << n.Offset;
    } else {
      ExpectNodesOnText(n.Children, text, where);
    }
  }
}

// FindOffset(GetCFI(b)) == b for every block start. Each document's runs
// are read once and given to the same conversions Book uses; one block in
// every 50 also goes through Book's own calls, which read them again.
void ExpectBlocksRoundTrip(const Book& book) {
  const Places places = book.ReadPlaces(book.Documents());
  ASSERT_FALSE(places.Blocks.empty());
  size_t block = 0;
  size_t checked = 0;
  for (const text::Document& doc : book.Documents()) {
    const std::vector<PlacedRun> runs = book.ReadRuns(doc);
    if (runs.empty()) continue;
    const int64_t end = doc.Offset + doc.Length;
    while (block < places.Blocks.size() && places.Blocks[block] < doc.Offset) ++block;
    for (; block < places.Blocks.size() && places.Blocks[block] < end; ++block) {
      const int64_t b = places.Blocks[block];
      if (b >= runs.back().End()) continue;  // an empty block after the document's last text
      const auto id = places.GetCFI(b);
      ASSERT_TRUE(id.has_value()) << b;
      ASSERT_EQ(id->PackageSteps, (std::vector<int64_t>{runs[0].Package[0], runs[0].Package[1]})) << b;
      EXPECT_EQ(Book::FindDocumentOffset(doc, runs, *id), b) << doc.Path << " " << id->String();
      if (checked++ % 50 == 0) {
        const auto own = book.GetCFI(b);
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(*own, *id);
        EXPECT_EQ(book.FindOffset(*own), b) << own->String();
      }
    }
  }
  EXPECT_GT(checked, 0u);
}

TEST(BookTest, RealEpub2) {
  const std::string bytes = testing::ReadSample("live-manual.en.epub");
  auto files = archive::Index::Create(bytes);
  ASSERT_TRUE(files.has_value());
  auto pkg = opf::Read(**files, "OEBPS/content.opf");
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ(pkg->Spine.size(), 190u);

  auto book = Open(bytes);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->Title(), "Live Systems Manual");
  ASSERT_EQ(book->Documents().size(), 47u);
  // The items between the documents named fragments of them and were
  // skipped; every document keeps its own itemref's index and step.
  EXPECT_GT(book->Documents().back().Spine, 47);
  for (const text::Document& doc : book->Documents()) {
    const opf::SpineItem& item = pkg->Spine.at(static_cast<size_t>(doc.Spine));
    EXPECT_EQ(item.Path, doc.Path);
    auto id = book->GetCFI(doc.Offset);
    if (!id || doc.Length == 0) continue;
    EXPECT_EQ(id->PackageSteps, (std::vector<int64_t>{pkg->SpineStep, item.Step})) << doc.Path;
  }
  EXPECT_GE(book->Parts().size(), 2u);
  ExpectBlocksRoundTrip(*book);
}

TEST(BookTest, RealJapaneseBookCountsUTF16) {
  auto book = Open(testing::ReadSample("live-manual.ja.epub"));
  ASSERT_TRUE(book);
  ExpectBlocksRoundTrip(*book);
  // Inside Japanese text a character is three bytes and one code unit.
  const Places places = book->ReadPlaces(book->Documents());
  size_t japanese = 0;
  for (const PlacedRun& run : places.Runs) {
    const std::string& data = run.Run.Data;
    if (run.Run.IsPre || data.size() < 9 || data.size() % 3 != 0 || !base::IsValidUTF8(data) ||
        base::RuneCount(data) * 3 != data.size()) {
      continue;
    }
    for (int64_t k = 0; k < static_cast<int64_t>(data.size()) / 3; ++k) {
      ASSERT_EQ(run.Run.GetCharOffset(run.Run.Start + 3 * k), run.Run.Base + k) << data;
    }
    if (japanese++ % 20 == 0) {
      const auto id = book->GetCFI(run.Offset + run.Run.Start + 6);
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(id->CharOffset, run.Run.Base + 2);
      EXPECT_EQ(book->FindOffset(*id), run.Offset + run.Run.Start + 6);
    }
  }
  EXPECT_GT(japanese, 10u);
}

TEST(BookTest, RealEpub3) {
  const std::string bytes = testing::ReadSample("ubuntu-packaging-guide.epub");
  auto book = Open(bytes);
  ASSERT_TRUE(book);
  size_t non_linear = 0;
  for (const text::Document& doc : book->Documents()) non_linear += doc.IsLinear ? 0 : 1;
  EXPECT_EQ(non_linear, 108u);
  EXPECT_GE(book->Parts().size(), 2u);
  for (const text::Document& doc : book->Documents()) {
    auto m = book->Markup(doc.Path);
    ASSERT_TRUE(m.has_value()) << doc.Path;
    if (m->Offset != doc.Offset) continue;  // a document the spine names twice answers its first copy
    EXPECT_EQ(JoinTexts(m->Nodes), book->Text().substr(static_cast<size_t>(doc.Offset), static_cast<size_t>(doc.Length)))
        << doc.Path;
    ExpectNodesOnText(m->Nodes, book->Text(), doc.Path);
  }
  ExpectBlocksRoundTrip(*book);
}

TEST(BookTest, SpineReading) {
  const std::string big(archive::kEntryLimit + 1, 'x');
  auto book = Open(MakeBook(Item("a") + Item("big") + Item("b"),
                            "<itemref idref='a'/><itemref idref='nothing'/><itemref idref='big'/>"
                            "<itemref idref='b' linear='no'/><itemref idref='a'/>",
                            {{"OEBPS/a.xhtml", XHTML("<h1>A</h1><p>alpha</p>")},
                             {"OEBPS/big.xhtml", big},
                             {"OEBPS/b.xhtml", XHTML("<h1>B</h1><p>beta</p>")}}));
  ASSERT_TRUE(book);
  EXPECT_EQ(book->Text(), "A\nalpha\nB\nbeta\nA\nalpha\n");
  ASSERT_EQ(book->Documents().size(), 3u);
  const std::vector<int64_t> spine = {book->Documents()[0].Spine, book->Documents()[1].Spine,
                                      book->Documents()[2].Spine};
  EXPECT_EQ(spine, (std::vector<int64_t>{0, 3, 4}));
  EXPECT_FALSE(book->Documents()[1].IsLinear);
  // Each copy keeps its own steps; the markup of the path is the first copy's.
  EXPECT_EQ(book->GetCFI(book->Documents()[2].Offset)->PackageSteps, (std::vector<int64_t>{6, 10}));
  EXPECT_EQ(book->GetCFI(book->Documents()[1].Offset)->PackageSteps, (std::vector<int64_t>{6, 8}));
  EXPECT_EQ(book->Markup("OEBPS/a.xhtml")->Offset, 0);
  // Two headings are the parts when there is no navigation.
  EXPECT_EQ(book->Parts(),
            (std::vector<text::Part>{{"A", 0, 1}, {"B", 8, 1}, {"A", 15, 1}}));
  auto missing = book->Markup("OEBPS/big.xhtml");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "epub: no such spine document: OEBPS/big.xhtml");
}

TEST(BookTest, TheBudgetLeavesOutLaterDocuments) {
  const std::string filler(800, 'x');
  const std::string book = testing::SimpleBook({"<p>one" + filler + "</p>", "<p>two" + filler + "</p>",
                                                "<p>three" + filler + "</p>", "<p>four</p>"});
  const size_t each = testing::XHTML("<p>one" + filler + "</p>").size();
  // Two documents fit; the 100 bytes left are less than either later
  // document, which are skipped.
  auto b = Book::Read(base::Context::Background(), book, {.Budget = static_cast<int64_t>(2 * each + 100)});
  ASSERT_TRUE(b.has_value());
  ASSERT_EQ((*b)->Documents().size(), 2u);
  EXPECT_EQ((*b)->Documents()[1].Spine, 1);
  EXPECT_EQ((*b)->Problems(), (std::vector<std::string>{"2 chapters, the first OEBPS/c3.xhtml, are left out: a "
                                                          "book's chapters are read up to " +
                                                          std::to_string(2 * each + 100) + " bytes in all"}));
  auto all = Book::Read(base::Context::Background(), book);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)->Documents().size(), 4u);
  EXPECT_TRUE((*all)->Problems().empty());
}

// Many large chapters: the text stops at its budget, and only the first
// chapters within the smaller budget of markup and places get them; the
// rest keep their text, and the book's problems say so.
TEST(BookTest, MarkupAndPlacesHaveABudgetOfTheirOwn) {
  const std::string filler(2000, 'x');
  std::vector<std::string> bodies;
  for (int i = 1; i <= 40; ++i) bodies.push_back("<p>c" + std::to_string(i) + " " + filler + "</p>");
  const std::string bytes = testing::SimpleBook(bodies);
  const int64_t each = static_cast<int64_t>(testing::XHTML(bodies[0]).size());  // the later ones are one byte more
  auto read = Book::Read(base::Context::Background(), bytes, {.Budget = 16 * each + 100, .TreeBudget = 4 * each + 100});
  ASSERT_TRUE(read.has_value());
  const Book& book = **read;
  ASSERT_EQ(book.Documents().size(), 16u);
  EXPECT_NE(book.Text().find("c16 x"), std::string::npos);
  EXPECT_EQ(book.Text().find("c17 x"), std::string::npos);
  EXPECT_EQ(book.Problems(),
            (std::vector<std::string>{
                "24 chapters, the first OEBPS/c17.xhtml, are left out: a book's chapters are read up to " +
                    std::to_string(16 * each + 100) + " bytes in all",
                "12 chapters, the first OEBPS/c5.xhtml, keep their text without markup or places: a book's chapters "
                "have them up to " +
                    std::to_string(4 * each + 100) + " bytes in all"}));

  const text::Document& last_placed = book.Documents()[3];
  const text::Document& first_unplaced = book.Documents()[4];
  const Places places = book.ReadPlaces(book.Documents());
  ASSERT_FALSE(places.Runs.empty());
  EXPECT_EQ(places.Unplaced, first_unplaced.Offset);
  EXPECT_LE(places.Runs.back().End(), first_unplaced.Offset);
  EXPECT_GE(places.Runs.back().End(), last_placed.Offset);
  EXPECT_TRUE(book.GetCFI(last_placed.Offset).has_value());
  EXPECT_FALSE(book.GetCFI(first_unplaced.Offset).has_value());
  EXPECT_FALSE(places.GetCFI(first_unplaced.Offset + 1).has_value());
  EXPECT_TRUE(book.ReadRuns(first_unplaced).empty());

  auto placed = book.Markup(last_placed.Path);
  ASSERT_TRUE(placed.has_value());
  EXPECT_FALSE(placed->Nodes.empty());
  auto unplaced = book.Markup(first_unplaced.Path);
  ASSERT_TRUE(unplaced.has_value());
  EXPECT_TRUE(unplaced->Nodes.empty());
  EXPECT_EQ(unplaced->Offset, first_unplaced.Offset);
}

// A chapter whose member climbs above the root, one that unpacks to 1 GiB,
// one that nests 100,000 elements deep and one whose data is damaged: the
// first names no entry, and the book's problems tell of the others.
TEST(BookTest, ProblemsTellWhatHappenedToAChapter) {
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "<div>";
  deep += "deep down";
  testing::PackageSpec spec;
  spec.Manifest = Item("a") + Item("bomb") + Item("deep") + Item("bad") +
                  "<item id='escape' href='../../outside/escape.xhtml' media-type='application/xhtml+xml'/>";
  spec.Spine = "<itemref idref='a'/><itemref idref='escape'/><itemref idref='bomb'/><itemref idref='deep'/>"
               "<itemref idref='bad'/>";
  const std::string bad = XHTML("<p>bad</p>");
  const std::string bytes = testing::WriteZip({
      {.Name = "mimetype", .Data = "application/epub+zip"},
      {.Name = "META-INF/container.xml", .Data = testing::ContainerXML("OEBPS/content.opf")},
      {.Name = "OEBPS/content.opf", .Data = testing::PackageXML(spec)},
      {.Name = "OEBPS/a.xhtml", .Data = XHTML("<p>alpha</p>"), .Deflate = true},
      {.Name = "../outside/escape.xhtml", .Data = XHTML("<p>escaped</p>")},
      {.Name = "OEBPS/bomb.xhtml", .Deflate = true, .Raw = testing::DeflateZeros(uint64_t{1} << 30),
       .DeclaredSize = uint64_t{1} << 30},
      {.Name = "OEBPS/deep.xhtml", .Data = XHTML(deep), .Deflate = true},
      {.Name = "OEBPS/bad.xhtml", .Data = bad, .CRC = testing::CRC32(bad) ^ 1},
  });
  ASSERT_LT(bytes.size(), size_t{2} << 20);
  auto book = Open(bytes);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->Text(), "alpha\ndeep down\n");
  ASSERT_EQ(book->Documents().size(), 2u);
  EXPECT_FALSE(book->ReadEntry("../outside/escape.xhtml").has_value());
  EXPECT_EQ(book->Problems(),
            (std::vector<std::string>{
                "chapter OEBPS/bomb.xhtml is larger than 16 MiB (1 GiB unpacked) and is left out",
                "chapter OEBPS/deep.xhtml nests deeper than 512 elements: its text is kept, its markup and places are "
                "not",
                "chapter OEBPS/bad.xhtml is damaged and is left out"}));
  auto markup = book->Markup("OEBPS/deep.xhtml");
  ASSERT_TRUE(markup.has_value());
  EXPECT_TRUE(markup->Nodes.empty());
  // The deep chapter has no places; the one before it has.
  EXPECT_TRUE(book->GetCFI(0).has_value());
  EXPECT_TRUE(book->ReadRuns(book->Documents()[1]).empty());
}

// A spine that names one broken chapter again and again lists a bounded
// number of problems and counts the rest.
TEST(BookTest, ProblemsOfChaptersAreListedUpToABound) {
  testing::PackageSpec spec;
  spec.Manifest = Item("bomb");
  for (size_t i = 0; i < kMostProblems + 5; ++i) spec.Spine += "<itemref idref='bomb'/>";
  const std::string bytes = testing::WriteZip({
      {.Name = "mimetype", .Data = "application/epub+zip"},
      {.Name = "META-INF/container.xml", .Data = testing::ContainerXML("OEBPS/content.opf")},
      {.Name = "OEBPS/content.opf", .Data = testing::PackageXML(spec)},
      {.Name = "OEBPS/bomb.xhtml", .Deflate = true, .Raw = testing::DeflateZeros(uint64_t{32} << 20),
       .DeclaredSize = uint64_t{32} << 20},
  });
  auto book = Open(bytes);
  ASSERT_TRUE(book);
  ASSERT_EQ(book->Problems().size(), kMostProblems + 1);
  EXPECT_EQ(book->Problems()[0], "chapter OEBPS/bomb.xhtml is larger than 16 MiB (32 MiB unpacked) and is left out");
  EXPECT_EQ(book->Problems().back(), "5 more chapters have problems of these kinds");
}

TEST(BookTest, PageBytesAndEmptyBooks) {
  auto ascii = Open(testing::SimpleBook({"<p>123456789</p>"}));  // 9 characters and a line feed
  EXPECT_EQ(ascii->PageBytes(), 1024);
  EXPECT_EQ(ascii->PageCount(), 1);
  std::string two_byte;
  for (int i = 0; i < 1499; ++i) two_byte += "\xc3\xa9";
  auto wide = Open(testing::SimpleBook({"<pre>" + two_byte + "</pre>"}));
  ASSERT_EQ(wide->Text().size(), 2999u);  // 1499 two-byte characters and a line feed
  EXPECT_EQ(wide->PageBytes(), 2999 * 1024 / 1500);
  EXPECT_EQ(wide->PageCount(), 2);
  auto empty = Open(MakeBook("", "", {}));
  EXPECT_EQ(empty->Text(), "");
  EXPECT_TRUE(empty->Documents().empty());
  EXPECT_EQ(empty->PageCount(), 1);
  EXPECT_FALSE(empty->GetCFI(0).has_value());
}

TEST(BookTest, OpenFailures) {
  auto not_zip = Book::Read(base::Context::Background(), "plain text");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(base::Is(not_zip.error(), ErrNotZip()));
  EXPECT_TRUE(not_zip.error().Message().starts_with("epub: not a zip archive: "));

  auto no_container = Book::Read(base::Context::Background(), testing::WriteEpub({{"OEBPS/content.opf", "<package/>"}}));
  ASSERT_FALSE(no_container.has_value());
  EXPECT_EQ(no_container.error(), ErrNoContainer());

  auto no_package = Book::Read(base::Context::Background(), testing::WriteEpub({{"META-INF/container.xml", testing::ContainerXML("x.opf")}}));
  ASSERT_FALSE(no_package.has_value());
  EXPECT_TRUE(base::Is(no_package.error(), ErrNoPackageDocument()));

  std::string encrypted = MakeBook(Item("a"), "<itemref idref='a'/>",
                                   {{"OEBPS/a.xhtml", XHTML("<p>a</p>")},
                                    {"META-INF/encryption.xml",
                                     "<encryption><EncryptedData><CipherData><CipherReference URI='OEBPS/a.xhtml'/>"
                                     "</CipherData></EncryptedData></encryption>"}});
  auto refused = Book::Read(base::Context::Background(), encrypted);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "epub: a spine document is encrypted: OEBPS/a.xhtml");
  EXPECT_FALSE(Archive::Open(encrypted).has_value());

  auto archive = Archive::Open(testing::SimpleBook({"<p>a</p>"}));
  ASSERT_TRUE(archive.has_value());
  EXPECT_TRUE((*archive)->ReadEntry("OEBPS//./c1.xhtml").has_value());
  auto none = (*archive)->ReadEntry("OEBPS/../nothing");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "epub: no such entry: OEBPS/../nothing");
}

TEST(BookTest, ACancelledReadStops) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto book = Book::Read(ctx, testing::SimpleBook({"<p>a</p>"}));
  ASSERT_FALSE(book.has_value());
  EXPECT_TRUE(base::Is(book.error(), base::ErrCanceled()));
}

TEST(BookTest, CFIConversions) {
  auto book = Open(MakeBook(Item("img") + Item("a") + Item("b"),
                            "<itemref idref='img'/><itemref idref='a'/><itemref idref='b'/>",
                            {{"OEBPS/img.xhtml", XHTML("<div><img src='x.png'/></div>")},
                             {"OEBPS/a.xhtml", XHTML("<div><p>Hi</p><!-- c --></div><p>one<!-- x -->two</p>")},
                             {"OEBPS/b.xhtml", XHTML("<p>last</p>")}}));
  ASSERT_TRUE(book);
  ASSERT_EQ(book->Text(), "Hi\nonetwo\nlast\n");
  struct Case {
    int64_t offset;
    std::string cfi;
  } cases[] = {
      {0, "epubcfi(/6/4!/4/2/2/1:0)"},   // the image-only document names the next text
      {4, "epubcfi(/6/4!/4/4/1:1)"},
      {6, "epubcfi(/6/4!/4/4/1:3)"},     // the second run after the comment, base 3
      {11, "epubcfi(/6/6!/4/2/1:1)"},
      {100, "epubcfi(/6/6!/4/2/1:4)"},   // past the end: the end of the last run
  };
  for (const auto& c : cases) {
    const auto id = book->GetCFI(c.offset);
    ASSERT_TRUE(id.has_value()) << c.offset;
    EXPECT_EQ(id->String(), c.cfi) << c.offset;
  }
  struct Back {
    std::string cfi;
    std::optional<int64_t> want;
  } backs[] = {
      {"epubcfi(/6/4!/4/4/1:2)", 5},    // below the second run's base: the first run
      {"epubcfi(/6/4!/4/4/1:4)", 7},    // at or past it: the second
      {"epubcfi(/6/4!/4/4)", 3},        // an element: its first text
      {"epubcfi(/6/4!/4/2)", 0},
      {"epubcfi(/6/4!/8/2/1:0)", 10},   // past every run: the document's end
      {"epubcfi(/6/4!/4/2/2/1:99)", 2}, // past the run: its end
      {"epubcfi(/6/2!/4/2/1:0)", 0},    // the image-only document: its end, which is 0
      {"epubcfi(/6/8!/4)", std::nullopt},
  };
  for (const auto& b : backs) {
    auto id = cfi::Parse(b.cfi);
    ASSERT_TRUE(id.has_value()) << b.cfi;
    EXPECT_EQ(book->FindOffset(*id), b.want) << b.cfi;
  }
  EXPECT_FALSE(book->FindOffset({{6}, {4}, 0}).has_value());
  EXPECT_FALSE(book->FindOffset({{6, 4, 2}, {4}, 0}).has_value());
}

TEST(BookTest, SVGDocumentsGetTheirPicture) {
  auto book = Open(MakeBook(
      "<item id='s' href='s.svg' media-type='image/svg+xml'/><item id='t' href='t.svg' media-type='image/svg+xml'/>",
      "<itemref idref='s'/><itemref idref='t'/>",
      {{"OEBPS/s.svg", "<svg xmlns:xlink='http://www.w3.org/1999/xlink'><image xlink:href='img/c.png'/></svg>"},
       {"OEBPS/t.svg", "<svg><image href='img/missing.png'/></svg>"},
       {"OEBPS/img/c.png", "png"}}));
  ASSERT_TRUE(book);
  auto s = book->Markup("OEBPS/s.svg");
  ASSERT_TRUE(s.has_value());
  ASSERT_FALSE(s->Nodes.empty());
  EXPECT_EQ(s->Nodes[0].Name, "img");
  EXPECT_EQ(s->Nodes[0].Attributes, (std::vector<markup::Attribute>{{"src", "OEBPS/img/c.png"}}));
  auto t = book->Markup("OEBPS/t.svg");
  ASSERT_TRUE(t.has_value());
  for (const markup::Node& n : t->Nodes) EXPECT_NE(n.Name, "img");
}

TEST(BookTest, Latin1DocumentsStillRoundTrip) {
  auto book = Open(testing::SimpleBook({"<p>caf\xe9 cr\xe8me br\xfbl\xe9" "e</p><p>na\xef" "ve</p>"}));
  ASSERT_TRUE(book);
  EXPECT_TRUE(base::IsValidUTF8(book->Text()));
  auto m = book->Markup("OEBPS/c1.xhtml");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(JoinTexts(m->Nodes), book->Text());
  for (int64_t o = 0; o < static_cast<int64_t>(book->Text().size()); ++o) {
    if ((book->Text()[o] & 0xC0) == 0x80 || book->Text()[o] == '\n' || book->Text()[o] == ' ') continue;
    auto id = book->GetCFI(o);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(book->FindOffset(*id), o) << id->String();
  }
}

TEST(BookTest, HostileBooks) {
  std::string bomb = "<?xml version='1.0'?><!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 12; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) bomb += i == 1 ? "&a;" : "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><html><body><p>&a11;</p></body></html>";
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<div>";
  deep += "deep";
  // A spine whose item is the package document itself.
  testing::PackageSpec self;
  self.Manifest = "<item id='opf' href='content.opf' media-type='application/xhtml+xml'/>" + Item("bomb") + Item("deep");
  self.Spine = "<itemref idref='opf'/><itemref idref='bomb'/><itemref idref='deep'/>";
  const std::string bytes = testing::WriteEpub({{"META-INF/container.xml", testing::ContainerXML("OEBPS/content.opf")},
                                                {"OEBPS/content.opf", testing::PackageXML(self)},
                                                {"OEBPS/bomb.xhtml", bomb},
                                                {"OEBPS/deep.xhtml", XHTML(deep)}});
  bool done = false;
  ASSERT_TRUE(base::testing::RunOnSmallStack(512 << 10, [&] {
    auto book = Open(bytes);
    ASSERT_TRUE(book);
    ASSERT_EQ(book->Documents().size(), 3u);
    EXPECT_NE(book->Text().find("&a11;"), std::string::npos);
    EXPECT_NE(book->Text().find("deep"), std::string::npos);
    auto m = book->Markup("OEBPS/deep.xhtml");
    ASSERT_TRUE(m.has_value());
    EXPECT_TRUE(m->Nodes.empty());  // refused by the parse-tree pass
    (void)book->GetCFI(static_cast<int64_t>(book->Text().size()));
    done = true;
  }));
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorl::plugins::readers_epub::backend::epub
