// Recognition against known text: sentences rendered in DejaVu Sans, and a
// page laid out by the fixed-rows model, over the real PP-OCRv4 models.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-ocr/backend/internal/adapter/engine/recognizer.h"
#include "engines-ocr/backend/internal/adapter/engine/testing/fixtures.h"
#include "shared/onnx/testing/fixtures.h"

namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine {
namespace {

namespace scan = domain::scan;
namespace settings = domain::settings;

// Built on the first call and shared by reference afterwards. The picture and the expected text
// both come from this list, so the two keep the same order when a sentence is added or moved.
const std::vector<std::string>& Sentences() {
  static const std::vector<std::string> s = {
      "The quick brown fox jumps over the lazy dog near the river bank.",
      "A gentle breeze carried the scent of pine across the quiet valley.",
      "Seven musicians rehearsed their parts before the evening concert.",
      "Fresh bread was cooling on the window sill of the small bakery.",
      "The library closes early on Sundays, so plan your visit carefully.",
      "Old maps often show coastlines that no longer look the same today.",
      "She wrote the report in three hours and sent it before lunch.",
      "Heavy rain flooded the narrow streets of the harbour town overnight.",
      "Every morning the baker lights the oven long before sunrise.",
      "Careful measurements revealed a small error in the original design.",
      "The committee approved the budget after a long and tiring debate.",
      "Bright lanterns lined the path that led down to the wooden pier.",
      "Students gathered in the hall to hear the visiting professor speak.",
      "A thin layer of frost covered the fields on the first cold morning.",
      "The museum displays tools that farmers used two centuries ago.",
      "He repaired the bicycle chain with a borrowed set of small pliers.",
      "Migrating birds rest on the lake for a few days every autumn.",
      "The recipe calls for two eggs, a cup of flour and some butter.",
      "Engineers tested the bridge with heavy trucks before it opened.",
      "Quiet evenings by the fire are the best part of the winter season.",
  };
  return s;
}

// GoogleTest makes a new fixture object for every test, so each test gets its own tree of model
// links, while the static library below is shared by them.
class AccuracyTest : public ::testing::Test {
 protected:
  // The links carry the file names the recognizer looks for in cfg.Dir, whatever the fixture files
  // themselves are called.
  AccuracyTest()
      : models({base::testing::Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                base::testing::Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string())}) {}

  // Starts from the default settings and points each path at a fixture, with downloading off so
  // that nothing is fetched. The jobs count is passed on unchanged.
  base::Result<std::unique_ptr<Recognizer>> OpenLayout(std::string_view layout, int jobs = 0) {
    settings::Config cfg = settings::DefaultConfig();
    cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
    cfg.Dir = models.Path("").string();
    cfg.ShouldDownload = false;
    cfg.Layout.Path = testing::LayoutModel(layout).string();
    // The model tree holds the two networks and no alphabet, so the alphabet is named by its own
    // path here.
    cfg.Recognize.Dict = testing::Keys().string();
    cfg.Recognize.Jobs = jobs;
    return Open(base::Context::Background(), library, nullptr, cfg);
  }

  // Static, so that it outlives the single tests and the recognizers opened from it, each of which
  // is gone when its test ends.
  static shared::onnx::Library library;
  base::testing::TempTree models;
};

shared::onnx::Library AccuracyTest::library({BindRuntime});

// Puts one blank between blocks and none in front. An empty block after the first text still adds
// its blank: "a", "", "b" gives "a  b" with two, which a caller has to collapse before comparing
// words.
std::string JoinBlocks(const std::vector<scan::Block>& blocks) {
  std::string out;
  for (const auto& b : blocks) out += (out.empty() ? "" : " ") + b.Text;
  return out;
}

// Writes the picture as a binary PPM, which tesseract reads.
void WritePPM(const scan::Image& img, const std::filesystem::path& path) {
  // Binary mode, since what follows the header is raw bytes and not text.
  FILE* f = std::fopen(path.c_str(), "wb");
  // A fatal assertion returns from the function it stands in, which must therefore return void.
  // The calling test goes on after it.
  ASSERT_NE(f, nullptr);
  // The header of a binary PPM: the type, the width and height, the largest sample value, then a
  // single newline before the pixels.
  std::fprintf(f, "P6\n%d %d\n255\n", img.Width, img.Height);
  // Pixels holds four bytes for each pixel and PPM takes three, so the fourth is stepped over: two
  // pixels are 8 bytes in memory and 6 in the file.
  for (size_t i = 0; i < img.Pixels.size(); i += 4) std::fwrite(img.Pixels.data() + i, 1, 3, f);
  std::fclose(f);
}

TEST_F(AccuracyTest, TwentySentencesAt32Pixels) {
  scan::Image page = testing::RenderLines(Sentences(), 32, 1400);
  // A picture without width means the rendering failed, so the test stops here with the tool named
  // instead of reporting a poor score.
  ASSERT_GT(page.Width, 0) << "ImageMagick's convert renders the text";
  // This layout model answers with one text region as large as the page, so the order of the
  // sentences rests on the row assembly alone.
  auto recognizer = OpenLayout("whole-page");
  ASSERT_TRUE(recognizer) << recognizer.error().Message();
  auto blocks = (*recognizer)->Recognize(base::Context::Background(), page);
  ASSERT_TRUE(blocks) << blocks.error().Message();

  std::string want;
  // Joined in the same way as JoinBlocks joins the recognised blocks, so that both sides differ
  // only in what was read.
  for (const auto& s : Sentences()) want += (want.empty() ? "" : " ") + s;
  std::string got = testing::Collapse(JoinBlocks(*blocks));
  // The distance from an empty text counts every expected word once, which makes it the divisor
  // for the word accuracy.
  size_t words = testing::WordDistance("", want);
  // With 200 expected words and a distance of 10 this gives 1 - 10/200 = 0.95, the lowest value
  // accepted below. The character rate is the plain quotient, so there a smaller number is better.
  double word_accuracy = 1.0 - static_cast<double>(testing::WordDistance(got, want)) / static_cast<double>(words);
  double cer = static_cast<double>(testing::CharDistance(got, want)) / static_cast<double>(testing::CharDistance("", want));
  std::printf("ours: word accuracy %.4f, character error rate %.4f\n", word_accuracy, cer);
  EXPECT_GE(word_accuracy, 0.95) << got;
  EXPECT_LE(cer, 0.03) << got;

  // tesseract, when installed, read the same picture; printed beside, never a gate.
  base::testing::TempTree out({base::testing::File("keep", "")});
  WritePPM(page, out.Path("page.ppm"));
  // The "-" sends tesseract's text to standard output, and its messages are thrown away so that
  // they are not scored as words.
  auto tess = testing::RunTool("tesseract " + testing::Quote(out.Path("page.ppm").string()) + " - 2>/dev/null");
  if (tess.Status == 0) {
    std::string t = testing::Collapse(tess.Output);
    std::printf("tesseract: word accuracy %.4f, character error rate %.4f\n",
                1.0 - static_cast<double>(testing::WordDistance(t, want)) / static_cast<double>(words),
                static_cast<double>(testing::CharDistance(t, want)) / static_cast<double>(testing::CharDistance("", want)));
  }
}

// A scan in a PDF, drawn at 300 dpi as the reader draws it: the model
// leaves the gap after "The" mostly to the blank, and it is still a blank
// in the text.
TEST_F(AccuracyTest, WordsOfADrawnScanAreKeptApart) {
  // The page is 450 x 100 points, and the cm matrix stretches the picture's unit square over all
  // of it, so the drawn page shows the scan without a border.
  base::testing::TempTree dir({base::testing::File(
      "scan-page.txt", "%%MediaBox 0 0 450 100\n%%Image Im0 harbour.png\nq 450 0 0 100 0 0 cm /Im0 Do Q\n")});
  // The steps are chained with && because each needs the file of the one before, and the cd lets
  // them use bare file names inside the temporary tree.
  auto drawn = testing::RunTool(
      "cd " + testing::Quote(dir.Path("").string()) +
      " && convert -size 900x200 xc:white -font DejaVu-Sans -pointsize 40 -fill black -annotate +40+110 "
      "'The lighthouse keeper waves' harbour.png && mutool create -o harbour.pdf scan-page.txt && "
      "mutool draw -q -r 300 -o page.png harbour.pdf 2>&1");
  ASSERT_EQ(drawn.Status, 0) << "ImageMagick and mutool make the scan: " << drawn.Output;
  scan::Image page = testing::Convert(testing::Quote(dir.Path("page.png").string()));
  // 450 points at 72 to the inch are 6.25 inches, and at 300 dpi that is 1875 pixels. Another
  // width would mean the page was not drawn at the resolution this test is about.
  ASSERT_EQ(page.Width, 1875);
  // As a user has it: the files by the names the plugin looks for, the
  // alphabet the pinned list, and no layout model.
  base::testing::TempTree shipped({base::testing::Symlink("pp-ocr-det.onnx", testing::DetectModel().string()),
                                   base::testing::Symlink("pp-ocr-rec.onnx", testing::RecognizeModel().string()),
                                   base::testing::Symlink("pp-ocr-keys.txt", testing::Keys().string())});
  // Unlike OpenLayout, this sets no layout path, alphabet path or jobs count, so the recognizer
  // has to manage with what it finds in cfg.Dir.
  settings::Config cfg = settings::DefaultConfig();
  cfg.Runtime = shared::onnx::testing::ProvisionedLibrary().string();
  cfg.Dir = shipped.Path("").string();
  cfg.ShouldDownload = false;
  auto recognizer = Open(base::Context::Background(), library, nullptr, cfg);
  ASSERT_TRUE(recognizer) << recognizer.error().Message();
  auto blocks = (*recognizer)->Recognize(base::Context::Background(), page);
  ASSERT_TRUE(blocks) << blocks.error().Message();
  // Compared without collapsing blanks, so a lost blank and a doubled one both fail.
  EXPECT_EQ(JoinBlocks(*blocks), "The lighthouse keeper waves");
}

TEST_F(AccuracyTest, FixedRowsComeInTheLayoutsOrderWithTheMarginAndAnyJobs) {
  // A 1000 x 1400 page with text inside the rows of the fixed-rows model
  // (fractions of the page, make_layouts.py): title, text, picture, heading, text.
  const std::string text1 = "Lines of the first body region";
  // Drawn at a height of 720, between the second row, which ends at 560, and the heading row,
  // which starts at 840. That is the picture region, so this text must not turn up in the result.
  const std::string text2 = "A picture region is never read";
  const std::string text3 = "Second heading";
  const std::string text4 = "The last region closes the page";
  scan::Image page = testing::Convert(
      "-size 1000x1400 xc:white -font DejaVu-Sans -fill black -pointsize 40 -annotate +80+110 'Document Title' "
      "-pointsize 32 -annotate +80+260 " + testing::Quote(text1) + " -annotate +80+720 " + testing::Quote(text2) +
      " -pointsize 36 -annotate +80+900 " + testing::Quote(text3) + " -pointsize 32 -annotate +80+1100 " +
      testing::Quote(text4));
  ASSERT_EQ(page.Width, 1000);
  // Keeps the blocks of the run with one job, for the run with eight to be compared with.
  std::vector<scan::Block> first;
  for (int jobs : {1, 8}) {
    SCOPED_TRACE(jobs);
    auto recognizer = OpenLayout("fixed-rows", jobs);
    ASSERT_TRUE(recognizer) << recognizer.error().Message();
    auto blocks = (*recognizer)->Recognize(base::Context::Background(), page);
    ASSERT_TRUE(blocks) << blocks.error().Message();
    // Five regions but four blocks, as the picture gives none. Fatal, because the lines below
    // index the blocks.
    ASSERT_EQ(blocks->size(), 4U) << JoinBlocks(*blocks);
    EXPECT_EQ((*blocks)[0].Label, "doc_title");
    EXPECT_TRUE((*blocks)[0].IsHeading);
    EXPECT_EQ((*blocks)[0].Text, "Document Title");
    EXPECT_EQ((*blocks)[1].Label, "text");
    EXPECT_EQ((*blocks)[1].Text, text1);
    EXPECT_EQ((*blocks)[2].Label, "paragraph_title");
    EXPECT_EQ((*blocks)[2].Depth, 1);
    EXPECT_EQ((*blocks)[2].Text, text3);
    EXPECT_EQ((*blocks)[3].Text, text4);
    // Every line lies within its region widened by the margin of 10.
    const int tops[] = {28, 168, 840, 966}, bottoms[] = {140, 560, 938, 1358};
    // The bounds above have an entry for each block and not for each region: the picture's row is
    // left out, so index 2 is the heading at 840 to 938.
    for (size_t i = 0; i < blocks->size(); ++i) {
      for (const auto& box : (*blocks)[i].Boxes) {
        EXPECT_GE(box.Rect.Min.X, 50 - 10);
        EXPECT_LE(box.Rect.Max.X, 950 + 10);
        // The further 1 allows for region edges that come back from the model as floats and are
        // truncated to whole pixels.
        EXPECT_GE(box.Rect.Min.Y, tops[i] - 10 - 1);
        EXPECT_LE(box.Rect.Max.Y, bottoms[i] + 10 + 1);
      }
    }
    if (first.empty()) {
      first = *blocks;
    } else {
      // Compares whole blocks and not just their text, so the number of jobs must not change the
      // order or any compared field.
      EXPECT_EQ(*blocks, first);
    }
  }
}

}  // namespace
}  // namespace quorl::plugins::engines_ocr::backend::internal::adapter::engine
