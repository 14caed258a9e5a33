// The article finder against the published one on real pages of Debian's
// documentation (build/samples/webpage/, fetched and pinned by scripts/setup).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools-media-importer/backend/internal/adapter/webpage/decode.h"
#include "tools-media-importer/backend/internal/adapter/webpage/dom.h"
#include "tools-media-importer/backend/internal/adapter/webpage/readability.h"
#include "tools-media-importer/backend/internal/adapter/webpage/testing/oracle.h"

namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage {
namespace {

namespace fs = std::filesystem;

// Binary mode hands over the bytes as stored, since the character set is told from them. A file
// that does not open gives "".
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> out;
  // The braces matter: with parentheses this line would declare a function taking a std::string,
  // not a stream.
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// 2 * (longest common word subsequence) / (both lengths), as difflib's ratio.
double WordRatio(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two empty texts are equal, and the division below would be 0 / 0 for them.
  if (a.empty() && b.empty()) return 1;
  // Two rows of the usual table are enough, since a cell needs only its left, upper and upper-left
  // neighbours. Column 0 stays 0 in both: nothing is shared with an empty b.
  std::vector<size_t> prev(b.size() + 1, 0), cur(b.size() + 1, 0);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // After the swap prev is the row just filled and cur holds old values, which the next pass
    // overwrites from column 1 on. That is why the result is read from prev; with a empty the loop
    // never runs and prev is still all zeros.
    std::swap(prev, cur);
  }
  return 2.0 * static_cast<double>(prev[b.size()]) / static_cast<double>(a.size() + b.size());
}

TEST(WordRatio, CountsTheCommonSubsequence) {
  EXPECT_DOUBLE_EQ(WordRatio(Words("a b c d"), Words("a b c d")), 1.0);
  // The shared subsequence is "a c d", so 2 * 3 / (4 + 4) = 0.75.
  EXPECT_DOUBLE_EQ(WordRatio(Words("a b c d"), Words("a c d e")), 0.75);
  EXPECT_DOUBLE_EQ(WordRatio(Words("a"), Words("")), 0.0);
}

// Pages whose text may differ from the published finder's, each with why.
std::map<std::string, std::string> Exceptions() {
  std::map<std::string, std::string> out;
  std::ifstream in(fs::path(QUORL_SOURCE_DIR) /
                   "plugins/tools-media-importer/backend/internal/adapter/webpage/testing/corpus_exceptions.txt");
  // A line is the page's name, a tab and the reason. If the list cannot be opened the map is empty
  // and no page is excused.
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    // Without a tab, substr(0, npos) takes the whole line as the name, with an empty reason. A
    // name listed twice keeps its last reason.
    out[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  return out;
}

// One test per package, so that ctest runs them side by side: the published
// finder takes seconds over a large page.
class RealPages : public ::testing::TestWithParam<const char*> {};

TEST_P(RealPages, MatchThePublishedFinder) {
  const fs::path root = fs::path(QUORL_SOURCE_DIR) / "build/samples/webpage";
  const fs::path package = root / GetParam();
  std::vector<fs::path> pages;
  if (fs::exists(package))
    for (const auto& e : fs::recursive_directory_iterator(package))
      if (e.is_regular_file() && e.path().extension() == ".html") pages.push_back(e.path());
  // Directory order is unspecified; sorting makes failures come in the same order on each run.
  std::ranges::sort(pages);
  // A missing package directory leaves pages empty, so it fails here instead of passing with
  // nothing compared.
  ASSERT_EQ(pages.size(), 15u) << "the real pages are missing: run scripts/setup";
  const auto exceptions = Exceptions();
  size_t equal = 0;
  for (const fs::path& path : pages) {
    // Relative to root, not to the package, so the names in the exceptions list start with the
    // package's directory.
    const std::string name = fs::relative(path, root).string();
    SCOPED_TRACE(name);
    // Both finders read the same decoded text.
    const std::string html = DecodePage(ReadFile(path)).Text;
    auto want = testing::RunOracle(html);
    auto got = ExtractArticle(html);
    // A fatal check: got is dereferenced below, so both finders must agree that there is an
    // article.
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!want) continue;
    const bool excused = exceptions.contains(name);
    if (!excused) {
      EXPECT_EQ(got->Title, want->Title);
    }
    std::string ours = CollapseWhiteSpace(got->TextContent);
    std::string theirs = CollapseWhiteSpace(want->TextContent);
    if (ours == theirs) {
      ++equal;
      continue;
    }
    // Worked out only for texts that differ, as its time grows with the product of the two word
    // counts.
    double ratio = WordRatio(Words(ours), Words(theirs));
    // This bound holds for excused pages too; being listed lifts only the title check and the
    // failure below.
    EXPECT_GE(ratio, 0.98) << "ours " << ours.size() << " bytes, theirs " << theirs.size();
    if (!excused) ADD_FAILURE() << "text differs (word ratio " << ratio << "); if the tree builders differ, list it";
  }
  EXPECT_GE(static_cast<double>(equal), 0.95 * static_cast<double>(pages.size()));
}

INSTANTIATE_TEST_SUITE_P(Debian, RealPages,
                         ::testing::Values("debian-reference-en", "live-manual-html", "python3.11-doc",
                                           "debian-handbook"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Test names may not hold dots or hyphens: "python3.11-doc" becomes
                           // "python311doc".
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

}  // namespace
}  // namespace quorl::plugins::tools_media_importer::backend::internal::adapter::webpage
