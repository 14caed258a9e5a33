// Pages of Debian's live manual drawn by the reader and read through the
// whole-page layout, against the PDF's own text layer (pdftotext); also as a
// scan (pdftoppm at 300 DPI, wrapped by img2pdf). tesseract's figures, when
// it is installed, are printed beside.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/document/reader.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::document {
namespace {

namespace scan = domain::scan;
namespace settings = domain::settings;
namespace testing = engine::testing;

// Takes the whole file in binary mode; a path that can't be opened gives an empty vector here, not
// an error.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Wrong characters as a share of the wanted text: the distance from the empty string stands for
// the length of want. With 200 wanted characters and 10 edits the rate is 0.05; a long wrong
// reading can pass 1. want must not be empty, or this divides by zero, so the test skips pages
// without text first.
double ErrorRate(const std::string& got, const std::string& want) {
  return static_cast<double>(testing::CharDistance(got, want)) / static_cast<double>(testing::CharDistance("", want));
}

// Holds a real recogniser set up from local model files, together with the reader under test. The
// models are linked under fixed names into one temporary folder, which the configuration then
// names as its Dir; work takes the scans made during the test.
class ManualTest : public ::testing::Test {
 protected:
  ManualTest()
      : models({base::testing::Symlink("pp-doclayout.onnx", testing::LayoutModel("whole-page").string()),
                base::testing::Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                base::testing::Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string())}),
        work({base::testing::File("keep", "")}) {}

  void SetUp() override {
    manual = testing::SamplesDir() / "live-manual-pdf/usr/share/doc/live-manual/pdf/live-manual.portrait.en.a4.pdf";
    ASSERT_TRUE(std::filesystem::exists(manual)) << "scripts/setup fetches Debian's live manual";
    settings::Config cfg = settings::DefaultConfig();
    cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
    cfg.Dir = models.Path("").string();
    // With downloading off, the run rests on the models linked above.
    cfg.ShouldDownload = false;
    cfg.Recognize.Dict = testing::Keys().string();
    auto opened = engine::Open(base::Context::Background(), library, nullptr, cfg);
    ASSERT_TRUE(opened) << opened.error().Message();
    recognizer = std::move(*opened);
  }

  // The page's text as recognised from the PDF's own drawing at the recogniser's DPI.
  std::string Recognise(const std::filesystem::path& pdf, int index) {
    // The bytes may go when this function returns: the reader keeps its own copy of a PDF.
    auto bytes = ReadBytes(pdf);
    auto doc = reader.Open(pdf.string(), bytes);
    // EXPECT with a plain return, since gtest's ASSERT macros need a function returning void.
    EXPECT_TRUE(doc) << doc.error().Message();
    if (!doc) return {};
    auto page = (*doc)->RenderPage(base::Context::Background(), index, recognizer->GetRecognitionModel().DPI);
    EXPECT_TRUE(page) << page.error().Message();
    // Closed before the page is looked at, so the one PDF engine goes back even when drawing
    // failed. The drawn image owns its pixels and outlives the document.
    EXPECT_TRUE((*doc)->Close());
    if (!page) return {};
    auto blocks = recognizer->Recognize(base::Context::Background(), *page);
    EXPECT_TRUE(blocks) << blocks.error().Message();
    std::string text;
    if (blocks) {
      for (const auto& b : *blocks) text += " " + b.Text;
    }
    // The wanted text passes through Collapse too, so both sides are compared in the same form.
    return testing::Collapse(text);
  }

  // For comparison only: a missing or failing tesseract prints nothing and fails no test.
  void PrintTesseract(const std::filesystem::path& png, const std::string& want, int n) {
    auto tess = testing::RunTool("tesseract " + testing::Quote(png.string()) + " - 2>/dev/null");
    if (tess.Status == 0) {
      std::printf("page %d: tesseract character error rate %.4f\n", n, ErrorRate(testing::Collapse(tess.Output), want));
    }
  }

  // Static, so that one runtime library serves the whole suite and outlives each fixture's
  // recogniser.
  static shared::onnx::Library library;
  base::testing::TempTree models;
  base::testing::TempTree work;
  std::filesystem::path manual;
  Reader reader;
  std::unique_ptr<engine::Recognizer> recognizer;
};

shared::onnx::Library ManualTest::library({engine::BindRuntime});

TEST_F(ManualTest, PagesDrawnAndScannedReadWithinTenPercent) {
  for (int n : {3, 10, 20}) {
    SCOPED_TRACE(n);
    auto layer = testing::RunTool("pdftotext -f " + std::to_string(n) + " -l " + std::to_string(n) + " " +
                                  testing::Quote(manual.string()) + " - 2>/dev/null");
    ASSERT_EQ(layer.Status, 0);
    std::string want = testing::Collapse(layer.Output);
    // pdftotext counts pages from 1 and the reader from 0, so page 10 is index 9.
    std::string drawn = Recognise(manual, n - 1);
    if (want.empty()) {
      // A page without text (page 20 is one): nothing is to be found on it.
      EXPECT_EQ(drawn, "");
      continue;
    }
    double drawn_rate = ErrorRate(drawn, want);
    std::printf("page %d: drawn, character error rate %.4f\n", n, drawn_rate);
    EXPECT_LE(drawn_rate, 0.10) << "got:  " << drawn << "\nwant: " << want;

    // The same page as a scan: a picture of it in a PDF without text.
    const auto stem = work.Path("page" + std::to_string(n));
    // With -singlefile pdftoppm adds no page number to the name, so the picture is exactly the
    // stem plus ".png".
    auto ppm = testing::RunTool("pdftoppm -r 300 -png -singlefile -f " + std::to_string(n) + " -l " +
                                std::to_string(n) + " " + testing::Quote(manual.string()) + " " +
                                testing::Quote(stem.string()) + " 2>&1");
    ASSERT_EQ(ppm.Status, 0) << ppm.Output;
    const auto png = stem.string() + ".png";
    const auto scan_pdf = stem.string() + ".pdf";
    auto wrap = testing::RunTool("img2pdf " + testing::Quote(png) + " -o " + testing::Quote(scan_pdf) + " 2>&1");
    ASSERT_EQ(wrap.Status, 0) << wrap.Output;
    // The wrapped PDF has one page, hence index 0 whatever n is. Its text is measured against the
    // original's layer, as the scan has none.
    std::string scanned = Recognise(scan_pdf, 0);
    double scanned_rate = ErrorRate(scanned, want);
    std::printf("page %d: scanned, character error rate %.4f\n", n, scanned_rate);
    EXPECT_LE(scanned_rate, 0.10) << "got:  " << scanned << "\nwant: " << want;
    PrintTesseract(png, want, n);
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::document
