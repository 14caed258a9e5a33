/*
 * Checks the line diff against exact texts and against the system's own tools. A table of cases
 * and a run of random edits go through CreateUnified; the diff is then applied with patch, which
 * must reproduce the proposal, and its hunk headers are compared with those of diff -U3 where both
 * are expected to agree. The tests need patch and diff on the path and a shell that std::system
 * can use. Further tests cover the size bound and the counting of changed lines.
 */
#include "agents-tools-window/backend/domain/diff/diff.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_tree.h"

namespace quorl::plugins::agents_tools_window::backend::diff {
namespace {

// Both ends are included: Lines(1, 3) gives line1 to line3, each with its LF. With from above to
// the result is empty.
std::string Lines(int from, int to, std::string_view stem = "line") {
  std::string out;
  for (int i = from; i <= to; ++i) {
    out += std::string(stem) + std::to_string(i) + "\n";
  }
  return out;
}

// The texts as patch writes them: LF breaks, one final LF on a non-empty text.
std::string Canonical(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out.push_back(text[i]);
  }
  // An empty text stays empty, so a new or fully removed note becomes an empty file.
  if (!out.empty() && out.back() != '\n') {
    out.push_back('\n');
  }
  return out;
}

std::string Slurp(const std::filesystem::path& p) {
  // Binary mode, here and in Spit, keeps line breaks as they are on every platform.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::filesystem::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// GNU patch applied to the original gives the proposal.
void ExpectPatchApplies(const std::string& original, const std::string& proposed, const std::string& diff) {
  base::testing::TempTree tmp;
  Spit(tmp.Path("orig"), Canonical(original));
  Spit(tmp.Path("d.patch"), diff);
  // The result goes to a separate file with -o, so orig stays as it was, and --force keeps patch
  // from asking questions that would hang the test.
  const std::string cmd = "patch --quiet --force -o '" + tmp.Path("out").string() + "' '" +
                          tmp.Path("orig").string() + "' < '" + tmp.Path("d.patch").string() + "' > /dev/null 2>&1";
  // A failed ASSERT leaves just this helper; the calling test runs on.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << diff;
  EXPECT_EQ(Slurp(tmp.Path("out")), Canonical(proposed)) << diff;
}

std::vector<std::string> Headers(std::string_view diff) {
  std::vector<std::string> out;
  std::istringstream in{std::string(diff)};
  for (std::string line; std::getline(in, line);) {
    // Lines of a hunk start with ' ', '+' or '-', so text that itself begins with "@@" isn't taken
    // for a header.
    if (line.starts_with("@@")) {
      out.push_back(line);
    }
  }
  return out;
}

// GNU's header in our spelling: both lengths written, an empty range
// starting at the line after the one GNU names.
std::string FromGnu(const std::string& header) {
  auto range = [](std::string r) {
    int start = 0;
    // GNU leaves out a length of 1, so "5" reads as start 5, length 1 and becomes "5,1".
    int len = 1;
    const auto comma = r.find(',');
    start = std::stoi(r.substr(0, comma));
    if (comma != std::string::npos) {
      len = std::stoi(r.substr(comma + 1));
    }
    if (len == 0) {
      // GNU writes "0,0" for the empty side of a new file; this makes it "1,0", as CreateUnified
      // writes it.
      ++start;
    }
    return std::to_string(start) + "," + std::to_string(len);
  };
  std::istringstream in(header);
  std::string at, orig, prop;
  in >> at >> orig >> prop;
  // substr(1) takes off the '-' or '+' before each range.
  return "@@ -" + range(orig.substr(1)) + " +" + range(prop.substr(1)) + " @@";
}

std::vector<std::string> GnuHeaders(const std::string& original, const std::string& proposed) {
  base::testing::TempTree tmp;
  Spit(tmp.Path("a"), Canonical(original));
  Spit(tmp.Path("b"), Canonical(proposed));
  const std::string cmd = "diff -U3 '" + tmp.Path("a").string() + "' '" + tmp.Path("b").string() + "' > '" +
                          tmp.Path("out").string() + "'";
  // diff exits with 0 when the files are the same and with another status when they differ, so the
  // exit status must agree with the comparison of the canonical texts.
  EXPECT_EQ(std::system(cmd.c_str()) == 0, Canonical(original) == Canonical(proposed));
  std::vector<std::string> out;
  for (const std::string& h : Headers(Slurp(tmp.Path("out")))) {
    out.push_back(FromGnu(h));
  }
  return out;
}

// One row of the table. A diff left as nullopt is still checked through its counts and by applying
// it; gnuSame adds the comparison of the hunk headers.
struct Case {
  std::string name;
  std::string original;
  std::string proposed;
  std::optional<std::string> diff;  // the exact text, where it is worth spelling out
  int additions;
  int deletions;
  bool gnuSame;  // the LCS is unique and no gap of exactly 7 equal lines
};

// The counts are in lines. In the 200-line case, line50, line121 to line130 and line200 go, which
// makes 12 deletions, and fifty, end and extra come in, which makes 3 additions. With a lone CR,
// "a\rb" is one line that is replaced by two.
std::vector<Case> Cases() {
  const std::string ten = Lines(1, 10);
  return {
      {"one line replaced", "a\n", "b\n", "--- a/p\n+++ b/p\n@@ -1,1 +1,1 @@\n-a\n+b\n", 1, 1, true},
      {"middle line replaced", "a\nb\nc\n", "a\nx\nc\n", "--- a/p\n+++ b/p\n@@ -1,3 +1,3 @@\n a\n-b\n+x\n c\n", 1, 1,
       true},
      {"equal", "a\nb\n", "a\nb\n", "", 0, 0, true},
      {"CRLF against LF", "a\r\nb\r\n", "a\nb\n", "", 0, 0, true},
      {"final LF only", "a\nb", "a\nb\n", "", 0, 0, true},
      {"new note", "", "x\ny\n", "--- a/p\n+++ b/p\n@@ -1,0 +1,2 @@\n+x\n+y\n", 2, 0, true},
      {"all removed", "x\ny\n", "", "--- a/p\n+++ b/p\n@@ -1,2 +1,0 @@\n-x\n-y\n", 0, 2, true},
      {"changes at 1 and 9 of 9 merge", Lines(1, 9), "X\n" + Lines(2, 8) + "Y\n", std::nullopt, 2, 2, false},
      {"changes at 1 and 10 of 10 split", ten, "X\n" + Lines(2, 9) + "Y\n",
       "--- a/p\n+++ b/p\n@@ -1,4 +1,4 @@\n-line1\n+X\n line2\n line3\n line4\n"
       "@@ -7,4 +7,4 @@\n line7\n line8\n line9\n-line10\n+Y\n",
       2, 2, true},
      {"change in the middle of a long text", Lines(1, 40), Lines(1, 19) + "mid\n" + Lines(21, 40),
       "--- a/p\n+++ b/p\n@@ -17,7 +17,7 @@\n line17\n line18\n line19\n-line20\n+mid\n line21\n line22\n line23\n", 1,
       1, true},
      {"CRLF with a change", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n", std::nullopt, 1, 1, true},
      {"missing final LF with a change", "a\nb", "a\nc", std::nullopt, 1, 1, true},
      {"two LFs at the end", "a\n", "a\n\n", "--- a/p\n+++ b/p\n@@ -1,1 +1,2 @@\n a\n+\n", 1, 0, true},
      {"lone CR stays in its line", "a\rb\n", "a\nb\n", std::nullopt, 2, 1, true},
      {"insert at start", Lines(1, 5), "new\n" + Lines(1, 5), std::nullopt, 1, 0, true},
      {"append at end", Lines(1, 5), Lines(1, 5) + "new\n", std::nullopt, 1, 0, true},
      {"deletes before inserts", "a\nb\nc\nd\n", "a\nx\ny\nd\n",
       "--- a/p\n+++ b/p\n@@ -1,4 +1,4 @@\n a\n-b\n-c\n+x\n+y\n d\n", 2, 2, true},
      {"200 lines, three edits", Lines(1, 200),
       Lines(1, 49) + "fifty\n" + Lines(51, 120) + Lines(131, 199) + "end\nextra\n", std::nullopt, 3, 12, true},
  };
}

TEST(CreateUnified, Table) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    auto got = CreateUnified("p", c.original, c.proposed);
    ASSERT_TRUE(got);
    if (c.diff) {
      EXPECT_EQ(got->Text, *c.diff);
    }
    EXPECT_EQ(got->Additions, c.additions);
    EXPECT_EQ(got->Deletions, c.deletions);
    // No diff text is right only if the two texts are the same in canonical form; there is then
    // nothing to apply, so the remaining checks are passed over.
    if (got->Text.empty()) {
      EXPECT_EQ(Canonical(c.original), Canonical(c.proposed));
      continue;
    }
    // Counting from the finished text has to give the same numbers as the edit script did.
    const Counts counted = CountChanges(got->Text);
    EXPECT_EQ(counted.Additions, c.additions);
    EXPECT_EQ(counted.Deletions, c.deletions);
    ExpectPatchApplies(c.original, c.proposed, got->Text);
    if (c.gnuSame) {
      EXPECT_EQ(Headers(got->Text), GnuHeaders(c.original, c.proposed));
    }
  }
}

TEST(CreateUnified, SevenEqualLinesMergeIntoOneHunk) {
  auto got = CreateUnified("p", Lines(1, 9), "X\n" + Lines(2, 8) + "Y\n");
  ASSERT_TRUE(got);
  EXPECT_EQ(Headers(got->Text), std::vector<std::string>{"@@ -1,9 +1,9 @@"});
  // GNU diff splits this one; patch still applies ours.
  EXPECT_EQ(GnuHeaders(Lines(1, 9), "X\n" + Lines(2, 8) + "Y\n").size(), 2u);
}

// Random edits of distinct lines keep the LCS unique, so GNU diff's hunks
// are ours wherever no two changes lie exactly 7 equal lines apart.
TEST(CreateUnified, RandomEditsAgreeWithGnu) {
  // The fixed seed gives the same edits on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // From 0 to 199 lines, so an empty note can come up as well.
    const int n = static_cast<int>(rng() % 200);
    std::string original;
    std::string proposed;
    int fresh = 0;
    // Counts the equal lines since the last change. It stays at -1 until the first change, so that
    // seven equal lines at the start aren't taken for a gap between two changes.
    int equalRun = -1;  // -1: no change seen yet
    bool sevenGap = false;
    auto noteEqual = [&] {
      if (equalRun >= 0) {
        ++equalRun;
      }
    };
    auto noteChange = [&] {
      // Looks at the run that ends with this change, so it must come before the reset to 0.
      if (equalRun == 7) {
        sevenGap = true;
      }
      equalRun = 0;
    };
    for (int i = 0; i < n; ++i) {
      const std::string line = "orig" + std::to_string(i) + "\n";
      original += line;
      // About one line in twenty is removed and one in twenty gets a new line put before it; the
      // rest are kept.
      const unsigned roll = rng() % 20;
      if (roll == 0) {
        noteChange();  // removed
      } else if (roll == 1) {
        proposed += "new" + std::to_string(fresh++) + "\n";
        // The order follows the proposal: the new line ends the run of equal lines, then the kept
        // line starts the next one.
        noteChange();
        proposed += line;
        noteEqual();
      } else {
        proposed += line;
        noteEqual();
      }
    }
    auto got = CreateUnified("notes/r.md", original, proposed);
    ASSERT_TRUE(got);
    // A round may roll no edit at all; the diff is then empty and patch has nothing to apply.
    if (original == proposed) {
      EXPECT_TRUE(got->Text.empty());
      continue;
    }
    ExpectPatchApplies(original, proposed, got->Text);
    // Applying the diff is checked in every round with a change, but the headers only where no gap
    // of 7 came up, since GNU splits there and CreateUnified doesn't.
    if (!sevenGap) {
      EXPECT_EQ(Headers(got->Text), GnuHeaders(original, proposed)) << got->Text;
    }
  }
}

// The two texts share no line, so nothing is taken off as a prefix and the table would need 20001
// x 20001 cells, about 400 million against the bound of 16777216.
TEST(CreateUnified, RefusesTablesPastTheBound) {
  std::string a;
  std::string b;
  for (int i = 0; i < 20000; ++i) {
    a += "a" + std::to_string(i) + "\n";
    b += "b" + std::to_string(i) + "\n";
  }
  auto got = CreateUnified("p", a, b);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "the note and the proposal are too long to compare");
  // A shared beginning is no part of the table: a long note edited at its end compares.
  auto tail = CreateUnified("p", a, a + "more\n");
  // All 20000 lines match as the prefix, which leaves n = 0 and m = 1 and a table of two cells.
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->Additions, 1);
}

TEST(CountChanges, Table) {
  struct CountCase {
    std::string diff;
    int additions;
    int deletions;
  };
  // Covers empty input, a last line without LF, and lines that are neither added nor removed, such
  // as context and the backslash note. In the last row "---" and "----x" are both skipped by their
  // first three characters, so just the bare "-" and "+" count.
  const CountCase cases[] = {
      {"", 0, 0},
      {"--- a/p\n+++ b/p\n@@ -1,1 +1,1 @@\n-a\n+b\n", 1, 1},
      {"--- a/p\n+++ b/p\n@@ -1,1 +1,2 @@\n a\n+++x\n+y", 1, 0},  // "+++" skipped, last line without LF counts
      {"+a\n+b\n-c\n context\n\\ No newline\n", 2, 1},
      {"---\n----x\n-\n+\n", 1, 1},
  };
  for (const CountCase& c : cases) {
    const Counts got = CountChanges(c.diff);
    EXPECT_EQ(got.Additions, c.additions) << c.diff;
    EXPECT_EQ(got.Deletions, c.deletions) << c.diff;
  }
}

}  // namespace
}  // namespace quorl::plugins::agents_tools_window::backend::diff
