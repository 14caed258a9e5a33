/*
 * Checks the tokenizer's file loading and its normalizer, pre-tokenizer and template steps by
 * comparing exact results for small JSON inputs. Error cases go through LoadContent as whole
 * files, so each expected message carries the prefixes added by every layer it passed. Behaviour
 * cases skip the file: a helper parses one step object, builds it and applies it to the input.
 * Most tests are tables whose rows share no state, so rows can be added or reordered freely, and a
 * failing row prints its own input.
 */
#include "shared/tokenizer/steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temp_tree.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::shared::tokenizer {
namespace {

// A Unigram file around the given sections (each a JSON member text, or
// empty to leave the section out).
std::string File(std::string_view normalizer, std::string_view pre_tokenizer = "",
                 std::string_view post_processor = "",
                 std::string_view model = R"({"type":"Unigram","unk_id":0,"vocab":[["<unk>",0],["▁a",-1],["a",-2]]})") {
  // Each optional section brings its own trailing comma, and the model comes last without one, so
  // any mix of left-out sections is valid JSON as long as the members themselves are. File("")
  // gives just {"model":...} with the default three-piece vocabulary.
  std::string out = "{";
  if (!normalizer.empty()) out += "\"normalizer\":" + std::string(normalizer) + ",";
  if (!pre_tokenizer.empty()) out += "\"pre_tokenizer\":" + std::string(pre_tokenizer) + ",";
  if (!post_processor.empty()) out += "\"post_processor\":" + std::string(post_processor) + ",";
  return out + "\"model\":" + std::string(model) + "}";
}

// Gives "loaded" on success, so a file that unexpectedly loads shows up as a plain mismatch in the
// table instead of a read of an error that isn't there. The name "t.json" is what the expected
// messages repeat after "tokenizer".
std::string LoadError(const std::string& content) {
  auto t = LoadContent(content, "t.json");
  return t ? std::string("loaded") : t.error().Message();
}

// Where a pattern holds several such classes the first one is reported, so \S\D\W\B gives \S. The
// rows that want an empty result guard against false alarms: \p{L} is Unicode in RE2 too, text
// after \Q is literal, and a POSIX class counts only inside brackets.
TEST(FindUnicodeClassTest, NamesTheClassesRe2MatchesAsAscii) {
  const struct {
    std::string pattern;
    std::string want;
  } cases[] = {
      {R"(\s+)", R"(\s)"},
      {R"(a\dz)", R"(\d)"},
      {R"(\w)", R"(\w)"},
      {R"(\bword)", R"(\b)"},
      {R"(\S\D\W\B)", R"(\S)"},
      {"[[:alpha:]]", "[:alpha:]"},
      {"[x[:^space:]]", "[:^space:]"},
      {R"(\p{L}+)", ""},
      {" {2,}", ""},
      {R"(\Q\d\E)", ""},
      {R"(\Q\d)", ""},  // quoted to the end
      {"[a-z]+", ""},
      {"[]:alpha:]", ""},  // a leading "]" is a member
      {"[^]x]", ""},
      {R"([\d])", R"(\d)"},
      {R"(\\d)", ""},  // an escaped backslash, then a plain d
      {"[:alpha:]", ""},  // outside brackets it is plain text
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FindUnicodeClass(c.pattern), c.want) << c.pattern;
}

// Messages are compared whole, so rewording an error or changing which section is checked first
// needs a matching edit here. A row may hold more than one problem: the added_tokens row also has
// a model with neither unk_id nor vocab, yet the added_tokens error is the one expected.
TEST(TokenizerFileTest, MalformedFilesFailWithTheirNestedMessages) {
  // The supported Strip comes first, so the error must come from the second entry. It is expected
  // without a "step Sequence:" prefix, unlike the row below where the normalizers member itself
  // has the wrong type and the Sequence step is named.
  const std::string unsupported_in_sequence =
      R"({"type":"Sequence","normalizers":[{"type":"Strip"},{"type":"NFKC"}]})";
  // JSON offsets count from zero. In {"model":{"type" "Unigram"}} the space after "type" is at 16,
  // so the missing colon is reported at 17, where the next quote stands. Quoted values appear
  // escaped in messages: the regex \s+ is printed with its backslash doubled. The special_tokens
  // row shows that a bad ids list fails even when no template entry uses that token. An unk_id
  // must lie from 0 to the piece count minus one, so 1 fails with a single piece.
  const struct {
    std::string content;
    std::string want;
  } cases[] = {
      {"not json", "tokenizer t.json: invalid JSON at offset 0: unexpected character"},
      {"{\"model\":", "tokenizer t.json: invalid JSON at offset 9: unexpected end"},
      {"{} {}", "tokenizer t.json: invalid JSON at offset 3: unexpected text after the value"},
      {"{\"model\":{\"type\":\"Unigram\"}} x", "tokenizer t.json: invalid JSON at offset 29: unexpected text after the value"},
      {"{\"model\":{\"type\" \"Unigram\"}}", "tokenizer t.json: invalid JSON at offset 17: expected ':'"},
      {"[]", "tokenizer t.json: want an object, not an array"},
      {File(unsupported_in_sequence), "tokenizer t.json: normalizer: step \"NFKC\" is not supported"},
      {File(R"({"type":"Sequence","normalizers":{}})"),
       "tokenizer t.json: normalizer: step Sequence: normalizers: want an array, not an object"},
      {File(R"({"type":"Strip","strip_left":"yes"})"),
       "tokenizer t.json: normalizer: step Strip: strip_left: want a boolean, not a string"},
      {File(R"({"type":"Replace","pattern":{"String":""}})"),
       "tokenizer t.json: normalizer: step Replace: the String pattern is empty"},
      {File(R"({"type":"Replace","pattern":{}})"),
       "tokenizer t.json: normalizer: step Replace: the pattern is neither a String nor a Regex"},
      {File(R"({"type":"Replace","pattern":{"Regex":"\\s+"}})"),
       "tokenizer t.json: normalizer: step Replace: the regex \"\\\\s+\" uses \\s, which RE2 matches as ASCII and "
       "Hugging Face as Unicode"},
      {File(R"({"type":"Precompiled","precompiled_charsmap":"AAA"})"),
       "tokenizer t.json: normalizer: step Precompiled: the charsmap is not base64: not the padded standard encoding"},
      {File(R"({"type":"Precompiled"})"), "tokenizer t.json: normalizer: step Precompiled: the charsmap holds no trie size"},
      {File(R"({"type":""})"), "tokenizer t.json: normalizer: step \"\" is not supported"},
      {File(R"({"type":"Strip"})", R"({"type":"Metaspace","replacement":"ab","prepend_scheme":"always"})"),
       "tokenizer t.json: pre_tokenizer: step Metaspace: the replacement \"ab\" is not one character"},
      {File("", R"({"type":"Metaspace","replacement":"▁"})"),
       "tokenizer t.json: pre_tokenizer: step Metaspace: only add_prefix_space true or prepend_scheme \"always\" is "
       "supported"},
      {File("", R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"first","add_prefix_space":true})"),
       "tokenizer t.json: pre_tokenizer: step Metaspace: prepend_scheme \"first\" is not supported, only \"always\""},
      {File("", R"({"type":"Metaspace","replacement":"▁","add_prefix_space":true,"split":false})"),
       "tokenizer t.json: pre_tokenizer: step Metaspace: split false is not supported"},
      {File("", R"({"type":"Sequence","pretokenizers":[{"type":"ByteLevel"}]})"),
       "tokenizer t.json: pre_tokenizer: step \"ByteLevel\" is not supported"},
      {File("", "", R"({"type":"RobertaProcessing"})"),
       "tokenizer t.json: post_processor: step \"RobertaProcessing\" is not supported"},
      {File("", "", R"({"type":"TemplateProcessing","single":[]})"),
       "tokenizer t.json: post_processor: step TemplateProcessing: the single template is empty"},
      {File("", "", R"({"type":"TemplateProcessing","single":[{"SpecialToken":{"id":"<s>"}}]})"),
       "tokenizer t.json: post_processor: step TemplateProcessing: single entry 0: the special token \"<s>\" is not in "
       "special_tokens"},
      {File("", "",
            R"({"type":"TemplateProcessing","single":[{"Sequence":{"id":"A"}}],"pair":[{"Sequence":{"id":"A"}},{"Sequence":{"id":"C"}}]})"),
       "tokenizer t.json: post_processor: step TemplateProcessing: pair entry 1: the sequence \"C\" is neither A nor B"},
      {File("", "", R"({"type":"TemplateProcessing","single":[{}]})"),
       "tokenizer t.json: post_processor: step TemplateProcessing: single entry 0: neither a SpecialToken nor a "
       "Sequence"},
      {File("", "", R"({"type":"TemplateProcessing","single":[{"Sequence":{"id":"A"}}],"special_tokens":{"<s>":{"ids":["x"]}}})"),
       "tokenizer t.json: post_processor: step TemplateProcessing: special token \"<s>\": ids: want an integer, not a "
       "string"},
      {File("", "", "", R"({"type":"Unigram","vocab":[["a",0]]})"), "tokenizer t.json: model: unk_id is missing"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"byte_fallback":true,"vocab":[["a",0]]})"),
       "tokenizer t.json: model: byte_fallback is not supported"},
      {File("", "", "", R"({"type":"Unigram","unk_id":1,"vocab":[["a",0]]})"),
       "tokenizer t.json: model: unk_id 1 is outside the vocabulary of 1 pieces"},
      {File("", "", "", R"({"type":"Unigram","unk_id":-1,"vocab":[["a",0]]})"),
       "tokenizer t.json: model: unk_id -1 is outside the vocabulary of 1 pieces"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"vocab":[["a",0],["b",1,2]]})"),
       "tokenizer t.json: model: vocab entry 1 holds 3 values, want a piece and a score"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"vocab":[["a",0],[2,1]]})"),
       "tokenizer t.json: model: vocab entry 1: the piece is not a string"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"vocab":[["a","0"]]})"),
       "tokenizer t.json: model: vocab entry 0: the score is not a number"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"vocab":[["a",1e999]]})"),
       "tokenizer t.json: model: vocab entry 0: the score is out of range"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0,"vocab":{"a":0}})"),
       "tokenizer t.json: model: vocab: want an array of entries"},
      {File("", "", "", R"({"type":"Unigram","unk_id":0.5,"vocab":[["a",0]]})"),
       "tokenizer t.json: model: unk_id: the number 0.5 is not an integer"},
      {File("", "", "", R"({"type":"unigram","vocab":{}})"),
       "tokenizer t.json: model: the model type \"unigram\" is not supported"},
      {R"({"model":{"type":"WordPiece","unk_token":"a","vocab":{"a":0,"b":2000000000}}})",
       "tokenizer t.json: model: vocab: the id 2000000000 is far beyond the 2 pieces"},
      {R"({"model":{"type":"BPE","vocab":{"a":0,"b":1},"merges":[["a","c"]]}})",
       "tokenizer t.json: model: merge 0 of \"a\" and \"c\" is not in the vocabulary"},
      {R"({"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"a":0}}})",
       "tokenizer t.json: model: the unk_token \"[UNK]\" is not in the vocabulary"},
      {R"({"added_tokens":[{"id":"x"}],"model":{"type":"Unigram"}})",
       "tokenizer t.json: added_tokens: id: want an integer, not a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.content), c.want) << c.content;
}

// The type string is matched with its case: "Unigram" and "WordPiece" load here, while "unigram"
// is an error in the table above. The version tells which model was chosen, "unigram-1" for the
// one and an empty string for the other.
TEST(TokenizerFileTest, LoadDispatchesOnTheExactModelType) {
  auto unigram = LoadContent(File(""), "u");
  ASSERT_TRUE(unigram) << unigram.error().Message();
  EXPECT_EQ((*unigram)->GetVersion(), "unigram-1");
  auto wordpiece = LoadContent(
      R"({"pre_tokenizer":{"type":"WhitespaceSplit"},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[UNK]":0,"a":1,"##b":2}}})", "w");
  ASSERT_TRUE(wordpiece) << wordpiece.error().Message();
  EXPECT_EQ((*wordpiece)->GetVersion(), "");
  // WhitespaceSplit cuts the text into ab, a and c. The first becomes a (1) and its continuation
  // ##b (2), the second is a (1), and c is in no vocabulary entry, so it becomes [UNK] (0).
  EXPECT_EQ((*wordpiece)->Encode("ab a c"), (std::vector<int64_t>{1, 2, 1, 0}));
  EXPECT_EQ((*wordpiece)->GetPadID(), std::nullopt);
  // The file has no post_processor and so no pair template. The budget of 10 would be ample for
  // the two texts, which leaves the missing template as the reason for the failure.
  auto no_pair = (*wordpiece)->EncodePair("a", "b", 10);
  ASSERT_FALSE(no_pair);
  EXPECT_TRUE(base::Is(no_pair.error(), ErrNoPairTemplate()));
  // The delegate's pad token is the file's padding setting.
  auto padded = LoadContent(
      R"({"padding":{"pad_id":2,"pad_token":"##b"},"model":{"type":"WordPiece","unk_token":"[UNK]","vocab":{"[UNK]":0,"a":1,"##b":2}}})",
      "p");
  ASSERT_TRUE(padded) << padded.error().Message();
  EXPECT_EQ((*padded)->GetPadID(), 2);
}

// Both failures come from Load, which takes a path, and start with "read tokenizer: ". For the
// missing file just that prefix is compared, leaving the rest of the message free to vary.
TEST(TokenizerFileTest, LoadReportsUnreadableAndOversizedFiles) {
  base::testing::TempTree tree;
  auto missing = Load(tree.Path("none.json").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("read tokenizer: ")) << missing.error().Message();
  // A sparse file just over the limit: refused before a byte is read.
  const std::string big = tree.Path("big.json").string();
  { std::ofstream(big) << "{}"; }
  // resize_file needs an existing file, and the temporary stream above has already flushed and
  // closed it by now. One byte past kMaxFileBytes is the smallest size that must be refused. The
  // message below spells out both numbers, so a new limit means new text there.
  std::filesystem::resize_file(big, kMaxFileBytes + 1);
  auto oversized = Load(big);
  ASSERT_FALSE(oversized);
  EXPECT_EQ(oversized.error().Message(),
            "read tokenizer: the file holds 268435457 bytes, more than the 268435456 a tokenizer may");
}

// Runs the normalizer steps of a step object over text.
std::string Normalize(std::string_view step, std::string_view text) {
  // EXPECT is used here because gtest's ASSERT macros return from the function without a value,
  // which doesn't compile in one that returns a string.
  auto parsed = ParseStep(step);
  EXPECT_TRUE(parsed) << step;
  // No StepSet is passed, so the default kUnigram applies, and the table below covers the steps
  // that set accepts.
  auto built = BuildNormalizers(*parsed);
  EXPECT_TRUE(built) << (built ? "" : built.error().Message());
  // An empty string stands in when the build failed. A row that wants an empty result would still
  // match it, but the EXPECT above has already failed the test.
  return built ? ApplyNormalizers(*built, text) : std::string();
}

// Strip without its keys changes nothing, and with them it removes Unicode spaces such as U+00A0
// and U+3000. When a pattern has both a String and a Regex, the Regex wins: abbba becomes a-a, not
// -bbb-. Empty matches are replaced too, so x* on abxc puts a dash before a, before b, in place of
// x and at the end. Replacement content is literal, so $1 and \0 aren't group references. The
// nested Sequence proves order: ab becomes bb, then cc, while the reverse order would give bc.
TEST(NormalizerTest, StepsRewriteTextAsTheirKeysSay) {
  const struct {
    std::string step;
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"type":"Strip"})", "  a b  ", "  a b  "},
      {R"({"type":"Strip","strip_left":true,"strip_right":true})", " \t\u00a0\u3000 ", ""},
      {R"({"type":"Strip","strip_left":true})", "\u2003 a ", "a "},
      {R"({"type":"Strip","strip_right":true})", " a\u0085\n", " a"},
      {R"({"type":"Replace","pattern":{"String":"ab"},"content":"X"})", "abababa", "XXXa"},
      {R"({"type":"Replace","pattern":{"String":"a","Regex":"b+"},"content":"-"})", "abbba", "a-a"},
      {R"({"type":"Replace","pattern":{"Regex":" {2,}"},"content":" "})", "a  b     c d", "a b c d"},
      {R"({"type":"Replace","pattern":{"Regex":"x*"},"content":"-"})", "abxc", "-a-b-c-"},
      {R"({"type":"Replace","pattern":{"Regex":"a"},"content":"$1\\0"})", "bab", "b$1\\0b"},
      {R"({"type":"Replace","pattern":{"Regex":"\\p{Lu}"},"content":"_"})", "aÉb", "a_b"},
      {R"({"type":"Sequence","normalizers":[]})", "same", "same"},
      {R"({"type":"Sequence","normalizers":[{"type":"Sequence","normalizers":[{"type":"Replace","pattern":{"String":"a"},"content":"b"}]},{"type":"Replace","pattern":{"String":"b"},"content":"c"}]})",
       "ab", "cc"},
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.step, c.in), c.want) << c.step << " on " << c.in;
}

// Works like Normalize but for one pre-tokenizer, which takes a list of pieces and returns a new
// list, so steps can be chained. A failed build gives an empty list after the EXPECT has recorded
// the failure.
std::vector<std::string> PreTokenize(std::string_view step, std::vector<std::string> pieces) {
  auto parsed = ParseStep(step);
  EXPECT_TRUE(parsed) << step;
  auto built = BuildPreTokenizer(*parsed);
  EXPECT_TRUE(built) << (built ? "" : built.error().Message());
  return built ? (*built)->Apply(std::move(pieces)) : std::vector<std::string>{};
}

// Metaspace turns spaces into the mark, puts one in front unless the piece already starts with it,
// and cuts before each mark: "a  b" becomes ▁a▁▁b and then ▁a, ▁ and ▁b. It drops empty pieces and
// leaves U+00A0 alone, whereas WhitespaceSplit also cuts at tabs and U+3000. A null split is
// accepted, unlike false. An empty Sequence hands its input back, empty pieces included.
TEST(PreTokenizerTest, StepsCutPiecesAsTheirKeysSay) {
  // Kept as JSON text so that the last row can splice the same step into a Sequence.
  const std::string metaspace = R"({"type":"Metaspace","replacement":"▁","prepend_scheme":"always"})";
  const struct {
    std::string step;
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {metaspace, {"a b"}, {"▁a", "▁b"}},
      {metaspace, {"a  b"}, {"▁a", "▁", "▁b"}},
      {metaspace, {"▁a"}, {"▁a"}},
      {metaspace, {" a"}, {"▁a"}},
      {metaspace, {""}, {}},
      {metaspace, {"x", "", "y z"}, {"▁x", "▁y", "▁z"}},
      {R"({"type":"Metaspace","replacement":"_","add_prefix_space":true,"split":null})", {"a\u00a0b c"}, {"_a\u00a0b", "_c"}},
      {R"({"type":"WhitespaceSplit"})", {" a\tb\u3000\u3000c ", "  ", "d"}, {"a", "b", "c", "d"}},
      {R"({"type":"Sequence","pretokenizers":[]})", {"a b", ""}, {"a b", ""}},
      {R"({"type":"Sequence","pretokenizers":[{"type":"WhitespaceSplit"},)" + metaspace + "]}", {"a b"}, {"▁a", "▁b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PreTokenize(c.step, c.in), c.want) << c.step;
}

// Goes straight from step JSON to a Template, so these tests need neither a file nor a model.
Template MakeTemplate(std::string_view step) {
  auto parsed = ParseStep(step);
  EXPECT_TRUE(parsed);
  auto t = Template::FromStep(*parsed);
  EXPECT_TRUE(t) << (t ? "" : t.error().Message());
  return *t;
}

// A special token may stand for several ids, and each takes the type id of its template entry: sep
// adds 7 and 8, both with type 1. Text ids take the type of their Sequence entry in the same way,
// which keeps IDs and TypeIDs the same length.
TEST(TemplateTest, FillsSpecialIdsAndTypeIdsInOrder) {
  const Template t = MakeTemplate(R"({"type":"TemplateProcessing",
      "single":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}}],
      "pair":[{"SpecialToken":{"id":"<s>","type_id":0}},{"Sequence":{"id":"A","type_id":0}},
              {"SpecialToken":{"id":"sep","type_id":1}},{"Sequence":{"id":"B","type_id":1}},
              {"SpecialToken":{"id":"sep","type_id":1}}],
      "special_tokens":{"<s>":{"ids":[5]},"sep":{"ids":[7,8]}}})");
  const auto single = t.ApplySingle({1, 2});
  EXPECT_EQ(single.IDs, (std::vector<int64_t>{5, 1, 2}));
  EXPECT_EQ(single.TypeIDs, (std::vector<int64_t>{0, 0, 0}));
  const auto pair = t.ApplyPair({1}, {2, 3});
  EXPECT_EQ(pair.IDs, (std::vector<int64_t>{5, 1, 7, 8, 2, 3, 7, 8}));
  EXPECT_EQ(pair.TypeIDs, (std::vector<int64_t>{0, 0, 1, 1, 1, 1, 1, 1}));
  // Counts ids rather than template entries: one for <s> and two for each of the two sep entries
  // makes 5. This is the room a pair needs beside its texts.
  EXPECT_EQ(t.CountPairSpecials(), 5u);
  EXPECT_TRUE(t.HasPair());
  // An empty pair list is accepted and means the same as having no pair template, whereas an empty
  // single list is an error.
  EXPECT_FALSE(MakeTemplate(R"({"type":"TemplateProcessing","single":[{"Sequence":{"id":"A"}}],"pair":[]})").HasPair());
}

// The result is as if ids were dropped one at a time from the longer text, and from the first on a
// tie. For 4 and 4 with budget 5 the lengths go 3,4 then 3,3 then 2,3, so an odd budget leaves the
// extra id with the second text. The kept lengths add up to the budget, or to both full lengths
// when those already fit, as with 1 and 1 in 100.
TEST(TemplateTest, TruncateLongestFirstKeepsTheShorterTextWhole) {
  const struct {
    size_t a, b, budget;
    KeptLengths want;
  } cases[] = {
      {10, 2, 5, {3, 2}}, {4, 4, 5, {2, 3}}, {2, 3, 5, {2, 3}}, {10, 2, 0, {0, 0}},
      {2, 10, 5, {2, 3}}, {0, 9, 4, {0, 4}}, {7, 7, 7, {3, 4}}, {1, 1, 100, {1, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruncateLongestFirst(c.a, c.b, c.budget), c.want) << c.a << " " << c.b << " " << c.budget;
  }
}

}  // namespace
}  // namespace quorl::shared::tokenizer
