/*
 * Runs the reader against real files: pictures made by ImageMagick, PDFs made by img2pdf and qpdf,
 * and Debian's live manual. Most tests write a file into a temporary folder, read it back, open it
 * through the reader and check the pages or the exact error. The later tests cover what PDFs add:
 * the single engine and its return, the pixel bound with its report, and a drawing stopped from
 * another thread. The outside tools and the manual must be installed, or the tests that use them
 * fail.
 */
#include "engines-ocr/backend/internal/adapter/document/reader.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"

#include "base/testing/temp_tree.h"
#include "base/testing/thread_cpu.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {
namespace {

namespace scan = domain::scan;
namespace testing = engine::testing;
using base::testing::TempTree;

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path ManualPdf() {
  return testing::SamplesDir() / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
}

// Gives each test its own folder and its own reader, with that reader's reports gathered in a
// list.
class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() : dir({base::testing::File("keep", "")}) {}

  // Files made by ImageMagick (and qpdf) in the test's folder.
  std::vector<uint8_t> Make(const std::string& name, const std::string& convert_args) {
    auto out = dir.Path(name);
    // convert chooses the format from the extension of the output name, so the name alone decides
    // what is made.
    auto run = testing::RunTool("convert " + convert_args + " " + testing::Quote(out.string()) + " 2>&1");
    EXPECT_EQ(run.Status, 0) << run.Output;
    return ReadAll(out);
  }

  // A PDF of one page a picture (ImageMagick may not write PDFs; img2pdf does).
  std::vector<uint8_t> MakePdf(const std::string& name, const std::vector<std::string>& pictures) {
    std::string files;
    for (size_t i = 0; i < pictures.size(); ++i) {
      // Pictures are numbered after the PDF: "three.pdf" gets "three.pdf.0.png", "three.pdf.1.png"
      // and so on, and img2pdf lays them out in that order.
      std::string png = name + "." + std::to_string(i) + ".png";
      Make(png, pictures[i]);
      files += " " + testing::Quote(dir.Path(png).string());
    }
    auto run = testing::RunTool("img2pdf" + files + " -o " + testing::Quote(dir.Path(name).string()) + " 2>&1");
    EXPECT_EQ(run.Status, 0) << run.Output;
    return ReadAll(dir.Path(name));
  }

  TempTree dir;
  // Declared before the reader that writes to it, so it is destroyed after it. It has no lock: a
  // test that draws on another thread must not touch it until that thread is done.
  std::vector<std::string> reports;
  // Only Report is set; the borrow timeout and pixel bound keep their defaults of 120 seconds and
  // 50 million.
  Reader reader{ReaderOptions{.Report = [this](std::string_view what, const base::Error& err) {
    reports.push_back(std::string(what) + ": " + err.Message());
  }}};
};

TEST_F(ReaderTest, PicturesOfEachFormatAreReturnedAtTheirOwnSize) {
  // Red on the left half, blue on the right, 120 x 80.
  const std::string art = "-size 60x80 xc:red -size 60x80 xc:blue +append";
  // The last name has ".pdf" inside it, but its final extension is ".png", so it must reach the
  // picture decoders.
  for (const char* name : {"scan.png", "scan.jpg", "scan.gif", "scan.webp", "scan.pdf.png"}) {
    SCOPED_TRACE(name);
    auto bytes = Make(name, art);
    auto doc = reader.Open(name, bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ((*doc)->GetPageCount(), 1);
    // Two resolutions with the same expected size show that dpi has no effect on a picture.
    for (int dpi : {72, 300}) {
      auto page = (*doc)->RenderPage(base::Context::Background(), 0, dpi);
      ASSERT_TRUE(page) << page.error().Message();
      ASSERT_EQ(page->Width, 120);
      ASSERT_EQ(page->Height, 80);
      // Both points lie 50 pixels from the colour edge at x = 60, away from any blending there.
      // The bounds are loose because JPEG doesn't keep colours exactly.
      const uint8_t* left = page->At(10, 40);
      const uint8_t* right = page->At(110, 40);
      EXPECT_GT(left[0], 200);
      EXPECT_LT(left[2], 60);
      EXPECT_GT(right[2], 200);
      EXPECT_LT(right[0], 60);
    }
    // The only valid index is 0, so 1 is already past the end.
    auto second = (*doc)->RenderPage(base::Context::Background(), 1, 300);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), "page 1 of an image of one page");
    EXPECT_TRUE((*doc)->Close());
  }
}

TEST_F(ReaderTest, TransparencyReadsAsWhite) {
  // JPEG is left out, as it has no transparency.
  for (const char* name : {"clear.png", "clear.webp", "clear.gif"}) {
    SCOPED_TRACE(name);
    auto bytes = Make(name, "-size 20x10 xc:none");
    auto doc = reader.Open(name, bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    auto page = (*doc)->RenderPage(base::Context::Background(), 0, 300);
    ASSERT_TRUE(page);
    const uint8_t* p = page->At(5, 5);
    // The bytes become ints so that a failure prints numbers and not characters. The fourth one
    // checks that the result is opaque.
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{255, 255, 255, 255}));
  }
}

TEST_F(ReaderTest, PicturesAreRefusedByTheirHeadersOverTheLimit) {
  // PNG stores its sizes with the high byte first: 10000 is 0x2710, written 00 00 27 10.
  auto big32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // Only the headers: nothing past them is read.
  std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + big32(10000) + big32(6000) + "\x08\x06";
  // GIF stores the low byte first, so 0x2710 is written 10 27, the reverse of the PNG order.
  std::string gif = std::string("GIF89a") + "\x10\x27" + "\x70\x17";  // 10000 x 6000
  // The length is given because the literal holds a zero byte, which would otherwise end the
  // string early. JPEG puts the height before the width.
  std::string jpeg = std::string("\xff\xd8\xff\xc0\x00\x11\x08\x17\x70\x27\x10\x03", 12);
  // 10000 x 6000 is 60 million pixels, over the default bound of 50 million. As no picture data
  // follows, the size message can come only from the headers.
  for (const auto& [name, bytes] : {std::pair{"big.png", png}, std::pair{"big.gif", gif}, std::pair{"big.jpg", jpeg}}) {
    SCOPED_TRACE(name);
    auto doc = reader.Open(name, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().Message(),
              std::string("the file opens as no document: ") + name + ": image is 10000x6000 pixels, over the limit");
    EXPECT_TRUE(base::Is(doc.error(), ErrNoDocument()));
  }
}

TEST_F(ReaderTest, DamagedPicturesFailWithTheDecodersText) {
  const std::string art = "-size 64x48 plasma:fractal";
  for (const char* name : {"cut.png", "cut.jpg", "cut.gif", "cut.webp"}) {
    SCOPED_TRACE(name);
    auto whole = Make(name, art);
    // Makes sure that keeping 40 bytes really cuts something off.
    ASSERT_GT(whole.size(), 40U);
    // Cut at several places, down to the bare header: an error or a picture, never a crash.
    for (size_t keep : {whole.size() / 2, size_t{40}, size_t{12}}) {
      std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
      auto doc = reader.Open(name, cut);
      // Some decoders may still give a picture from half a file, so success is accepted. When
      // there is an error, it must carry the common sentinel and name the file.
      if (!doc) {
        EXPECT_TRUE(base::Is(doc.error(), ErrNoDocument()));
        EXPECT_TRUE(doc.error().Message().starts_with(std::string("the file opens as no document: ") + name + ": "))
            << doc.error().Message();
      }
    }
  }
}

TEST_F(ReaderTest, FilesThatOpenAsNoDocument) {
  std::string text = "just some notes\n";
  auto notes = reader.Open("notes.png", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_FALSE(notes);
  EXPECT_EQ(notes.error().Message(), "the file opens as no document: notes.png: not a PNG, JPEG, GIF or WebP picture");
  // The upper-case extension still counts as PDF. Empty input is refused before the engine is
  // asked for, and this message carries no file name.
  auto empty = reader.Open("scan.PDF", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "the file opens as no document: the file is empty");
  EXPECT_TRUE(base::Is(empty.error(), ErrNoDocument()));
  // Named a PDF, the bytes go to the PDF engine, not the picture decoders.
  auto png = Make("p.png", "-size 4x4 xc:white");
  auto as_pdf = reader.Open("scan.PDF", png);
  ASSERT_FALSE(as_pdf);
  // The reader wraps both its own error and the engine's, so base::Is finds either one in the same
  // failure.
  EXPECT_TRUE(base::Is(as_pdf.error(), shared::pdf::ErrNotPDF())) << as_pdf.error().Message();
  EXPECT_TRUE(base::Is(as_pdf.error(), ErrNoDocument()));
}

TEST_F(ReaderTest, PdfPagesByIndexAndOneDocumentAtATime) {
  auto bytes = MakePdf("three.pdf", {"-size 100x50 xc:white", "-size 100x50 xc:gray", "-size 100x50 xc:black"});
  // With no time to wait, the second Open below fails quickly instead of blocking for the default
  // two minutes.
  Reader quick(ReaderOptions{.BorrowTimeout = std::chrono::nanoseconds(0)});
  auto doc = quick.Open("three.pdf", bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ((*doc)->GetPageCount(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE((*doc)->RenderPage(base::Context::Background(), i, 72)) << i;
  // One past the end and one below zero, the two edges of the index check.
  for (int bad : {3, -1}) {
    auto page = (*doc)->RenderPage(base::Context::Background(), bad, 72);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().Message(), "pdf: page " + std::to_string(bad) + " of 3");
  }
  // The one engine is taken while the first is open.
  auto second = quick.Open("again.pdf", bytes);
  ASSERT_FALSE(second);
  // A busy engine says nothing about the file, so the message begins with "pdf: " and not with the
  // no-document text.
  EXPECT_TRUE(second.error().Message().starts_with("pdf: ")) << second.error().Message();
  // Closing gives the worker back, which is what lets the third Open succeed.
  EXPECT_TRUE((*doc)->Close());
  auto third = quick.Open("again.pdf", bytes);
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_TRUE((*third)->Close());
}

TEST_F(ReaderTest, AnEncryptedPdfFailsAsEncrypted) {
  // The returned bytes aren't needed; qpdf reads the file that this leaves in the folder.
  MakePdf("plain.pdf", {"-size 100x50 xc:white"});
  // A user password is set, so the file can't be opened without one.
  auto run = testing::RunTool("qpdf --encrypt secret owner 256 -- " + testing::Quote(dir.Path("plain.pdf").string()) +
                              " " + testing::Quote(dir.Path("locked.pdf").string()) + " 2>&1");
  ASSERT_EQ(run.Status, 0) << run.Output;
  auto doc = reader.Open("locked.pdf", ReadAll(dir.Path("locked.pdf")));
  ASSERT_FALSE(doc);
  EXPECT_TRUE(base::Is(doc.error(), shared::pdf::ErrEncrypted())) << doc.error().Message();
  EXPECT_TRUE(base::Is(doc.error(), ErrNoDocument()));
  EXPECT_TRUE(doc.error().Message().starts_with("the file opens as no document: pdf: the file is encrypted"))
      << doc.error().Message();
  // The engine went back: the next PDF opens.
  auto next = reader.Open("plain.pdf", ReadAll(dir.Path("plain.pdf")));
  EXPECT_TRUE(next) << next.error().Message();
}

TEST_F(ReaderTest, A4At300DpiAndThePixelBound) {
  ASSERT_TRUE(std::filesystem::exists(ManualPdf())) << "scripts/setup fetches Debian's live manual";
  auto bytes = ReadAll(ManualPdf());
  auto doc = reader.Open("manual.pdf", bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  auto page = (*doc)->RenderPage(base::Context::Background(), 0, 300);
  ASSERT_TRUE(page) << page.error().Message();
  // A4 is 210 x 297 mm: 210 / 25.4 * 300 is about 2480 and 297 / 25.4 * 300 about 3508. Two pixels
  // are left for rounding.
  EXPECT_NEAR(page->Width, 2480, 2);
  EXPECT_NEAR(page->Height, 3508, 2);
  EXPECT_TRUE(reports.empty());
  // At 1200 DPI A4 is some 139 megapixels: drawn lower, and the page named.
  auto huge = (*doc)->RenderPage(base::Context::Background(), 2, 1200);
  ASSERT_TRUE(huge) << huge.error().Message();
  EXPECT_LE(static_cast<int64_t>(huge->Width) * huge->Height, kMaxPixels);
  // The lower bound, 45 million, shows that the page is shrunk no more than needed: rounding down
  // to a whole dpi costs little.
  EXPECT_GT(static_cast<int64_t>(huge->Width) * huge->Height, kMaxPixels * 9 / 10);
  ASSERT_EQ(reports.size(), 1U);
  // Index 2 is reported as page 3, since reports count pages from 1 while RenderPage counts from
  // 0.
  EXPECT_TRUE(reports[0].starts_with("page 3: drawn at ")) << reports[0];
  EXPECT_TRUE((*doc)->Close());
}

using base::testing::ThreadCpu;

// Other work comes to wait while a page is drawn for recognition: the
// drawing is given up part-way with the context's error, and the page is
// drawn whole the next time.
TEST_F(ReaderTest, ADrawingStoppedPartWayGivesTheContextsError) {
  ASSERT_TRUE(std::filesystem::exists(ManualPdf())) << "scripts/setup fetches Debian's live manual";
  auto bytes = ReadAll(ManualPdf());
  auto doc = reader.Open("manual.pdf", bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  auto [ctx, others_wait] = base::WithCancel(base::Context::Background());
  // A context ended beforehand covers the simple case: the drawing fails with that context's own
  // error, with nothing wrapped round it.
  auto [ended, end] = base::WithCancel(base::Context::Background());
  end();
  auto none = (*doc)->RenderPage(ended, 2, 300);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), ended.Err());

  // At the pixel bound a page takes a good part of a second to draw.
  std::atomic<bool> began = false;
  std::promise<base::Result<scan::Image>> drawn;
  auto result = drawn.get_future();
  // The thread uses doc and drawn by reference, so it must be joined before they go. The asked
  // 1200 dpi is above the pixel bound, so the report callback runs on this thread as well.
  std::thread worker([&, ctx = ctx] {
    began = true;
    drawn.set_value((*doc)->RenderPage(ctx, 2, 1200));
  });
  // Taken before the join, after which the handle may no longer be used.
  const pthread_t handle = worker.native_handle();
  // The flag alone would only show that the thread started. Waiting until it has used more than 10
  // ms of processor time makes it likely that the cancel lands inside the drawing, not before it.
  EXPECT_TRUE(base::testing::Eventually([&] { return began && ThreadCpu(handle) > std::chrono::milliseconds(10); }));
  others_wait();
  // Blocks until RenderPage returns, whether it was stopped or ran to its end.
  auto stopped = result.get();
  worker.join();
  // A page that came out whole means the cancel was ignored or came too late.
  ASSERT_FALSE(stopped) << "drawn to its end";
  EXPECT_EQ(stopped.error(), ctx.Err()) << stopped.error().Message();

  // The same document, not opened again, must still draw the page in full after an abandoned
  // attempt.
  auto whole = (*doc)->RenderPage(base::Context::Background(), 2, 300);
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_NEAR(whole->Width, 2480, 2);
  EXPECT_TRUE((*doc)->Close());
}

TEST(PdfPath, ByTheLastExtension) {
  EXPECT_TRUE(IsPdfPath("scan.PDF"));
  EXPECT_TRUE(IsPdfPath("a/b.pdf"));
  EXPECT_FALSE(IsPdfPath("scan.pdf.png"));
  // The only dot is in the folder's name, before the last slash, so the file has no extension.
  EXPECT_FALSE(IsPdfPath("dir.pdf/scan"));
  // Without a dot the name is not an extension, even when it spells one.
  EXPECT_FALSE(IsPdfPath("pdf"));
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
