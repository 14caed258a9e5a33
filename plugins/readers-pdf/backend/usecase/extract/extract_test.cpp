/*
 * Runs the PDF text writer and its follower against a fake host and checks the stored text
 * versions, the queued tasks and the reports. A test adds files, drives the follower with Pass,
 * then looks at Puts and Reports. The stored text is compared with the output of pdftotext, and a
 * locked file is made with qpdf, so the tests need both tools and the PDF samples.
 */
#include "readers-pdf/backend/usecase/extract/extract.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "plugin/readers/testing/rig.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/hosttext.pb.h"
#include "readers-pdf/backend/pdf/workers.h"
#include "readers-pdf/backend/testing/samples.h"
#include "shared/note/domain/note.h"

namespace {

namespace extract = quorl::plugins::readers_pdf::backend::usecase::extract;
namespace pdf = quorl::plugins::readers_pdf::backend::pdf;
namespace pdftesting = quorl::plugins::readers_pdf::backend::testing;
namespace fakehost = quorl::plugin::sdk::testing::fakehost;
namespace readerstesting = quorl::plugin::readers::testing;
namespace host = quorl::plugin::sdk::host;
using quorl::base::Context;
using extract::VaultID;

// Splits at whitespace, so different line breaks or runs of spaces do not count as differences
// between two texts.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Length of the longest common subsequence of words, with two rows instead of the full table.
// After each round next[j] holds the best count for a from i on and b from j on. For a = {x, y, z}
// and b = {x, z}, next[0] is 1 after z, 1 after y and 2 after x.
size_t Common(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<uint32_t> next(b.size() + 1), row(b.size() + 1);
  for (size_t i = a.size(); i-- > 0;) {
    // Goes from right to left because row[j] needs row[j + 1] of the same round. The last column
    // stays 0 in both rows, so j + 1 is in range for the last word too.
    for (size_t j = b.size(); j-- > 0;) row[j] = a[i] == b[j] ? next[j + 1] + 1 : std::max(next[j], row[j + 1]);
    std::swap(row, next);
  }
  return next[0];
}

class ExtractTest : public ::testing::Test {
 protected:
  ExtractTest()
      : workers_(pdf::WorkersOptions{}),
        writer_(rig_.WriterPorts(), workers_),
        follower_(writer_, rig_.Host(), rig_.Reporter()) {}

  std::vector<std::string> Reports() { return rig_.Reports(); }
  void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
    // A fresh number goes with each file, counting up from 1.
    rig_.Put(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), "file.added",
             ++source_);
  }
  void Pass() { rig_.Pass(follower_); }
  std::vector<quorl::v1::PutTextVersionRequest> Puts() const { return rig_.Puts(); }

  // Members are built in this order and destroyed in reverse: writer_ borrows workers_, and
  // follower_ is built from writer_, so moving them would hand out references to members not built
  // yet.
  readerstesting::TextsRig rig_;
  fakehost::FakeHost& host_ = rig_.Fake();
  pdf::Workers workers_;
  int64_t source_ = 0;
  extract::Writer writer_;
  extract::Follower follower_;
};

TEST(ExtractFiles, KnowsPDFsByTheLastExtensionOnly) {
  for (const char* path : {"a.pdf", "books/B.PDF", "x.y.Pdf"}) EXPECT_TRUE(extract::IsPDF(path)) << path;
  // Here .pdf is not the last extension, belongs to a folder, lacks its dot or is only the start
  // of a longer one.
  for (const char* path : {"a.pdf.txt", "a.pdf/notes", "pdf", "a.epub", "a.pdfx"}) {
    EXPECT_FALSE(extract::IsPDF(path)) << path;
  }
}

TEST_F(ExtractTest, StoresTheTextLayerOfAManualAsPdftotextReadsIt) {
  const auto path = pdftesting::SamplePath(pdftesting::Sample::kPortrait);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  const auto bytes = pdftesting::ReadBytes(path);
  // Neither a blank PDF nor three bytes that are no PDF may leave a version, a task or a report.
  // They are added first, so the single version expected below also shows that they do not hold up
  // a.pdf.
  Put("blank.pdf", pdftesting::MakePDF({{612, 792}}));
  Put("fake.pdf", std::vector<uint8_t>{'n', 'o', 't'});
  Put("a.pdf", bytes);
  Pass();

  const auto puts = Puts();
  ASSERT_EQ(puts.size(), 1u) << ::testing::PrintToString(Reports());
  // The hash of the file's bytes serves both as the version's input hash and as the stem of the
  // stored file's name.
  const std::string hash =
      quorl::shared::note::domain::HashContent(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  EXPECT_EQ(puts[0].path(), "a.pdf");
  EXPECT_EQ(puts[0].key(), "layer");
  EXPECT_EQ(puts[0].kind(), "page-text");
  EXPECT_EQ(puts[0].input_hash(), hash);
  EXPECT_EQ(puts[0].file(), hash + ".jsonl");
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());

  // The stored segments, page by page, against pdftotext of the same file.
  auto stored = rig_.ReadStore(hash + ".jsonl");
  ASSERT_TRUE(stored) << stored.error().Message();
  std::map<int, std::string> pages;
  std::istringstream lines(*stored);
  for (std::string line; std::getline(lines, line);) {
    const auto segment = nlohmann::json::parse(line);
    // The selector is stored as the JSON it is.
    const auto& selector = segment.at("selector");
    // Segments joined give back the text; a page ends a word.
    pages[selector.value("page", 0)] += segment.value("text", "");
  }
  // Keeps a nearly empty result from passing the comparison on a few lucky words.
  ASSERT_GT(pages.size(), 10u);
  size_t common = 0, ours = 0, theirs = 0;
  for (const auto& [page, text] : pages) {
    // First and last page are the same number, so one page is read at a time and text stored under
    // a wrong page lowers the score.
    auto run = pdftesting::RunTool("pdftotext -raw -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                   pdftesting::Quote(path.string()) + " - 2>/dev/null");
    ASSERT_EQ(run.Status, 0);
    const auto a = Words(text + " ");
    const auto b = Words(run.Output);
    common += Common(a, b);
    ours += a.size();
    theirs += b.size();
  }
  // Twice the common words over the words of both sides: 98 common words in two texts of 100 give
  // 196 / 200 = 0.98, which just passes. Words in a different order lower the score, since Common
  // counts in sequence.
  EXPECT_GE(2.0 * static_cast<double>(common) / static_cast<double>(ours + theirs), 0.98)
      << ours << " words against " << theirs;

  // The same bytes under a new path are parsed no more.
  const size_t parses = writer_.Parses();
  Put("copy/a.pdf", bytes);
  Pass();
  ASSERT_EQ(Puts().size(), 2u);
  EXPECT_EQ(Puts()[1].path(), "copy/a.pdf");
  // The copy got a version under its own path, yet the parse count is the one taken before it was
  // added.
  EXPECT_EQ(writer_.Parses(), parses);
}

TEST_F(ExtractTest, AnEncryptedPDFGetsNoVersionAndNoFailure) {
  const auto plain = pdftesting::SamplePath(pdftesting::Sample::kHelloWorld);
  ASSERT_FALSE(plain.empty()) << "the PDF samples are missing: run scripts/setup";
  // qpdf writes straight into the vault's folder, so Put is not used and the file event has to be
  // recorded by hand below.
  const auto locked = std::filesystem::path(host_.VaultPath("V1")) / "locked.pdf";
  // u is the password for opening the file and o the owner's, so the result cannot be read without
  // a password.
  auto run = pdftesting::RunTool("qpdf --encrypt u o 256 -- " + pdftesting::Quote(plain.string()) + " " +
                                 pdftesting::Quote(locked.string()));
  ASSERT_EQ(run.Status, 0);
  host_.Feed().Record("V1", "locked.pdf", "file.added", 99);
  Pass();
  EXPECT_TRUE(Puts().empty());
  EXPECT_TRUE(host_.Queue().Tasks().empty());
  EXPECT_TRUE(Reports().empty()) << ::testing::PrintToString(Reports());
}

}  // namespace
