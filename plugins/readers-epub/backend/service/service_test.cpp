/*
 * Checks three conversions at the service's edge: a read book into the API's book response, a
 * request's size and time texts into a baseline, and an entry's name and declared type into the
 * content type it is served under. The book tests build an EPUB in memory with the zip helpers,
 * read it through epub::Book and convert the result. The baseline and content type tests are
 * tables of inputs and expected results, with no book behind them.
 */
#include "readers-epub/backend/service/service.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "readers-epub/backend/epub/testing/zip_writer.h"

namespace {

namespace service = quorl::plugins::readers_epub::backend::service;
namespace api = quorl::plugins::readers_epub::backend::api;
namespace epub = quorl::plugins::readers_epub::backend::epub;
namespace epubtesting = quorl::plugins::readers_epub::backend::epub::testing;
using quorl::base::Context;

TEST(BookResponse, ListsAtMostAThousandOfEachWhileTheTextCountsWhole) {
  std::vector<std::string> bodies;
  // Every body has its own heading, so the parts as well as the documents have material to pass
  // the limit of 1000.
  for (int i = 0; i < 1200; ++i) bodies.push_back("<h1>Part " + std::to_string(i) + "</h1><p>words</p>");
  auto book = epub::Book::Read(Context::Background(), epubtesting::SimpleBook(bodies));
  ASSERT_TRUE(book) << book.error().Message();
  // The book itself keeps all 1200 documents; only the response is cut.
  ASSERT_EQ((*book)->Documents().size(), 1200u);
  const api::GetBookResponse r = service::ToGetBookResponse(**book);
  EXPECT_EQ(r.Documents.size(), 1000u);
  EXPECT_LE(r.Parts.size(), 1000u);
  EXPECT_EQ(r.TextBytes, static_cast<int64_t>((*book)->Text().size()));
  // Index 999 is the thousandth document, so the list must hold the first thousand in book order,
  // not the tail or a selection.
  EXPECT_EQ(r.Documents.back().Path, (*book)->Documents()[999].Path);
}

TEST(BookResponse, ABookWithoutTextHasOnePageAndEmptyLists) {
  auto book = epub::Book::Read(Context::Background(), epubtesting::SimpleBook({"<p> </p>"}));
  ASSERT_TRUE(book) << book.error().Message();
  // Going on to JSON checks the names and shapes a client sees: an empty list must be [] rather
  // than null, and an unset stat must be left out altogether.
  const nlohmann::json j = service::ToGetBookResponse(**book);
  EXPECT_EQ(j["pageCount"], 1);
  EXPECT_EQ(j["pageBytes"], 1024);
  EXPECT_EQ(j["parts"], nlohmann::json::array());
  EXPECT_EQ(j["printedPages"], nlohmann::json::array());
  EXPECT_EQ(j["problems"], nlohmann::json::array());
  EXPECT_FALSE(j.contains("stat"));
}

TEST(BookResponse, TellsTheBooksProblems) {
  // The chapter unpacks to 17 << 20 = 17825792 bytes, above the 16 MiB (16777216 bytes) named in
  // the expected message. Its data is handed over already deflated, with the unpacked size
  // declared beside it. The book must still open, with the chapter reported as a problem instead
  // of failing the read.
  const std::string bytes = epubtesting::WriteZip({
      {.Name = "mimetype", .Data = "application/epub+zip"},
      {.Name = "META-INF/container.xml", .Data = epubtesting::ContainerXML("content.opf")},
      {.Name = "content.opf",
       .Data = epubtesting::PackageXML({.Manifest = "<item id='big' href='big.xhtml' media-type='application/xhtml+xml'/>",
                                        .Spine = "<itemref idref='big'/>"})},
      {.Name = "big.xhtml", .Deflate = true, .Raw = epubtesting::DeflateZeros(uint64_t{17} << 20),
       .DeclaredSize = uint64_t{17} << 20},
  });
  auto book = epub::Book::Read(Context::Background(), bytes);
  ASSERT_TRUE(book) << book.error().Message();
  const nlohmann::json j = service::ToGetBookResponse(**book);
  EXPECT_EQ(j["problems"], nlohmann::json::array({"chapter big.xhtml is larger than 16 MiB (17 MiB unpacked) and is "
                                                  "left out"}));
}

TEST(Baseline, ReadsTheRouteAndTheBodyAsThePartsSay) {
  struct Case {
    std::string size, mtime;
    bool present;
    int64_t wantSize, wantTime;
  };
  // The size decides whether there is a baseline at all: "x", "" and "12a" give none, whatever the
  // time says. A time that is empty or unreadable only falls back to 0, so "12" with "x" still
  // yields size 12.
  const Case cases[] = {
      {"12", "34", true, 12, 34}, {"12", "", true, 12, 0}, {"12", "x", true, 12, 0},
      {"x", "34", false, 0, 0},   {"", "", false, 0, 0},   {"12a", "1", false, 0, 0},
  };
  for (const Case& c : cases) {
    const auto b = service::ParseBaseline(c.size, c.mtime);
    ASSERT_EQ(b.has_value(), c.present) << c.size << " " << c.mtime;
    if (b) {
      EXPECT_EQ(b->Size, c.wantSize);
      EXPECT_EQ(b->ModTime, c.wantTime);
    }
  }
  // In a body the time is a string holding the number, and only that.
  const auto stat = nlohmann::json::parse(R"({"PATH":"a","size":3,"mtime":"17"})").get<api::FileStat>();
  EXPECT_EQ(stat.Path, "a");
  EXPECT_EQ(stat.ModTime, 17);
  // The time is refused both as a JSON number and as a string with trailing characters, by an
  // exception rather than a silent 0.
  EXPECT_THROW((void)nlohmann::json::parse(R"({"size":3,"mtime":17})").get<api::FileStat>(), nlohmann::json::exception);
  EXPECT_THROW((void)nlohmann::json::parse(R"({"size":3,"mtime":"1x"})").get<api::FileStat>(),
               nlohmann::json::exception);
  EXPECT_EQ(nlohmann::json(stat)["mtime"], "17");
}

TEST(EntryType, ServesOnlyPassiveTypesByName) {
  struct Case {
    std::string entry, want;
  };
  // "a.PNG" shows that the extension is matched without regard to case, and "dir.png/x" that only
  // the last path segment counts. Markup, SVG and scripts get the empty type, as does a name
  // without an extension.
  const Case cases[] = {
      {"OEBPS/images/a.PNG", "image/png"}, {"img/b.jpeg", "image/jpeg"}, {"style.css", "text/css; charset=utf-8"},
      {"fonts/f.woff2", "font/woff2"},     {"a/b.mp3", "audio/mpeg"},    {"v.webm", "video/webm"},
      {"c1.xhtml", ""},                    {"pic.svg", ""},              {"s.js", ""},
      {"noext", ""},                       {"dir.png/x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(service::EntryContentType(c.entry), c.want) << c.entry;
}

TEST(EntryType, TheManifestsPassiveTypeComesFirst) {
  struct Case {
    std::string entry, declared, want;
  };
  // The declared type is compared after trimming, lowercasing and dropping its parameters: "
  // Text/CSS ; charset=utf-8" is taken as text/css and answered in the list's own spelling.
  const Case cases[] = {
      // The manifest names what a file without a telling name is.
      {"images/cover", "image/jpeg", "image/jpeg"},
      {"f/font.bin", "application/vnd.ms-opentype", "font/otf"},
      {"s/main", " Text/CSS ; charset=utf-8", "text/css; charset=utf-8"},
      // A type off the list never makes a page or script run; the name's
      // passive type still serves a picture the manifest calls markup.
      {"pic.svg", "image/svg+xml", ""},
      {"c1", "application/xhtml+xml", ""},
      {"x.png", "application/xhtml+xml", "image/png"},
      {"s.js", "text/javascript", ""},
      {"a.png", "", "image/png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(service::EntryContentType(c.entry, c.declared), c.want) << c.entry << " " << c.declared;
  }
}

}  // namespace
