// Word grouping and page geometry, and the words of real PDFs against
// poppler, an independent engine.
#include "readers-pdf/backend/pdf/words.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <regex>
#include <sstream>

#include "base/testing/temp_tree.h"
#include "readers-pdf/backend/pdf/book.h"
#include "readers-pdf/backend/testing/samples.h"

namespace quorl::plugins::readers_pdf::backend::pdf {
namespace {

using testing::Quote;
using testing::RunTool;

// Characters 10 points high on one line, left edges as given.
PageChars Line(std::vector<std::pair<char, float>> chars, float width = 8) {
  // An unrotated page of 100 by 100 points. Tops at 60 and bottoms at 50 give the height of 10 on
  // which the gap limits in the cases rest.
  PageChars page{100, 100, 0, {}};
  for (auto [c, left] : chars) page.Chars.push_back(PageChar{static_cast<uint32_t>(c), left, 60, left + width, 50});
  return page;
}

TEST(WordsTest, GroupsCharactersByLineAndGap) {
  struct Case {
    std::string name;
    PageChars page;
    std::vector<ByteRange> words;
  };
  PageChars above = Line({{'a', 0}, {'b', 8}});
  // Raises 'b' clear of the line. The overlap is min(60, 80) - max(50, 70) = -10, below the 5
  // needed to stay in one word.
  above.Chars[1].Top = 80, above.Chars[1].Bottom = 70;
  PageChars zero = Line({{'a', 0}, {'b', 8}, {'c', 16}});
  // A box without width ends the word, but its byte still counts, so 'c' begins at 2 and not at 1.
  zero.Chars[1].Right = zero.Chars[1].Left;
  // The gap limit is a quarter of the height, 2.5 points. 'a' ends at 8, so 'b' at 10 leaves a gap
  // of 2 and joins, while 'b' at 11.33 leaves 3.33 and splits. In "not advancing" both characters
  // end at 8, and a character must reach past the current right edge to join.
  std::vector<Case> cases = {
      {"a fifth of the height apart", Line({{'a', 0}, {'b', 10}}), {{0, 2}}},
      {"a third of the height apart", Line({{'a', 0}, {'b', 8 + 10.0f / 3}}), {{0, 1}, {1, 2}}},
      {"a blank between", Line({{'a', 0}, {' ', 8}, {'b', 16}}), {{0, 1}, {2, 3}}},
      {"above the line", above, {{0, 1}, {1, 2}}},
      {"not advancing", Line({{'a', 0}, {'b', 0}}), {{0, 1}, {1, 2}}},
      {"a zero-size box", zero, {{0, 1}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ByteRange> got;
    for (const HighlightBox& box : Words(c.page, 0, 0)) got.push_back(box.Range);
    EXPECT_EQ(got, c.words);
  }
  // Offsets count UTF-8 bytes from the page's offset; value 0 takes none.
  PageChars wide = Line({{'a', 0}, {'b', 8}});
  // U+00E9 takes two bytes in UTF-8, so it covers 100 and 101 and 'b' covers 102, which makes the
  // range 100 to 103. The inserted value 0 has an empty box that would split the word if it
  // reached the grouping.
  wide.Chars[0].Value = 0x00E9;
  wide.Chars.insert(wide.Chars.begin() + 1, PageChar{0, 0, 0, 0, 0});
  auto words = Words(wide, 4, 100);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0].Range, (ByteRange{100, 103}));
  EXPECT_EQ(words[0].Page, 4);
}

TEST(WordsTest, PlacesBoxesOnTheDisplayedPage) {
  // A box near the lower left of a 100 x 200 page's own space.
  struct Case {
    int rotation;
    Rect want;
  };
  for (const Case& c : std::vector<Case>{
           {0, {0.1f, 0.85f, 0.2f, 0.9f}},
           {1, {0.1f, 0.1f, 0.15f, 0.2f}},
           {2, {0.8f, 0.1f, 0.9f, 0.15f}},
           {3, {0.85f, 0.8f, 0.9f, 0.9f}},
       }) {
    SCOPED_TRACE(c.rotation);
    // The arguments run left, top, right, bottom with y up, so the top, 30, is above the bottom,
    // 20. For rotation 3 the horizontal edges are (200 - 30) / 200 = 0.85 and (200 - 20) / 200 =
    // 0.9, and the vertical ones (100 - 20) / 100 = 0.8 and (100 - 10) / 100 = 0.9.
    Rect got = GetWordBox(PageGeometry{100, 200, c.rotation, 0}, 10, 30, 20, 20);
    EXPECT_NEAR(got.MinX, c.want.MinX, 1e-6);
    EXPECT_NEAR(got.MinY, c.want.MinY, 1e-6);
    EXPECT_NEAR(got.MaxX, c.want.MaxX, 1e-6);
    EXPECT_NEAR(got.MaxY, c.want.MaxY, 1e-6);
  }
  // The raw edges are -0.1 on the left and (100 - 120) / 100 = -0.2 at the top. Both are cut to 0,
  // and the edges inside the page stay at 0.5.
  Rect clamped = GetWordBox(PageGeometry{100, 100, 0, 0}, -10, 120, 50, 50);
  EXPECT_EQ(clamped, (Rect{0, 0, 0.5f, 0.5f}));
}

struct OracleWord {
  std::string text;
  double x0, y0, x1, y1;  // fractions of the page, origin top left
};

// The words of one page as pdftotext -bbox gives them.
std::vector<OracleWord> PopplerWords(const std::filesystem::path& path, int page) {
  // pdftotext counts pages from 1, so the index is raised by one. The same number as first and
  // last page limits the output to that page.
  auto run = RunTool("pdftotext -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) + " -bbox " +
                     Quote(path.string()) + " - 2>/dev/null");
  static const std::regex page_re(R"re(<page width="([0-9.]+)" height="([0-9.]+)">)re");
  static const std::regex word_re(
      R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  std::smatch m;
  std::vector<OracleWord> words;
  // Without a page element there is no size to divide by, so the result is empty.
  if (!std::regex_search(run.Output, m, page_re)) return words;
  double w = std::stod(m[1]), h = std::stod(m[2]);
  for (auto it = std::sregex_iterator(run.Output.begin(), run.Output.end(), word_re); it != std::sregex_iterator();
       ++it) {
    std::string text = (*it)[5];
    for (auto [from, to] : {std::pair<std::string, std::string>{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"},
                            {"&quot;", "\""}, {"&apos;", "'"}}) {
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    }
    words.push_back({text, std::stod((*it)[1]) / w, std::stod((*it)[2]) / h, std::stod((*it)[3]) / w,
                     std::stod((*it)[4]) / h});
  }
  return words;
}

// The words of one page's text as pdftotext gives them in content order.
std::vector<OracleWord> PopplerText(const std::filesystem::path& path, int page) {
  // The -raw order follows the page's content and not its layout, which suits a comparison of word
  // sequences. Only the words matter here, so their boxes stay 0.
  auto run = RunTool("pdftotext -raw -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) + " " +
                     Quote(path.string()) + " - 2>/dev/null");
  std::vector<OracleWord> words;
  std::istringstream in(run.Output);
  for (std::string word; in >> word;) words.push_back({word, 0, 0, 0, 0});
  return words;
}

// Our words of one page: white-space separated tokens of its text, each with
// the union of the word boxes inside it.
std::vector<OracleWord> OurWords(const Book& book, int page, const std::vector<HighlightBox>& boxes) {
  // A page's text runs up to the next page's offset, or to the end of the book for the last page.
  int64_t start = book.Pages[page].Offset;
  int64_t end = page + 1 < static_cast<int>(book.Pages.size()) ? book.Pages[page + 1].Offset
                                                                : static_cast<int64_t>(book.Text.size());
  std::vector<OracleWord> words;
  int64_t i = start;
  while (i < end) {
    while (i < end && std::isspace(static_cast<unsigned char>(book.Text[i]))) ++i;
    int64_t j = i;
    while (j < end && !std::isspace(static_cast<unsigned char>(book.Text[j]))) ++j;
    if (j > i) {
      // The box starts inside out, beyond the range 0 to 1, so the first word box replaces all
      // four edges. A token that no box touches keeps these values and can never count as close to
      // a real position.
      OracleWord w{book.Text.substr(i, j - i), 2, 2, -1, -1};
      for (const HighlightBox& b : boxes) {
        // Both ranges exclude their end, so ranges that merely touch do not overlap. A token at 3
        // to 9 may gather two boxes, 3 to 6 and 6 to 9, when the grouping split it.
        if (b.Page == page && b.Range.Start < j && i < b.Range.End) {
          w.x0 = std::min<double>(w.x0, b.Rect.MinX), w.y0 = std::min<double>(w.y0, b.Rect.MinY);
          w.x1 = std::max<double>(w.x1, b.Rect.MaxX), w.y1 = std::max<double>(w.y1, b.Rect.MaxY);
        }
      }
      words.push_back(std::move(w));
    }
    i = j;
  }
  return words;
}

// The pairs of equal words along a longest common subsequence.
std::vector<std::pair<size_t, size_t>> Align(const std::vector<OracleWord>& a, const std::vector<OracleWord>& b) {
  // lcs[i][j] is the length of the longest common run of words, gaps allowed, between a from i on
  // and b from j on. The extra row and column stay 0 for the exhausted lists, and the table fills
  // from the end because each cell needs its right and lower neighbours.
  std::vector<std::vector<uint32_t>> lcs(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
  for (size_t i = a.size(); i-- > 0;) {
    for (size_t j = b.size(); j-- > 0;) {
      lcs[i][j] = a[i].text == b[j].text ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  // Walks forward through the table, pairing equal words at once and otherwise skipping the word
  // whose loss keeps the longer match. For "x y z" against "x z" the pairs are (0, 0) and (2, 1).
  for (size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i].text == b[j].text) {
      pairs.push_back({i++, j++});
    } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  return pairs;
}

// Checks two things on every step-th page: that the text holds nearly the same words in the same
// order, and that the boxes of words found by both engines nearly coincide.
void CompareWithPoppler(testing::Sample sample, int step) {
  auto path = testing::SamplePath(sample);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  auto bytes = testing::ReadBytes(path);
  Workers workers(WorkersOptions{});
  auto book = Read(workers, bytes);
  ASSERT_TRUE(book) << book.error().Message();
  std::vector<int> pages;
  for (int p = 0; p < static_cast<int>(book->Pages.size()); p += step) pages.push_back(p);
  auto boxes = Highlights(*book, workers, bytes, pages);
  ASSERT_TRUE(boxes) << boxes.error().Message();
  size_t matched = 0, close = 0;
  for (int p : pages) {
    auto ours = OurWords(*book, p, *boxes);
    auto text = PopplerText(path, p);
    size_t common = Align(ours, text).size();
    // Twice the shared words over the words of both sides: 98 shared out of 100 and 100 gives 0.98
    // and just passes. Two empty pages count as equal, which also avoids dividing 0 by 0.
    double ratio = ours.empty() && text.empty() ? 1 : 2.0 * common / (ours.size() + text.size());
    EXPECT_GE(ratio, 0.98) << "page " << p + 1 << ": " << ours.size() << " words against " << text.size();
    // The words with boxes come from a separate run, so they are aligned anew and the pairs above
    // cannot be used again.
    auto theirs = PopplerWords(path, p);
    auto pairs = Align(ours, theirs);
    for (auto [i, j] : pairs) {
      ++matched;
      const OracleWord& a = ours[i];
      const OracleWord& b = theirs[j];
      // The worst of the four edges decides. The limit of 0.015 is about 9 points across a page
      // 595 points wide.
      double worst = std::max({std::fabs(a.x0 - b.x0), std::fabs(a.y0 - b.y0), std::fabs(a.x1 - b.x1),
                               std::fabs(a.y1 - b.y1)});
      if (worst <= 0.015) ++close;
    }
  }
  // Without a single match the share below would divide by 0.
  ASSERT_GT(matched, 0u);
  EXPECT_GE(static_cast<double>(close) / matched, 0.95) << close << " of " << matched << " words lie close";
}

TEST(PopplerTest, EveryPageOfTheLiveManual) { CompareWithPoppler(testing::Sample::kPortrait, 1); }

// A step of 23 reads indices 0, 23, 46 and so on, so the sample spreads over the whole book.
TEST(PopplerTest, FiftyPagesOfTheCplusplusBook) { CompareWithPoppler(testing::Sample::kCplusplus, 23); }

TEST(WordsTest, AQuarterTurnMovesTheFirstWordFromTheTopToTheRight) {
  auto path = testing::SamplePath(testing::Sample::kPortrait);
  ASSERT_FALSE(path.empty()) << "the PDF samples are missing: run scripts/setup";
  base::testing::TempTree tmp;
  auto turned = tmp.Path("turned.pdf");
  // Page 3 for qpdf is index 2 in the list of pages below.
  auto made = RunTool("qpdf " + Quote(path.string()) + " --rotate=+90:3 " + Quote(turned.string()) + " 2>&1");
  ASSERT_EQ(made.Status, 0) << made.Output;
  std::vector<Rect> first;
  // The upright file comes first, so first[0] is its box and first[1] the turned one.
  for (const auto& file : {path, turned}) {
    auto bytes = testing::ReadBytes(file);
    Workers workers(WorkersOptions{});
    auto book = Read(workers, bytes);
    ASSERT_TRUE(book);
    std::vector<int> pages = {2};
    auto boxes = Highlights(*book, workers, bytes, pages);
    ASSERT_TRUE(boxes);
    ASSERT_FALSE(boxes->empty());
    first.push_back(boxes->front().Rect);
  }
  EXPECT_LT(first[0].MinY, 0.5f);  // near the top of the upright page
  EXPECT_GT(first[1].MaxX, 0.5f);  // near the right edge once turned
  // A clockwise quarter turn sends a point (x, y) to (1 - y, x). The old bottom edge thus becomes
  // the new left edge and the old top the new right, while the horizontal edges carry over as the
  // vertical ones.
  EXPECT_NEAR(first[1].MinX, 1 - first[0].MaxY, 0.002);
  EXPECT_NEAR(first[1].MaxX, 1 - first[0].MinY, 0.002);
  EXPECT_NEAR(first[1].MinY, first[0].MinX, 0.002);
  EXPECT_NEAR(first[1].MaxY, first[0].MaxX, 0.002);
}

}  // namespace
}  // namespace quorl::plugins::readers_pdf::backend::pdf
