#include "core/kernel/domain/chunking/chunking.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace quorl::core::kernel::domain::chunking {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Word i of a text of equal words: four letters, unique per index, so that
// byte offsets follow from indexes (word i spans [5i, 5i + 4)).
std::string EqualWord(size_t i) {
  std::string w = "aaaa";
  w[3] = static_cast<char>('a' + i % 26);
  w[2] = static_cast<char>('a' + (i / 26) % 26);
  return w;
}

// Equal words, those in [from, to) read as code ("a{}c", the same length).
std::string EqualWordsMisspelt(size_t n, size_t from, size_t to) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += ' ';
    s += (i >= from && i < to) ? "a{}c" : EqualWord(i);
  }
  return s;
}

std::string EqualWords(size_t n) { return EqualWordsMisspelt(n, 0, 0); }

// The byte range of words [s, e) in a text of EqualWords.
struct Span {
  int64_t start;
  int64_t length;
  friend bool operator==(const Span&, const Span&) = default;
};
Span Words(int64_t s, int64_t e) { return {5 * s, 5 * (e - 1) + 4 - 5 * s}; }
Span SpanOf(const Chunk& c) { return {c.Start, c.Length}; }
std::vector<Span> SpansOf(const std::vector<Chunk>& chunks) {
  std::vector<Span> out;
  for (const Chunk& c : chunks) out.push_back(SpanOf(c));
  return out;
}
void PrintTo(const Span& s, std::ostream* os) { *os << "{" << s.start << ", " << s.length << "}"; }

TEST(ResolveTest, Table) {
  struct Case {
    Sizes in;
    Sizes want;
  };
  const Case cases[] = {
      {{0, 0, 0, 0, 0}, {200, 50, 40, 10, 1000}},
      {{-5, 0, 0, 0, 0}, {-1, 50, 40, 10, 1000}},
      {{10, 5, 15, 7, 0}, {10, 5, 9, 4, 1000}},
      {{0, 0, -3, -3, 0}, {200, 50, 0, 0, 1000}},
      // Negative small size and limit take their defaults.
      {{0, -7, 0, 0, -1}, {200, 50, 40, 10, 1000}},
      // A size of one leaves no room for overlap, so windows still advance.
      {{1, 1, 0, 0, 5}, {1, 1, 0, 0, 5}},
      // Whole-text mode keeps the large overlap, bounds are not applied to it.
      {{-1, 0, 500, 0, 0}, {-1, 50, 500, 10, 1000}},
      {{300, 60, 500, 0, 0}, {300, 60, 299, 10, 1000}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.in.Resolve(), c.want) << c.in.Large << " " << c.in.Small << " " << c.in.LargeOverlap << " "
                                     << c.in.SmallOverlap << " " << c.in.Limit;
  }
}

TEST(IsLegibleTest, Table) {
  const Legibility defaults{};
  struct Case {
    std::string text;
    Legibility thresholds;
    bool want;
  };
  const Case cases[] = {
      {"1234 5678", defaults, false},  // no letters
      {"the cat sat", defaults, true},
      {"", defaults, false},
      {" \t\n ", defaults, false},
      {"\xC2\xA0\xE2\x80\x83", defaults, false},  // no-break and em spaces are white space
      {"na\xC3\xAFve caf\xC3\xA9 Stra\xC3\x9F" "e", defaults, true},
      {"e\xCC\x81t\xC3\xA9 d\xC3\xA9j\xC3\xA0", defaults, true},  // a combining mark is allowed inside
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87", defaults, true},  // Japanese
      {"don\xE2\x80\x99t stop now", defaults, true},  // right single quotation mark
      {"the cat \xE2\x80\x94 sat", defaults, true},   // an em dash weighs nothing
      {"(word), it's fine", defaults, true},          // punctuation around the letters weighs nothing
      // What notes are made of: dates, times, numbers, markup, links, code.
      {"# 2026-03-02\n\n- Morning: [[Team meeting 2026-03-02]].\n- Afternoon: read a chapter from the [[Reading "
       "list]].",
       defaults, true},
      {"# 2026-03-04\n\n- Cooked [[Recipe - lentil soup]].\n- Updated the [[Weekly plan]].", defaults, true},
      {"#### 2021-06-11\nbread paper read kadarodo", defaults, true},
      {"# 2027-13-45\nshort", defaults, true},
      {"## 12:30 \xE2\x80\x93 14:00\nlunch", defaults, true},
      {"| 2021-06-11 | 3 | 4.50 |\n|---|---|---|\n| bread | 12 | 1,000 |", defaults, true},
      {"<div class=\"callout\"><p>Remember the milk</p></div>", defaults, true},
      {"<table><tr><td>bread</td><td>2</td></tr></table>", defaults, true},
      {"See [the docs](https://example.com/docs/2027/01/05/index.html?ref=abc_def).", defaults, true},
      {"Found at https://example.com/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t", defaults, true},
      {"Run `make_install` then `git commit -m`", defaults, true},
      {"Installed into /usr/local/share/quorl/plugins yesterday", defaults, true},
      {"Deployed at 2026-03-02T10:00:00Z", defaults, true},
      {"Q3 OKR review at 10am, COVID-19 rules, 3pm", defaults, true},
      {"a/b cat dog", defaults, true},
      {"x_y cat", defaults, true},
      {"\xF0\x9F\x8E\x89 party", defaults, true},  // an emoji weighs nothing
      {"\xD9\xA1\xD9\xA2\xD9\xA3 abc", defaults, true},  // Arabic-Indic digits are numbers too
      {"abc 12345678", defaults, true},
      {"Notes ![img](data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==) "
       "taken on the trip to the coast",
       defaults, true},
      {"Logo iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg== "
       "from the old site, kept for the record of the project",
       defaults, true},  // one blob weighs no more than a long word
      // What the test exists for.
      {"pU3KGCUwux1tEyze1iN7LtkeP3IfyxlxF0SU1kk8nVw0YL4xIB5p/tqg7ui5mX9cfCmZ/a/lkyU8\n"
       "1lSvTfrXFCegrrP+6SMvivIhH57kkcWxC+y1Vjv8Hm+TQn7LyP4pVeXNjkbcjtS3wnZNKlpNdncG\n"
       "+F2GkAJK1r2jQBvpyMvMyTX2zR9hImrhUziuGjQATTO6DSRqwEyBsbryPjv57vX3nytJNK+H9VIL",
       defaults, false},  // base64
      {"00000000: 69b9 4b0d 982e 85bb 55b6 72a8 7263 7acd  i.K.....U.r.rcz.\n"
       "00000010: 7466 fcb6 0e0e 8ff1 8463 b0e4 b2ba 2970  tf.......c....)p\n"
       "00000020: 3474 f064 ac68 f700 f5b0 2b3d c666 f45b  4t.d.h....+=.f.[",
       defaults, false},  // a hex dump
      {"00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 0a 1f 8b 08  |Hello, world....|", defaults, false},
      {"3f786850e387550fdab836ed7d6dc881de23001b 550e8400-e29b-41d4-a716-446655440000 "
       "89e6c98d92887913cadf06b2adb97f26cde4849b",
       defaults, false},  // hashes and identifiers
      {"!function(e,t){\"object\"==typeof exports&&\"undefined\"!=typeof module?module.exports=t():\"function\"=="
       "typeof define&&define.amd?define(t):(e=e||self).Vue=t()}(this,function(){\"use strict\";var "
       "e=Object.freeze({});function t(e){return null==e}function n(e){return null!=e}",
       defaults, false},  // minified code
      {"x\xC2\xB7y=a;b{c}d x\xC2\xB7y=a;b{c}d cat", defaults, false},  // pieces dense in punctuation
      {"x\xC2\xB7y=a;b{c}d x\xC2\xB7y=a;b{c}d cat", {0.5, -1}, true},
      {"ab12", {0.5, 0}, false},  // hexadecimal has no letters
      {"it's", {0.75, 0}, true},  // exactly the alphabetic share
      {"it's", {0.76, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLegible(c.text, c.thresholds), c.want) << c.text;
  }
}

TEST(IsLegibleTest, RandomBytesAreIllegible) {
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    std::string text(2000, '\0');
    for (char& c : text) c = static_cast<char>(rng() % 256);
    EXPECT_FALSE(IsLegible(text, {})) << round;
  }
}

TEST(CutTest, EmptyOrBlankGivesNothing) {
  for (const char* text : {"", "   ", "\n\n\t"}) {
    EXPECT_THAT(Cut(text, {}, {}, {}), IsEmpty());
    EXPECT_THAT(Cut(text, {}, {.Large = -1}, {}), IsEmpty());
  }
}

TEST(CutTest, ThirtyWordsMakeOneLargeWithOneSmall) {
  const std::string text = EqualWords(30);
  const auto chunks = Cut(text, {}, {}, {});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(SpanOf(chunks[0]), Words(0, 30));
  EXPECT_EQ(chunks[0].Location, "");
  EXPECT_THAT(SpansOf(chunks[0].Small), ElementsAre(Words(0, 30)));
  EXPECT_EQ(chunks[0].ExtractText(text), text);
}

TEST(CutTest, WindowsOverlapAndSmallChunksNestByTheirMiddle) {
  const std::string text = EqualWords(250);
  const auto chunks = Cut(text, {}, {}, {});
  ASSERT_THAT(SpansOf(chunks), ElementsAre(Words(0, 200), Words(160, 250)));
  // 160-210 reaches past the first large chunk: it goes to the second, which
  // holds it wholly and starts before its middle.
  EXPECT_THAT(SpansOf(chunks[0].Small), ElementsAre(Words(0, 50), Words(40, 90), Words(80, 130), Words(120, 170)));
  EXPECT_THAT(SpansOf(chunks[1].Small), ElementsAre(Words(160, 210), Words(200, 250)));
  for (const Chunk& large : chunks) {
    for (const Chunk& small : large.Small) EXPECT_THAT(small.Small, IsEmpty());
  }
}

TEST(CutTest, SmallChunkWithMiddleInDroppedWindowIsDropped) {
  // Words 10-15 read as code, so the middle window (10-20) fails the test.
  const std::string text = EqualWordsMisspelt(30, 10, 16);
  const auto chunks = Cut(text, {}, {.Large = 10, .Small = 4, .LargeOverlap = -1, .SmallOverlap = -1}, {});
  ASSERT_THAT(SpansOf(chunks), ElementsAre(Words(0, 10), Words(20, 30)));
  EXPECT_THAT(SpansOf(chunks[0].Small), ElementsAre(Words(0, 4), Words(4, 8)));
  // 16-20 is legible, but its middle lies only in the dropped window.
  EXPECT_THAT(SpansOf(chunks[1].Small), ElementsAre(Words(20, 24), Words(24, 28), Words(28, 30)));
}

TEST(CutTest, SmallChunksAfterTheLastLargeChunkAreDropped) {
  // Words 10-14 read as code, so the last window (10-20) fails the test, while
  // the small chunk over 15-20 passes it.
  const std::string text = EqualWordsMisspelt(20, 10, 15);
  const auto chunks = Cut(text, {}, {.Large = 10, .Small = 5, .LargeOverlap = -1, .SmallOverlap = -1}, {});
  ASSERT_THAT(SpansOf(chunks), ElementsAre(Words(0, 10)));
  EXPECT_THAT(SpansOf(chunks[0].Small), ElementsAre(Words(0, 5), Words(5, 10)));
}

TEST(CutTest, VeryLongWordIsInLargeChunkButNoSmallChunk) {
  const std::string before = EqualWords(20);
  const std::string long_word(1500, 'x');
  const std::string text = before + " " + long_word + " " + before;
  const int64_t word_start = static_cast<int64_t>(before.size()) + 1;
  const int64_t word_end = word_start + 1500;
  for (int64_t large : {0, -1}) {
    SCOPED_TRACE(large);
    const auto chunks = Cut(text, {}, {.Large = large}, {});
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].Start, 0);
    EXPECT_EQ(chunks[0].End(), static_cast<int64_t>(text.size()));
    // The window is split around the long word, which is left out alone.
    ASSERT_EQ(chunks[0].Small.size(), 2u);
    EXPECT_EQ(SpanOf(chunks[0].Small[0]), Words(0, 20));
    EXPECT_EQ(chunks[0].Small[1].Start, word_end + 1);
    EXPECT_EQ(chunks[0].Small[1].End(), static_cast<int64_t>(text.size()));
    for (const Chunk& small : chunks[0].Small) {
      EXPECT_TRUE(small.End() <= word_start || small.Start >= word_end);
    }
  }
}

TEST(CutTest, WindowSplitAtLimitInCharacters) {
  // Each word is three characters but six bytes: the limit counts characters.
  const std::string e3 = "\xC3\xA9\xC3\xA9\xC3\xA9";
  const std::string text = e3 + " " + e3 + " " + e3 + " " + e3 + " " + e3 + " " + e3;
  const auto chunks = Cut(text, {}, {.Limit = 12}, {});
  ASSERT_EQ(chunks.size(), 1u);
  ASSERT_EQ(chunks[0].Small.size(), 2u);
  EXPECT_EQ(chunks[0].Small[0].ExtractText(text), e3 + " " + e3 + " " + e3);
  EXPECT_EQ(chunks[0].Small[1].ExtractText(text), e3 + " " + e3 + " " + e3);

  const auto whole = Cut(text, {}, {.Limit = 23}, {});
  ASSERT_EQ(whole.size(), 1u);
  ASSERT_EQ(whole[0].Small.size(), 1u);
  EXPECT_EQ(whole[0].Small[0].ExtractText(text), text);
}

TEST(CutTest, PieceLongOnlyThroughWhiteSpaceIsDropped) {
  const std::string text = "abc" + std::string(30, ' ') + "def";
  const auto chunks = Cut(text, {}, {.Limit = 20}, {});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].ExtractText(text), text);
  EXPECT_THAT(chunks[0].Small, IsEmpty());
}

TEST(CutTest, PartStartsLabelTheirDivisions) {
  // "intro words" | part A | part B; a start at the text's length, one at a
  // negative offset and one at 0 shadowed by a later one at 0 are handled.
  const std::string text = "intro words\nalpha beta\ngamma delta";
  const std::vector<PartStart> parts = {
      {"B", 23}, {"beyond", static_cast<int64_t>(text.size())}, {"A", 12}, {"negative", -1},
  };
  const auto chunks = Cut(text, parts, {}, {});
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].ExtractText(text), "intro words");
  EXPECT_EQ(chunks[0].Location, "");
  EXPECT_EQ(chunks[1].ExtractText(text), "alpha beta");
  EXPECT_EQ(chunks[1].Location, "A");
  EXPECT_EQ(chunks[2].ExtractText(text), "gamma delta");
  EXPECT_EQ(chunks[2].Location, "B");
  for (const Chunk& c : chunks) {
    ASSERT_EQ(c.Small.size(), 1u);
    EXPECT_EQ(SpanOf(c.Small[0]), SpanOf(c));
    EXPECT_EQ(c.Small[0].Location, c.Location);
  }

  const std::vector<PartStart> at_zero = {{"first", 0}, {"second", 0}};
  const auto labelled = Cut(text, at_zero, {}, {});
  ASSERT_EQ(labelled.size(), 1u);
  EXPECT_EQ(labelled[0].Location, "second");
  EXPECT_EQ(labelled[0].ExtractText(text), text);
}

TEST(CutTest, WordAcrossAPartStart) {
  const std::string text = "alpha beta gamma";  // "beta" spans 6-10; the part starts at 8
  const std::vector<PartStart> parts = {{"T", 8}};

  // Windowed: each division cuts the word at its own bound.
  const auto windowed = Cut(text, parts, {}, {});
  ASSERT_EQ(windowed.size(), 2u);
  EXPECT_EQ(windowed[0].ExtractText(text), "alpha be");
  EXPECT_EQ(windowed[1].ExtractText(text), "ta gamma");
  EXPECT_EQ(windowed[1].Location, "T");

  // Whole text: the word belongs to no small chunk.
  const auto whole = Cut(text, parts, {.Large = -1}, {});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].ExtractText(text), text);
  EXPECT_EQ(whole[0].Location, "");
  ASSERT_EQ(whole[0].Small.size(), 2u);
  EXPECT_EQ(whole[0].Small[0].ExtractText(text), "alpha");
  EXPECT_EQ(whole[0].Small[0].Location, "");
  EXPECT_EQ(whole[0].Small[1].ExtractText(text), "gamma");
  EXPECT_EQ(whole[0].Small[1].Location, "T");
}

TEST(CutTest, WholeTextModeKeepsTheWholeChunkWhenASectionIsLegible) {
  std::string dump;
  for (int i = 0; i < 40; ++i) dump += "7a3f ";
  const int64_t part = static_cast<int64_t>(dump.size());
  const std::string text = dump + "the cat sat on the mat";
  const std::vector<PartStart> parts = {{"Words", part}};
  // The whole text is mostly a dump, yet one of its sections is prose.
  ASSERT_FALSE(IsLegible(text, {}));
  const auto whole = Cut(text, parts, {.Large = -1}, {});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].ExtractText(text), text);
  ASSERT_EQ(whole[0].Small.size(), 1u);
  EXPECT_EQ(whole[0].Small[0].ExtractText(text), "the cat sat on the mat");
  // Windowed, the legible part stands on its own.
  const auto windowed = Cut(text, parts, {}, {});
  ASSERT_EQ(windowed.size(), 1u);
  EXPECT_EQ(windowed[0].Location, "Words");
  // With no legible section, whole-text mode gives nothing.
  EXPECT_THAT(Cut(dump + dump, parts, {.Large = -1}, {}), IsEmpty());
}

TEST(CutTest, WholeTextModeCutsSmallChunksPartByPart) {
  const std::string text = "lead words here\n# One\nfirst section text\n# Two\nsecond section text";
  const std::vector<PartStart> parts = {{"One", 16}, {"Two", 41}};
  const auto chunks = Cut(text, parts, {.Large = -1, .Small = 2, .SmallOverlap = -1}, {});
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].Start, 0);
  EXPECT_EQ(chunks[0].End(), static_cast<int64_t>(text.size()));
  std::vector<std::pair<std::string, std::string>> got;
  for (const Chunk& s : chunks[0].Small) got.emplace_back(std::string(s.ExtractText(text)), s.Location);
  using P = std::pair<std::string, std::string>;
  EXPECT_THAT(got, ElementsAre(P{"lead words", ""}, P{"here", ""}, P{"# One", "One"}, P{"first section", "One"},
                               P{"text", "One"}, P{"# Two", "Two"}, P{"second section", "Two"}, P{"text", "Two"}));
}

TEST(ChunksTest, ConvertsLargeThenItsSmallChunks) {
  const std::string text = EqualWords(250);
  std::vector<std::pair<int64_t, bool>> calls;
  const auto converted = Chunks(text, {}, {}, {}, [&](const Chunk& cut, bool is_large) {
    calls.emplace_back(cut.Start, is_large);
    shared::note::domain::Chunk c;
    c.Start = cut.Start;
    c.Length = cut.Length;
    c.Text = std::string(cut.ExtractText(text));
    return c;
  });
  ASSERT_EQ(converted.size(), 2u);
  EXPECT_EQ(converted[0].Small.size(), 4u);
  EXPECT_EQ(converted[1].Small.size(), 2u);
  EXPECT_EQ(converted[1].Small[1].Start, Words(200, 250).start);
  using C = std::pair<int64_t, bool>;
  EXPECT_THAT(calls, ElementsAre(C{0, true}, C{0, false}, C{200, false}, C{400, false}, C{600, false},
                                 C{800, true}, C{800, false}, C{1000, false}));
}

// Random texts of letters, digits, punctuation, multi-byte, invalid bytes and
// white space: whatever is kept must pass the test on its own bytes, stay
// within the limit, start and end on word bounds, and nest by its middle.
// (Small chunks follow window order, so a piece of a split window may start
// after a piece of the next window.)
TEST(CutTest, RandomTextsKeepOnlyLegibleChunksOnWordBounds) {
  const std::vector<std::string> pieces = {
      "cat", "dog", "the", "a/b", "1234", "x_y", "it's", "(word),", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
      "\xFF", "\xE2\x80\x94", "e\xCC\x81", "\xE2\x82", "--", "9"};
  const std::vector<std::string> spaces = {" ", " ", " ", "\n", "\t", "  ", "\xC2\xA0", "\xE3\x80\x80"};
  std::mt19937 rng(7);
  int64_t large_count = 0, small_count = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    const int words = std::uniform_int_distribution<int>(0, 400)(rng);
    for (int i = 0; i < words; ++i) {
      text += pieces[rng() % pieces.size()];
      if (rng() % 4 == 0) text += pieces[rng() % pieces.size()];
      text += spaces[rng() % spaces.size()];
    }
    std::vector<PartStart> parts;
    const int part_count = std::uniform_int_distribution<int>(0, 5)(rng);
    for (int i = 0; i < part_count; ++i) {
      parts.push_back({"p" + std::to_string(i), static_cast<int64_t>(rng() % (text.size() + 10)) - 5});
    }
    const Sizes sizes{.Large = (rng() % 3 == 0) ? -1 : static_cast<int64_t>(5 + rng() % 60),
                      .Small = static_cast<int64_t>(2 + rng() % 15),
                      .LargeOverlap = static_cast<int64_t>(rng() % 8) - 1,
                      .SmallOverlap = static_cast<int64_t>(rng() % 5) - 1,
                      .Limit = static_cast<int64_t>(10 + rng() % 80)};
    const Legibility legibility{rng() % 2 ? 0.0 : 0.4, rng() % 3 ? 0.0 : 0.5};
    auto on_word_bounds = [&](const Chunk& c) {
      const std::string_view bytes = c.ExtractText(text);
      if (bytes.empty()) return false;
      if (base::TrimSpace(bytes).size() != bytes.size()) return false;
      return true;
    };
    for (const Chunk& large : Cut(text, parts, sizes, legibility)) {
      ++large_count;
      small_count += static_cast<int64_t>(large.Small.size());
      EXPECT_TRUE(IsLegible(large.ExtractText(text), legibility)) << round;
      EXPECT_TRUE(on_word_bounds(large)) << round;
      for (const Chunk& small : large.Small) {
        EXPECT_TRUE(IsLegible(small.ExtractText(text), legibility)) << round;
        EXPECT_TRUE(on_word_bounds(small)) << round;
        EXPECT_LE(static_cast<int64_t>(base::RuneCount(small.ExtractText(text))), sizes.Limit) << round;
        EXPECT_GE(small.ComputeMiddle(), large.Start) << round;
        EXPECT_LT(small.ComputeMiddle(), large.End()) << round;
      }
    }
  }
  // The mix is meant to keep some chunks and drop others.
  EXPECT_GT(large_count, 200);
  EXPECT_GT(small_count, 1000);
}

TEST(WholeCharactersTest, Table) {
  // "ab€cd": "€" is E2 82 AC at bytes 2-4.
  const std::string text = "ab\xE2\x82\xAC" "cd";
  const auto total = static_cast<int64_t>(text.size());
  struct Case {
    int64_t offset;
    std::string window;
    int64_t total;
    int64_t want_offset;
    std::string want;
  };
  const Case cases[] = {
      // At offset 0 a leading continuation byte stays.
      {0, "\x82\xAC" "cd", total, 0, "\x82\xAC" "cd"},
      // Elsewhere it goes, and the offset moves past it.
      {5, "\xAC" "cd", 20, 6, "cd"},
      {3, "\x82\xAC" "cd", total, 5, "cd"},
      // A window ending with two bytes of a three-byte character loses them.
      {0, "ab\xE2\x82", total, 0, "ab"},
      {0, "ab\xE2", total, 0, "ab"},
      // A whole character at the end stays.
      {0, "ab\xE2\x82\xAC", total, 0, "ab\xE2\x82\xAC"},
      // The end of the text is never trimmed.
      {0, "ab\xE2\x82", 4, 0, "ab\xE2\x82"},
      // Malformed endings are left as they are: a second byte out of range
      // after E0, a lone continuation byte, a byte that begins nothing.
      {0, "ab\xE0\x80", 10, 0, "ab\xE0\x80"},
      {0, "ab\xED\xA0", 10, 0, "ab\xED\xA0"},
      {0, "ab\x82", 10, 0, "ab\x82"},
      {0, "ab\xF8", 10, 0, "ab\xF8"},
      {0, "ab\xF0\x9F\x98", 10, 0, "ab"},
      {0, "ab\xF0\x8F\x98", 10, 0, "ab\xF0\x8F\x98"},
      {0, "", 10, 0, ""},
      {4, "\x80\x80", 10, 6, ""},
  };
  for (const Case& c : cases) {
    const Window got = WholeCharacters(c.offset, c.window, c.total);
    EXPECT_EQ(got.Offset, c.want_offset) << c.offset << " " << c.window;
    EXPECT_EQ(got.Bytes, c.want) << c.offset << " " << c.window;
  }
}

}  // namespace
}  // namespace quorl::core::kernel::domain::chunking
