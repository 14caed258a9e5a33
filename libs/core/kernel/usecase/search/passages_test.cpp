/*
 * Checks the passage reading on files in a temporary tree and on derived texts served by a
 * fixture. The two offset helpers are tested directly with tables of inputs; the other tests use
 * ReadPassagesTest, which holds the vault, readers and texts passed to ReadPassages. Results are
 * built with At from byte offsets that depend on the exact contents declared there, so changing a
 * text means recomputing the numbers.
 */
#include "core/kernel/usecase/search/passages.h"

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/internal/adapter/filesystem/vaultreader/vaultreader.h"

namespace quorl::core::kernel::usecase::search {
namespace {

using shared::note::domain::SearchResult;
using shared::note::domain::Selector;
using shared::note::domain::TextSegment;

// Offsets count bytes, including the marks that are skipped: in the second case 3 for the
// byte-order mark and 5, 6 and 5 for the three lines add up to 19.
TEST(ProseOpensTest, FindsTheEndOfAFrontmatterThatOpensTheText) {
  struct Case {
    std::string text;
    int64_t prose;
  };
  const std::vector<Case> cases = {
      {"---\na: 1\n---\nbody", 13},
      {"\xEF\xBB\xBF---\r\na: 1\r\n---\r\nbody", 19},
      {"---\na: 1\n---", 12},           // the closing line is the last
      {"---\na: 1\nbody\n", 0},         // never closed
      {"body\n---\nx\n---\n", 0},       // not at the start
      {"--- \na\n---\n", 0},            // the opening line is not exactly "---"
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProseOpens(c.text), c.prose) << c.text;
}

// In the first case "beta" wins at 6 although "gamma" comes first in the query. In the third,
// "Ünïcode " takes 10 bytes for 8 characters, so a character index would give 8.
TEST(FindMatchOffsetTest, TheEarliestQueryWordInLowerCase) {
  struct Case {
    std::string passage, query;
    int64_t offset;
  };
  const std::vector<Case> cases = {
      {"Alpha Beta Gamma", "gamma beta", 6},
      {"Alpha Beta Gamma", "zzz", 0},
      {"Ünïcode ÄBC abc", "äbc", 10},  // lowered characters; the offset is of the original bytes
      {"x", "  ", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindMatchOffset(c.passage, c.query), c.offset) << c.passage;
}

SearchResult At(std::string path, int64_t start, int64_t length, int64_t match_offset, std::string version = "") {
  SearchResult r;
  r.Path = std::move(path);
  r.Start = start;
  r.Length = length;
  r.MatchOffset = match_offset;
  r.VersionID = std::move(version);
  return r;
}

class ReadPassagesTest : public ::testing::Test {
 protected:
  // Members are initialized before the body runs, so tree_ already has its path.
  ReadPassagesTest() {
    vault_.ID = shared::note::domain::VaultID("V1");
    vault_.Path = tree_.Path().string();
  }

  base::Result<std::vector<SearchResult>> Read(std::string_view query, const std::vector<SearchResult>& results) {
    return ReadPassages(base::Context::Background(), *readers_, *texts_, vault_, query, results, 2);
  }

  // The prose begins at byte 23 and "line one" at 33.
  static constexpr char kFront[] = "---\na: 1\nb: 2\nc: 3\n---\nline zero\nline one match\n";
  base::testing::TempTree tree_{{
      base::testing::File("front.md", kFront),
      base::testing::File("bom.md", "\xEF\xBB\xBF---\r\nt: x\r\n---\r\nfirst\r\nsecond\r\n"),
      base::testing::File("open.md", "---\na: 1\nbody\nmatch\n"),
      base::testing::File("shrunk.md", "tiny\n"),
  }};
  shared::note::domain::Vault vault_;
  // Wraps the file system readers to count reads by path; each test gets a new fixture, so counts
  // start at zero.
  std::shared_ptr<container::testing::search::CountingReaders> readers_ =
      std::make_shared<container::testing::search::CountingReaders>(
          std::make_shared<internal::adapter::filesystem::vaultreader::Readers>());
  // The segments of doc.pdf are 12 bytes each, so its selectors 1, 2 and 3 cover the offsets from
  // 0, 12 and 24.
  std::shared_ptr<container::testing::search::FixtureTexts> texts_ =
      std::make_shared<container::testing::search::FixtureTexts>(std::vector<container::testing::search::FixtureText>{
          {.path = "doc.pdf",
           .version = "p/k",
           .segments = {TextSegment{"Intro text. ", "", Selector("1")}, TextSegment{"Alpha beta. ", "", Selector("2")},
                        TextSegment{"Gamma delta.", "", Selector("3")}}},
          {.path = "dashes.pdf",
           .version = "p/k",
           .segments = {TextSegment{"---\nx\n---\nprose match", "", Selector("9")}}},
      });
};

// MatchLine is the number of line feeds between the prose's start and the match. For bom.md the
// prose opens at 19 and the match is at 26, with one line feed between. For dashes.pdf three line
// feeds precede byte 16; treating its dashes as a frontmatter would give 0.
TEST_F(ReadPassagesTest, TextsAndMatchLines) {
  const std::string front = kFront;
  const auto prose = static_cast<int64_t>(front.find("line zero"));
  const auto match = static_cast<int64_t>(front.find("line one"));
  struct Case {
    std::string name;
    SearchResult result;
    std::string text;
    int64_t line;
  };
  const std::vector<Case> cases = {
      {"second line of the prose", At("front.md", prose, 24, match - prose), "line zero\nline one match", 1},
      {"match inside the frontmatter", At("front.md", 4, 4, 0), "a: 1", 0},
      {"byte-order mark and carriage returns", At("bom.md", 19, 14, 7), "first\r\nsecond\r", 1},
      {"unclosed frontmatter counts from the start", At("open.md", 14, 5, 0), "match", 3},
      {"a start past a shrunk file's end", At("shrunk.md", 100, 10, 0), "", 1},
      {"a length past the end", At("shrunk.md", 2, 10, 0), "ny\n", 0},
      {"a derived text opening with dashes is prose", At("dashes.pdf", 0, 21, 16, "p/k"), "---\nx\n---\nprose match", 3},
  };
  for (const Case& c : cases) {
    auto got = Read("match", {c.result});
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ((*got)[0].Text, c.text) << c.name;
    EXPECT_EQ((*got)[0].MatchLine, c.line) << c.name;
  }
}

// The missing paths and the missing version vanish without an error, and the three other results
// keep their order. The two front.md results are not adjacent, yet share one read.
TEST_F(ReadPassagesTest, GoneFilesAndTextsAreDroppedAndEachFileIsReadOnce) {
  auto got = Read("x", {At("front.md", 0, 3, 0), At("gone.md", 0, 3, 0), At("doc.pdf", 0, 5, 0, "p/gone"),
                        At("open.md", 0, 3, 0), At("front.md", 4, 4, 0), At("folder", 0, 1, 0)});
  ASSERT_TRUE(got) << got.error().Message();
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& r : *got) kept.push_back({r.Path, r.Text});
  EXPECT_EQ(kept, (std::vector<std::pair<std::string, std::string>>{
                      {"front.md", "---"}, {"open.md", "---"}, {"front.md", "a: 1"}}));
  EXPECT_EQ(readers_->Reads("front.md"), 1);
}

// In the first case "beta" at 18 lies before "delta" at 30, which gives segment 2. In the last, 12
// + 13 = 25 falls in segment 3; searching for the query, which the passage lacks, would have given
// 12 and segment 2.
TEST_F(ReadPassagesTest, DerivedTextsGetTheSelectorOfTheMatch) {
  struct Case {
    std::string name, query;
    SearchResult result;
    std::string selector;
  };
  const std::vector<Case> cases = {
      {"the earliest query word", "DELTA beta", At("doc.pdf", 0, 36, 0, "p/k"), "2"},
      {"no word: the passage's start", "zzz", At("doc.pdf", 12, 24, 0, "p/k"), "2"},
      {"a match offset is used as it is", "intro", At("doc.pdf", 12, 24, 13, "p/k"), "3"},
  };
  for (const Case& c : cases) {
    auto got = Read(c.query, {c.result});
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->size(), 1u) << c.name;
    EXPECT_EQ((*got)[0].Selector.str(), c.selector) << c.name;
  }
}

// A result with a version needs texts and is dropped without them; the plain file is still read
// and gets no selector.
TEST_F(ReadPassagesTest, WithoutTextsDerivedResultsAreDropped) {
  auto got = ReadPassages(base::Context::Background(), *readers_, NoTextReaders(), vault_, "x",
                          {At("doc.pdf", 0, 5, 0, "p/k"), At("front.md", 0, 3, 0)}, 4);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Path, "front.md");
  EXPECT_TRUE((*got)[0].Selector.empty());
}

// The context is canceled before the call, so ReadPassages returns the context's own error,
// unwrapped, before it opens a reader.
TEST_F(ReadPassagesTest, ADoneContextFails) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto got = ReadPassages(ctx, *readers_, *texts_, vault_, "x", {At("front.md", 0, 3, 0)}, 4);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::search
