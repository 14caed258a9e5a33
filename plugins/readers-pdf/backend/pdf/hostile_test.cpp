// Hostile PDFs: each fails its own page with an error naming it, within the
// worker's memory and time, and the other pages still read.
#include <gtest/gtest.h>

#include <fstream>

#include "plugin/readers/testing/deflate.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

// A zlib stream of head followed by total bytes of fill.
std::string FlateBomb(std::string_view head, char fill, uint64_t total) {
  return plugin::readers::testing::DeflateBomb(head, fill, total, /*raw=*/false);
}

// The process's resident bytes (field "VmRSS") or their peak since the last
// ResetPeak ("VmHWM").
size_t Resident(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoul(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string Stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Two pages: page 1 draws what page1 says with the resources given, page 2
// shows the word "fine".
std::vector<uint8_t> TwoPages(const std::string& page1_contents, const std::string& page1_resources,
                              std::vector<std::string> extra) {
  std::string text = "BT /H 12 Tf 10 50 Td (fine) Tj ET";
  std::vector<std::string> objects = {page1_contents, Stream("", text),
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  objects.insert(objects.end(), extra.begin(), extra.end());
  auto bytes = testing::MakePDF({{100, 100}, {100, 100}}, objects);
  std::string pdf(bytes.begin(), bytes.end());
  auto patch = [&](int object, const std::string& words) {
    std::string head = std::to_string(object) + " 0 obj\n<< /Type /Page";
    auto at = pdf.find(head);
    ASSERT_NE(at, std::string::npos);
    pdf.insert(at + head.size(), words);
  };
  patch(3, " /Contents 5 0 R /Resources << " + page1_resources + " >>");
  patch(4, " /Contents 6 0 R /Resources << /Font << /H 7 0 R >> >>");
  return {pdf.begin(), pdf.end()};
}

TEST(HostileTest, AContentStreamOfFourGibibytesFailsAtTheMemoryCap) {
  auto bytes = TwoPages(Stream("/Filter /FlateDecode", FlateBomb("BT /H 12 Tf (", 'A', uint64_t{4} << 30)),
                        "/Font << /H 7 0 R >>", {});
  WorkersOptions options;
  options.Engine.MemoryCap = size_t{256} << 20;
  Workers workers(options);
  auto doc = workers.OpenBytes(bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  const size_t before = Resident("VmRSS");
  ResetPeak();
  auto first = doc->Ref().ReadChars(0);
  EXPECT_LT(Resident("VmHWM"), before + (size_t{256} << 20) + (size_t{100} << 20));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Message(),
            "pdf: page 0: it needs more than the 256 MiB a worker may hold (realloc (268435456 bytes) failed)");
  auto second = doc->Ref().ReadChars(1);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(PageText(*second), "fine\n");
  ASSERT_TRUE(doc->Close());
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

void Put16(std::string& out, int v) { out.push_back(static_cast<char>(v >> 8)); out.push_back(static_cast<char>(v)); }
void Put32(std::string& out, uint32_t v) { Put16(out, static_cast<int>(v >> 16)); Put16(out, static_cast<int>(v & 0xffff)); }

// A JPEG 2000 codestream whose header declares width x height pixels of one
// 8-bit component in a single tile; its tile holds nothing.
std::string Codestream(uint32_t width, uint32_t height) {
  std::string out;
  Put16(out, 0xFF4F);  // SOC
  Put16(out, 0xFF51);  // SIZ
  Put16(out, 41);
  Put16(out, 0);
  for (uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) Put32(out, v);
  Put16(out, 1);
  out += std::string("\x07\x01\x01", 3);
  Put16(out, 0xFF52);  // COD
  Put16(out, 12);
  out += std::string("\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 10);
  Put16(out, 0xFF5C);  // QCD
  Put16(out, 19);
  out.push_back(0x40);
  for (int i = 0; i < 16; ++i) out.push_back(0x40);
  Put16(out, 0xFF90);  // SOT
  Put16(out, 10);
  Put16(out, 0);
  Put32(out, 0);
  out.push_back(0);
  out.push_back(1);
  Put16(out, 0xFF93);  // SOD
  out += std::string(64, '\0');
  Put16(out, 0xFFD9);  // EOC
  return out;
}

TEST(HostileTest, HugeImagesAreRefusedBeforeDecoding) {
  const std::string jpx = "pdf: page 0: an image declares 100000 x 100000 pixels, more than a worker may decode";
  // The JP2 file form: signature, file type, then the header box with its image header.
  std::string jp2("\x00\x00\x00\x0CjP  \x0D\x0A\x87\x0A\x00\x00\x00\x14" "ftypjp2 \x00\x00\x00\x00jp2 ", 32);
  jp2 += std::string("\x00\x00\x00\x2Djp2h\x00\x00\x00\x16ihdr", 16);
  Put32(jp2, 100000);
  Put32(jp2, 100000);
  jp2 += std::string("\x00\x03\x07\x07\x00\x00", 6);
  jp2 += std::string("\x00\x00\x00\x0F" "colr\x01\x00\x00\x00\x00\x00\x10", 15);
  Put32(jp2, static_cast<uint32_t>(8 + Codestream(100000, 100000).size()));
  jp2 += "jp2c" + Codestream(100000, 100000);
  struct Case {
    std::string name, image;
    std::string text, drawing;  // the failures of the page's text and drawing; empty: the text reads
  } cases[] = {
      {"codestream", Stream("/Type /XObject /Subtype /Image /Width 100 /Height 100 /Filter /JPXDecode",
                            Codestream(100000, 100000)), jpx, jpx},
      {"jp2 in a form", "", jpx, jpx},
      {"jbig2", Stream("/Type /XObject /Subtype /Image /Width 100000 /Height 100000 /BitsPerComponent 1 "
                       "/ColorSpace /DeviceGray /Filter /JBIG2Decode",
                       std::string(64, '\0')),
       "", "pdf: page 0: drawing a page raised image is too wide"},
  };
  // The second case reaches its image through a form.
  cases[1].image = Stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /J 9 0 R >> >>",
                          "/J Do");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> extra = {c.image};
    if (c.name == "jp2 in a form") extra.push_back(Stream("/Type /XObject /Subtype /Image /Filter /JPXDecode", jp2));
    auto bytes = TwoPages(Stream("", "q 100 0 0 100 0 0 cm /I Do Q"), "/XObject << /I 8 0 R >>", extra);
    Workers workers(WorkersOptions{});
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    const size_t before = Resident("VmRSS");
    ResetPeak();
    auto chars = doc->Ref().ReadChars(0);
    if (c.text.empty()) {
      EXPECT_TRUE(chars) << chars.error().Message();
    } else {
      ASSERT_FALSE(chars);
      EXPECT_EQ(chars.error().Message(), c.text);
    }
    auto image = doc->Ref().Render(0, 100, 100);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().Message(), c.drawing);
    EXPECT_LT(Resident("VmHWM"), before + (size_t{100} << 20));
    auto second = doc->Ref().ReadChars(1);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_EQ(PageText(*second), "fine\n");
    EXPECT_TRUE(doc->Ref().Render(1, 100, 100));
    ASSERT_TRUE(doc->Close());
  }
}

// Forms that share one resource dictionary are looked through once; a page
// naming more objects than are looked at is refused, since one of them could
// be such an image.
TEST(HostileTest, TheLookAtImagesIsBounded) {
  auto page = [](int forms, bool own_resources = false) {
    // Object 8 is the page's resource dictionary; every form (from 9 on) uses
    // it, or each its own empty one (from 9 + forms on).
    std::string names;
    for (int i = 0; i < forms; ++i) names += "/F" + std::to_string(i) + " " + std::to_string(9 + i) + " 0 R ";
    std::vector<std::string> extra = {"<< /XObject << " + names + ">> /Font << /H 7 0 R >> >>"};
    for (int i = 0; i < forms; ++i) {
      const int resources = own_resources ? 9 + forms + i : 8;
      extra.push_back(Stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " +
                                 std::to_string(resources) + " 0 R",
                             ""));
    }
    if (own_resources) {
      for (int i = 0; i < forms; ++i) extra.push_back("<< >>");
    }
    auto bytes = TwoPages(Stream("", "BT /H 12 Tf 10 50 Td (shared) Tj ET /F0 Do"), "", extra);
    // The first page takes the shared dictionary in place of its own.
    std::string pdf(bytes.begin(), bytes.end());
    auto at = pdf.find("/Resources <<  >>");
    EXPECT_NE(at, std::string::npos);
    pdf.replace(at, 17, "/Resources 8 0 R");
    return std::vector<uint8_t>(pdf.begin(), pdf.end());
  };
  Workers workers(WorkersOptions{});
  {
    auto bytes = page(3000);
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    auto chars = doc->Ref().ReadChars(0);
    ASSERT_TRUE(chars) << chars.error().Message();
    EXPECT_EQ(PageText(*chars), "shared\n");
    ASSERT_TRUE(doc->Close());
  }
  {
    auto bytes = page(8193);
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    auto image = doc->Ref().Render(0, 10, 10);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().Message(), "pdf: page 0: the page names more than 8192 objects to draw");
    EXPECT_TRUE(doc->Ref().ReadChars(1));
    ASSERT_TRUE(doc->Close());
  }
  {
    // Every form brings a dictionary of its own to look through: the look
    // keeps one more object per form and still stops at its bound.
    auto bytes = page(8193, true);
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    auto image = doc->Ref().Render(0, 10, 10);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().Message(), "pdf: page 0: the page names more than 8192 objects to draw");
    ASSERT_TRUE(doc->Close());
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf
