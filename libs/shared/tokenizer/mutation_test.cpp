// A bounded run of random mutations (fixed seed, fixed count) over the
// readers: each mutated input gives an error or a result, never a crash or
// a read out of bounds (the sanitizer builds run this test too).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "shared/tokenizer/charsmap.h"
#include "shared/tokenizer/testing/charsmap_builder.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {
namespace {

// Rounds of each test; one round is one mutated input.
constexpr int kRounds = 20000;

// Makes one to four random edits to a copy of s. The position may equal the size: an insert then
// appends, while the other edits do nothing, which also covers an empty s.
std::string Mutate(std::mt19937& rng, std::string s, std::string_view alphabet) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:  // flip a byte
        if (at < s.size()) s[at] = static_cast<char>(rng());
        break;
      case 1:  // insert a byte of the alphabet
        s.insert(at, 1, alphabet[rng() % alphabet.size()]);
        break;
      case 2:  // delete a stretch
        if (at < s.size()) s.erase(at, 1 + rng() % 8);
        break;
      default:  // duplicate a stretch
        // The copied stretch is 1 to 16 bytes, cut short by substr at the end of the string, and
        // lands in front of the original.
        if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 16));
        break;
    }
  }
  return s;
}

// Empty and short text, a ligature, a combining accent, invalid UTF-8, a word of 300 letters
// against the WordPiece seed's limit of 5, joined emoji and full-width letters.
const std::vector<std::string> kTexts = {"", "a", "ab c", "ﬁ e\u0301 \xff\xfe", std::string(300, 'a'), "👨‍👩‍👧 ＡＢＣ"};

TEST(MutationTest, CharsmapsFromMutatedBytesLookUpAndNormalizeSafely) {
  // The rules include a key that is the prefix of another ("a" and "ab"), an empty replacement and
  // keys of several bytes.
  const std::string seed = testing::BuildCharsmap({{"a", "A"}, {"ab", "B"}, {"ﬁ", "fi"}, {"\u00ad", ""}, {"e\u0301", "é"}});
  // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
  // the next run.
  std::mt19937 rng(71);
  size_t parsed = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The length is given because the alphabet starts with a zero byte, which would end a plain
    // literal at once.
    const std::string bytes = Mutate(rng, seed, std::string_view("\0\x01\x61\xff", 4));
    auto map = Charsmap::FromBytes(bytes);
    if (!map) continue;
    ++parsed;
    for (const std::string& text : kTexts) {
      (void)map->Lookup(text);  // any answer will do; only its safety is tested
      (void)map->Normalize(text);
    }
  }
  // If each mutation were rejected, the loop would have tested only the parser; at least one must
  // reach the lookups.
  EXPECT_GT(parsed, 0u);
}

TEST(MutationTest, MutatedTokenizerFilesLoadOrFailAndEncodeSafely) {
  // One seed for each of the Unigram, WordPiece and BPE models, with different normalizer,
  // pre-tokenizer and added-token settings between them.
  const std::vector<std::string> seeds = {
      R"({"added_tokens":[{"id":1,"content":"<pad>","special":true}],
          "normalizer":{"type":"Sequence","normalizers":[{"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "},{"type":"Strip","strip_left":true}]},
          "pre_tokenizer":{"type":"Metaspace","replacement":"▁","prepend_scheme":"always"},
          "post_processor":{"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<s>"}},{"Sequence":{"id":"A"}}],
            "pair":[{"Sequence":{"id":"A"}},{"Sequence":{"id":"B","type_id":1}}],"special_tokens":{"<s>":{"ids":[2]}}},
          "model":{"type":"Unigram","unk_id":0,"vocab":[["<unk>",0],["<pad>",0],["<s>",0],["▁a",-1.5],["b",-2e0],["ab",-3]]}})",
      R"({"normalizer":{"type":"BertNormalizer"},"pre_tokenizer":{"type":"BertPreTokenizer"},
          "model":{"type":"WordPiece","unk_token":"[UNK]","max_input_chars_per_word":5,"vocab":{"[UNK]":0,"a":1,"##b":2,"ab":3}}})",
      R"({"added_tokens":[{"id":5,"content":"<x>","special":false,"lstrip":true,"rstrip":true}],
          "pre_tokenizer":{"type":"ByteLevel","add_prefix_space":true},
          "model":{"type":"BPE","byte_fallback":true,"unk_token":"u","fuse_unk":true,
            "vocab":{"u":0,"a":1,"b":2,"ab":3,"<0x61>":4,"<x>":5},"merges":[["a","b"]]}})",
  };
  std::mt19937 rng(72);
  size_t loaded = 0;
  for (int round = 0; round < kRounds; ++round) {
    // The rounds take the three seeds in turn. The alphabet is JSON punctuation and number
    // characters, so that inserts tend to disturb the structure and the numbers.
    const std::string content = Mutate(rng, seeds[round % seeds.size()], "{}[]\",:0-.e\\ab");
    auto t = LoadContent(content, "mutated");
    if (!t) continue;
    ++loaded;
    for (const std::string& text : kTexts) {
      (void)(*t)->Encode(text);
      (void)(*t)->EncodePair(text, "b a", static_cast<int64_t>(rng() % 8));  // errors are fine here
    }
  }
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace quorl::shared::tokenizer
