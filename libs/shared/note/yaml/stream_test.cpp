/*
 * Checks that the streaming reader and the tree reader give the same answer for the same text.
 * Every test feeds its texts to ExpectSameReading, which reads each one twice per reader, as a
 * plain value and as a mapping, and compares either the values through Same or the error messages.
 * No expected results are written down, so a text may be valid or broken; only a difference
 * between the readers counts as a failure. The texts come from fixed lists, size and nesting
 * limits, seed files and random combinations.
 */
#include "shared/note/yaml/stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "shared/note/yaml/yaml.h"

namespace quorl::shared::note::yaml {
namespace {

// Equal in everything a reader gives: kind, literal, range, texts, and
// members in their written order.
bool Same(const Value& a, const Value& b) {
  // The literal is compared because operator== takes integers by value: 0x1F equals 31 there, but
  // a reader that lost the written form must fail here.
  if (a.kind() != b.kind() || a.literal() != b.literal() || a.fits_int64() != b.fits_int64()) return false;
  // Equality also proves that two lists have the same length, so the loop below can index b with
  // a's positions.
  if (!(a == b)) return false;
  if (a.is_list()) {
    for (size_t i = 0; i < a.items().size(); ++i) {
      // The recursion repeats the literal check at depth; without it [0x1F] and [31] would pass as
      // the same list.
      if (!Same(a.items()[i], b.items()[i])) return false;
    }
  }
  if (a.is_map()) {
    if (a.members().size() != b.members().size()) return false;
    for (size_t i = 0; i < a.members().size(); ++i) {
      if (a.members()[i].first != b.members()[i].first || !Same(a.members()[i].second, b.members()[i].second)) {
        return false;
      }
    }
  }
  return true;
}

// The streaming reading against Parse and DecodeNode, as a value and as a
// mapping: the same value, or the same error.
void ExpectSameReading(const std::string& text) {
  for (bool mapping : {false, true}) {
    const auto fast = internal::ReadValue(text, mapping);
    const auto plain = internal::DecodeThroughTree(text, mapping);
    // ASSERT_EQ leaves only this helper, not the calling test, and it must stop here because the
    // lines below assume both readings succeeded or both failed. When they differ, the message
    // comes from the one that failed: if fast holds a value, plain holds the error.
    ASSERT_EQ(fast.has_value(), plain.has_value())
        << "mapping=" << mapping << " text:\n" << text << "\n"
        << (fast ? plain.error().Message() : fast.error().Message());
    if (fast) {
      EXPECT_TRUE(Same(*fast, *plain)) << "mapping=" << mapping << " text:\n" << text;
    } else {
      // The whole message has to match, including any line number it names.
      EXPECT_EQ(fast.error().Message(), plain.error().Message()) << "mapping=" << mapping << " text:\n" << text;
    }
  }
}

TEST(YamlStreamTest, ReadsAsTheTreeDoes) {
  const std::vector<std::string> texts = {
      "",
      "  \n\t\n",
      "# only a comment\n",
      "---\n",
      "~\n",
      "!!null x\n",
      "12\n",
      "- a\n- b\n",
      "title: A\ncount: 0x1F\nbig: 123456789012345678901234567890\nf: 1e400\nn: .nan\n",
      "a: !!int x\n",
      "a: !!float 3\nb: !!bool yes\nc: !!timestamp 2001-12-14\nd: !!timestamp nope\n",
      "!!int k: 1\n",
      "!!str 5: f\n! 12: x\n'q': \"e\"\n",
      "a: 1\nb: 2\na: 3\n",
      "a: 1\nb:\n  c: 1\n  c: 2\na: 2\n",
      "k1: 1\nk2: 2\nk3: 3\nk4: 4\nk5: 5\nk6: 6\nk7: 7\nk8: 8\nk9: 9\nk10: 10\nk3: again\n",
      "x: &a [1, 2]\ny: *a\nz: *a\n",
      "x: &a {k: v}\n*a : 1\n",
      "&k key: 1\n*k : 2\n",
      "x: &s text\n*s : 2\ny: *s\n",
      "a: &a [1, *a]\n",
      "a: *nope\n",
      "a: 1\n---\nb: 2\n",
      "[a, b]: 1\n",
      "{a: 1}: 2\n",
      "? [a]\n: 1\n",
      "a: b: c\n",
      "a:\n- 1\n - 2\n",
      "\"unclosed\n",
      "a: |\n  line\n\n  more\nb: >-\n  folded\n  text\n",
      "list:\n  - to: \"[[A]]\"\n    role: parent\n  - to: B\n    role: ref\n",
      "a: &x 1\nb: !!str &y 2\nc: [*x, *y]\n",
      "\xff\xfe: bad bytes\n",
      "a: \"\\ud800\"\n",
  };
  for (const std::string& text : texts) ExpectSameReading(text);
}

TEST(YamlStreamTest, NestingAndAliasBoundsAsTheTreeDoes) {
  // 300 nested lists exceed kMaxDepth (256), while 255 stay just under it, so both sides of the
  // bound are read.
  ExpectSameReading(std::string(300, '[') + std::string(300, ']'));
  ExpectSameReading(std::string(255, '[') + std::string(255, ']'));
  // Aliases that multiply.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  // Each line lists the previous anchor ten times: a holds 10 texts, b stands for 100, and h would
  // reach 100,000,000, far beyond kMaxAliasNodes.
  for (char c = 'b'; c <= 'h'; ++c) {
    // Starting from a std::string matters: a bare literal plus a char would be pointer arithmetic,
    // not concatenation.
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + prev;
    bomb += "]\n";
    prev = c;
  }
  ExpectSameReading(bomb);
  // An anchored list nested near the bound, then aliased deeper.
  ExpectSameReading("a: &a " + std::string(200, '[') + std::string(200, ']') + "\nb: " + std::string(100, '[') + "*a" +
                    std::string(100, ']') + "\n");
}

// Long texts are counted before they are read: the counts must not change
// what is read, also where the text breaks off or repeats a key far down.
TEST(YamlStreamTest, LongTextsReadAsTheTreeDoes) {
  std::string text;
  for (int i = 0; i < 6000; ++i) text += "key" + std::to_string(i) + ": [" + std::to_string(i) + ", x]\n";
  ExpectSameReading(text);
  ExpectSameReading(text + "key17: again\n");
  ExpectSameReading(text + "bad: [\n");
  ExpectSameReading(text + "list:\n  - 1\n  - {a: 1, b: *nope}\n");
}

TEST(YamlStreamTest, FuzzSeedsReadAsTheTreeDoes) {
  const std::filesystem::path dir = std::filesystem::path(QUORL_SOURCE_DIR) / "libs/shared/note/yaml/corpus/yaml_fuzz";
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Binary mode keeps line endings and odd bytes as stored, so the readers see exactly the
    // seed's content.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ExpectSameReading(text.str());
    ++seeds;
  }
  // Without this check an empty directory would let the test pass having compared nothing.
  EXPECT_GT(seeds, 0);
}

// Texts put together from pieces that are often wrong in small ways.
TEST(YamlStreamTest, GeneratedTextsReadAsTheTreeDoes) {
  const std::vector<std::string> pieces = {
      "a: 1\n",      "b: x\n",       "a: 2\n",        "c:\n",        "  - 1\n",       "  - &l [1, 2]\n",
      "  d: 1\n",    "  d: 2\n",     "e: &m {k: v}\n", "f: *m\n",     "g: *l\n",       "*m : 1\n",
      "h: !!int z\n", "i: !!float 1\n", "j: 'q''s'\n", "k: \"\\x41\"\n", "- 3\n",        "l: [a, {b: c}]\n",
      "m: |\n  t\n", "# c\n",        "n: &s s\n",     "*s : 2\n",    "o: *s\n",       "p: [\n",
      "]\n",         "---\n",        "q: ~\n",        "? r\n",       ": 1\n",         "  - x\n",
  };
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 9);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += pieces[pick(rng)];
    ExpectSameReading(text);
    // A fatal failure inside the helper does not end this loop by itself; stopping here avoids
    // thousands of follow-up reports.
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace quorl::shared::note::yaml
