// Opening real PDFs and their qpdf variants, and reading them as books.
#include <gtest/gtest.h>

#include <sstream>

#include "base/testing/temp_tree.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

using testing::Quote;
using testing::RunTool;
using testing::Sample;
using testing::SamplePath;

// A function that returns a value cannot use ASSERT, so this one records the failure and still
// returns the empty path. Each caller asserts on the path itself to stop before using it.
std::filesystem::path Need(Sample sample) {
  std::filesystem::path path = SamplePath(sample);
  EXPECT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  return path;
}

// Two workers may run at once and both may wait idle. After stays unset, so no timer closes the
// pool in the middle of a test.
WorkersOptions Plain() {
  WorkersOptions options;
  options.Size = 2;
  options.Idle = 2;
  return options;
}

TEST(OpenTest, HelloWorldIsOnePageOf200By200WithoutParts) {
  auto path = Need(Sample::kHelloWorld);
  ASSERT_FALSE(path.empty());
  Workers workers(Plain());
  auto bytes = testing::ReadBytes(path);
  auto doc = workers.OpenBytes(bytes);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->Pages(), 1);
  auto size = doc->GetPageSize(0);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, (std::pair<double, double>{200, 200}));
  // Page indices count from 0, so 1 is the first index past the end of a one-page file. The
  // message gives that index and the page count, hence "page 1 of 1".
  auto beyond = doc->GetPageSize(1);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().Message(), "pdf: page 1 of 1");
  // Closed by hand because the destructor would drop the result, and a worker that could not be
  // given back would go unnoticed.
  ASSERT_TRUE(doc->Close());

  auto book = Read(workers, bytes);
  ASSERT_TRUE(book) << book.error().Message();
  EXPECT_EQ(book->Text, "Hello, world!\n");
  // One page, whose text starts at byte 0 of the book's text.
  EXPECT_EQ(book->Pages, (std::vector<Page>{{0}}));
  EXPECT_TRUE(book->Parts.empty());
  EXPECT_EQ(StructureName(book->Structure), "none");
}

// Each variant is made from the portrait manual with qpdf at test time.
TEST(OpenTest, VariantsFailWithTheirConditions) {
  auto path = Need(Sample::kPortrait);
  ASSERT_FALSE(path.empty());
  base::testing::TempTree tmp;
  auto original = testing::ReadBytes(path);
  // Cutting the file in the middle loses its tail, where a PDF normally keeps its cross-reference
  // data and trailer.
  std::vector<uint8_t> half(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(original.size() / 2));
  testing::WriteBytes(tmp.Path("half.pdf"), half);
  struct Case {
    std::string name;
    std::string qpdf;  // the qpdf arguments between input and output; empty: no qpdf
    // Compared with base::Is, so the condition is found even when the error wraps it in a longer
    // message. An empty text below means that only the condition is checked.
    const base::Error* condition;
    std::string text;
  };
  // Both encrypted files get the user password "u" and the owner password "o", and are opened
  // without either. qpdf writes RC4 only when weak cryptography is allowed, hence the extra flag.
  // The "empty" case leaves its bytes empty, which OpenBytes refuses before it borrows a worker.
  std::vector<Case> cases = {
      {"aes256", "--encrypt u o 256 --", &ErrEncrypted(), "pdf: the file is encrypted: 4: invalid password"},
      {"rc4", "--allow-weak-crypto --encrypt u o 128 --use-aes=n --", &ErrEncrypted(), "pdf: the file is encrypted: 4: invalid password"},
      {"half", "", &ErrNotPDF(), ""},
      {"empty", "", &ErrNotPDF(), "these bytes do not open as a PDF: the file is empty"},
  };
  Workers workers(Plain());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    if (!c.qpdf.empty()) {
      auto out = tmp.Path(c.name + ".pdf");
      // The tool's error stream is joined to its output so that a failed run explains itself in
      // the assertion.
      auto made = RunTool("qpdf " + Quote(path.string()) + " " + c.qpdf + " " + Quote(out.string()) + " 2>&1");
      ASSERT_EQ(made.Status, 0) << made.Output;
      bytes = testing::ReadBytes(out);
    } else if (c.name == "half") {
      bytes = half;
    }
    auto doc = workers.OpenBytes(bytes);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(base::Is(doc.error(), *c.condition)) << doc.error().Message();
    if (!c.text.empty()) {
      EXPECT_EQ(doc.error().Message(), c.text);
    }
  }
  // Every failed open gave its worker back: two borrows still succeed at once.
  auto a = workers.GetWorker();
  // The pool holds at most two workers, so one worker lost in the loop would leave too few for
  // both leases to be out together.
  auto b = workers.GetWorker();
  ASSERT_TRUE(a && b);
  // A Lease has no destructor that gives its worker back, so each one is returned by hand.
  ASSERT_TRUE(workers.PutWorker(std::move(*a)));
  ASSERT_TRUE(workers.PutWorker(std::move(*b)));
}

TEST(OpenTest, PageSizesFollowRotation) {
  auto landscape = Need(Sample::kLandscape);
  auto portrait = Need(Sample::kPortrait);
  ASSERT_FALSE(landscape.empty() || portrait.empty());
  base::testing::TempTree tmp;
  auto turned = tmp.Path("turned.pdf");
  // qpdf counts pages from 1, so this turns only the page with index 0. Index 1 stays upright and
  // shows that rotation is taken page by page.
  auto made = RunTool("qpdf " + Quote(portrait.string()) + " --rotate=+90:1 " + Quote(turned.string()) + " 2>&1");
  ASSERT_EQ(made.Status, 0) << made.Output;
  struct Case {
    std::filesystem::path path;
    int page;
    int width, height;
  };
  for (const Case& c : {Case{landscape, 0, 842, 595}, Case{portrait, 0, 595, 842}, Case{turned, 0, 842, 595},
                        Case{turned, 1, 595, 842}}) {
    SCOPED_TRACE(c.path.filename().string() + " page " + std::to_string(c.page));
    Workers workers(Plain());
    auto bytes = testing::ReadBytes(c.path);
    auto doc = workers.OpenBytes(bytes);
    ASSERT_TRUE(doc) << doc.error().Message();
    auto size = doc->GetPageSize(c.page);
    ASSERT_TRUE(size);
    // Sizes are in points and may have a fraction, so they are rounded before they are compared
    // with whole numbers.
    EXPECT_EQ(std::lround(size->first), c.width);
    EXPECT_EQ(std::lround(size->second), c.height);
  }
}

// The outline's titles, depth first, as mutool prints them ("|\t" or "+\t"
// then the title in double quotes, one tab a level).
std::vector<std::string> MutoolTitles(const std::filesystem::path& path) {
  auto run = RunTool("mutool show " + Quote(path.string()) + " outline");
  std::vector<std::string> titles;
  std::istringstream lines(run.Output);
  for (std::string line; std::getline(lines, line);) {
    // The last quote on the line closes the title, so quotes inside a title stay part of it.
    auto open = line.find('"');
    auto close = line.rfind('"');
    // With a single quote on the line both searches find the same position, so close equals open
    // and the line is skipped like one without quotes.
    if (open == std::string::npos || close <= open) continue;
    titles.push_back(NormalizeSpaces(line.substr(open + 1, close - open - 1)));
  }
  return titles;
}

TEST(OpenTest, TheLiveManualReadsWithItsOutline) {
  auto path = Need(Sample::kPortrait);
  ASSERT_FALSE(path.empty());
  Workers workers(Plain());
  auto bytes = testing::ReadBytes(path);
  auto book = Read(workers, bytes);
  ASSERT_TRUE(book) << book.error().Message();
  auto info = RunTool("pdfinfo " + Quote(path.string()));
  auto at = info.Output.find("Pages:");
  ASSERT_NE(at, std::string::npos);
  // "Pages:" is six characters long. std::stoi skips the blanks after it and stops at the first
  // character that is not a digit.
  EXPECT_EQ(static_cast<int>(book->Pages.size()), std::stoi(info.Output.substr(at + 6)));
  EXPECT_EQ(StructureName(book->Structure), "outline");
  EXPECT_EQ(book->Title, "SiSU: - Live Systems Manual");
  ASSERT_GE(book->Parts.size(), 2u);
  std::vector<std::string> titles;
  for (size_t i = 0; i < book->Parts.size(); ++i) {
    titles.push_back(book->Parts[i].Title);
    if (i > 0) {
      // Equal offsets are allowed, since two outline entries may lead to the same place.
      EXPECT_LE(book->Parts[i - 1].Offset, book->Parts[i].Offset);
    }
  }
  // The manual's outline leads forward through the book, so sorting keeps its order.
  EXPECT_EQ(titles, MutoolTitles(path));
  // A page without text starts where the next one does, so page offsets may repeat but must not go
  // back.
  for (size_t i = 1; i < book->Pages.size(); ++i) {
    EXPECT_LE(book->Pages[i - 1].Offset, book->Pages[i].Offset);
  }
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf
