// The tokenizers against the reference encoders, line by line over the
// corpus: one id off shifts a whole embedding without any error.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/testing/temp_tree.h"
#include "base/unicode.h"
#include "shared/tokenizer/charsmap.h"
#include "shared/tokenizer/json_fields.h"
#include "shared/tokenizer/steps.h"
#include "shared/tokenizer/testing/oracle.h"
#include "shared/tokenizer/tokenizer.h"
#include "shared/tokenizer/unigram.h"

namespace quorl::shared::tokenizer {
namespace {

using testing::CorpusPath;
using testing::IdsJson;
using testing::ReadLines;
using testing::RunOracle;

// Has to stand in the test body itself, because the skip works by returning from the enclosing
// function.
#define REQUIRE_ORACLE()                                                           \
  if (!testing::OracleAvailable()) GTEST_SKIP() << "node or the oracle packages are missing (scripts/setup)"

// The charsmap of a model file, read the way the "Precompiled" step does.
Charsmap CharsmapOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = ParseTokenizerFile(content);
  EXPECT_TRUE(file) << file.error().Message();
  auto steps = DecodeArray(*file->Normalizer->Fields.Raw("normalizers"));
  // Takes the charsmap step to be the first entry of the "normalizers" list, so it works only for
  // models laid out that way.
  auto precompiled = ParseStep((*steps)[0]);
  auto map = Charsmap::Parse(*precompiled->Fields.String("precompiled_charsmap"));
  EXPECT_TRUE(map) << map.error().Message();
  return std::move(*map);
}

// The corpus lines where sentencepiece's own programs are known to differ
// from the reference package, from the reviewed file: "<check> <line>
// <reason>" per line, "#" starting a comment.
std::set<size_t> Exceptions(std::string_view check) {
  // For the line "encode-2000 17 reason", the text before the first space is compared with check,
  // and stoul reads 17 and stops at the next space. The numbers count from 1, so callers look up i
  // + 1.
  std::set<size_t> lines;
  for (const std::string& line : ReadLines(testing::TestdataPath("sentencepiece_exceptions.txt"))) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    if (line.substr(0, space) != check) continue;
    lines.insert(std::stoul(line.substr(space + 1)));
  }
  return lines;
}

// The binary model lies beside the JSON file under the same stem: "m.json" gives "m.model". The
// path must end in ".json", as five characters are cut without a look at them.
std::string SentencepieceModel(const std::string& json) {
  return json.substr(0, json.size() - std::string_view(".json").size()) + ".model";
}

// Removes plain spaces only; tabs and other white space stay and would show up as a difference.
std::string TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Runs only the normalizers of the model, without encoding, and compares them with one
// spm_normalize run over the whole corpus.
TEST(SentencepieceTest, NormalizeEqualsSpmNormalizeOutsideTheExceptions) {
  const auto model = testing::UnigramModelPath(2000);
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  auto out = testing::RunCommand("spm_normalize --model=" + testing::ShellQuote(SentencepieceModel(*model)) +
                                 " --input=" + testing::ShellQuote(CorpusPath()));
  ASSERT_TRUE(out) << out.error().Message();
  std::ifstream in(*model, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = ParseTokenizerFile(content);
  ASSERT_TRUE(file);
  auto normalizers = BuildNormalizers(*file->Normalizer);
  ASSERT_TRUE(normalizers);
  const auto lines = ReadLines(CorpusPath());
  std::vector<std::string> want;
  // Splits the output by hand so that empty lines keep their place while a final newline adds no
  // extra entry: "a\n\nb\n" gives "a", "" and "b". The counts must agree, since results are
  // matched by index.
  for (size_t start = 0; start < out->size();) {
    size_t end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    want.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(want.size(), lines.size());
  const std::set<size_t> exempt = Exceptions("normalize");
  for (size_t i = 0; i < lines.size(); ++i) {
    // Only this side is trimmed; the program's line is compared as it came.
    const std::string got = TrimSpaces(ApplyNormalizers(*normalizers, lines[i]));
    // A listed line must still differ, so an entry that is no longer needed fails the test and the
    // list can't go stale.
    if (exempt.contains(i + 1)) {
      EXPECT_NE(got, want[i]) << "line " << i + 1 << " agrees now: take it out of the exceptions";
    } else {
      EXPECT_EQ(got, want[i]) << "line " << i + 1 << ": " << lines[i];
    }
  }
}

// The parameter selects the model through UnigramModelPath and is also part of the name of its
// exception list.
class SpmEncodeTest : public ::testing::TestWithParam<int> {};

TEST_P(SpmEncodeTest, EncodeEqualsSpmEncodeOnAllButTheExceptions) {
  const auto model = testing::UnigramModelPath(GetParam());
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  auto out = testing::RunCommand("spm_encode --output_format=id --model=" +
                                 testing::ShellQuote(SentencepieceModel(*model)) + " --input=" +
                                 testing::ShellQuote(CorpusPath()));
  ASSERT_TRUE(out) << out.error().Message();
  // Loads the concrete tokenizer from the file's content, as EncodePieces is called on it below.
  auto tok = UnigramTokenizer::Load([&] {
    std::ifstream in(*model, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }());
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(CorpusPath());
  std::vector<std::string> want;
  for (size_t start = 0; start < out->size();) {
    size_t end = out->find('\n', start);
    if (end == std::string::npos) end = out->size();
    want.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(want.size(), lines.size());
  const std::set<size_t> exempt = Exceptions("encode-" + std::to_string(GetParam()));
  size_t differ = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Joins the ids with single spaces, the form in which spm_encode prints them.
    std::string got;
    for (const int64_t id : (*tok)->EncodePieces(lines[i])) {
      if (!got.empty()) got += ' ';
      got += std::to_string(id);
    }
    // A listed line that agrees passes silently here, unlike in the normalize test.
    if (got == want[i]) continue;
    ++differ;
    EXPECT_TRUE(exempt.contains(i + 1)) << "line " << i + 1 << ": " << lines[i] << "\n got " << got << "\nwant "
                                        << want[i];
  }
  // Bounds the exceptions as well, since differ counts listed lines too. Multiplying avoids a
  // rounded division: 2000 lines allow 20 differences, and 21 give 2100 and fail.
  EXPECT_LE(differ * 100, lines.size()) << "more than 1 % of the lines differ";
}

// Each value runs as a test of its own, so a model that is missing skips only its own run.
INSTANTIATE_TEST_SUITE_P(Models, SpmEncodeTest, ::testing::Values(2000, 8000));

class UnigramOracleTest : public ::testing::TestWithParam<int> {};

// Goes through Load and Encode, and accepts no exceptions, where the spm_encode test compares
// EncodePieces and has a list.
TEST_P(UnigramOracleTest, EncodeEqualsTheReferenceOnEveryCorpusLine) {
  REQUIRE_ORACLE();
  const auto model = testing::UnigramModelPath(GetParam());
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  auto tok = Load(*model);
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(CorpusPath());
  auto want = RunOracle("encode", *model, CorpusPath());
  ASSERT_TRUE(want) << want.error().Message();
  ASSERT_EQ(want->size(), lines.size());
  size_t wrong = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string got = IdsJson((*tok)->Encode(lines[i]));
    // The count covers each mismatch, though only the first ten are printed.
    if (got != (*want)[i] && ++wrong <= 10) {
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n got " << got << "\nwant " << (*want)[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The second text of a pair is the line with its code points reversed, which gives two different
// texts of equal length for most lines without a second corpus.
TEST_P(UnigramOracleTest, EncodePairEqualsTheReferencePairEncoding) {
  REQUIRE_ORACLE();
  const auto model = testing::UnigramModelPath(GetParam());
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  auto tok = Load(*model);
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(CorpusPath());
  auto want = RunOracle("pair", *model, CorpusPath());
  ASSERT_TRUE(want) << want.error().Message();
  ASSERT_EQ(want->size(), lines.size());
  size_t wrong = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::u32string chars = [&] {
      std::u32string out;
      for (size_t p = 0; p < lines[i].size();) {
        const auto r = base::DecodeRune(lines[i], p);
        out += r.rune;
        p += r.size;
      }
      return out;
    }();
    // Writes the code points back to front as UTF-8; reversing the bytes instead would tear
    // multi-byte characters apart.
    std::string reversed;
    for (auto it = chars.rbegin(); it != chars.rend(); ++it) base::AppendRune(reversed, *it);
    auto got = (*tok)->EncodePair(lines[i], reversed, 1 << 20);
    ASSERT_TRUE(got) << got.error().Message();
    // Must match the oracle's line character for character, key order and spacing included.
    const std::string text = "{\"ids\":" + IdsJson(got->IDs) + ",\"types\":" + IdsJson(got->TypeIDs) + "}";
    if (text != (*want)[i] && ++wrong <= 5) ADD_FAILURE() << "line " << i + 1 << "\n got " << text << "\nwant " << (*want)[i];
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, UnigramOracleTest, ::testing::Values(2000, 8000));

TEST(CharsmapOracleTest, NormalizeEqualsTheReferencePrecompiledNormalizer) {
  REQUIRE_ORACLE();
  const auto model = testing::UnigramModelPath(2000);
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  // A file with the charsmap alone, so the reference runs only that step.
  std::ifstream in(*model, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = ParseTokenizerFile(content);
  ASSERT_TRUE(file);
  auto steps = DecodeArray(*file->Normalizer->Fields.Raw("normalizers"));
  ASSERT_TRUE(steps);
  std::string only = content;
  // The view points into content, not into the temporary JsonObject, so it stays valid after this
  // statement.
  const std::string_view normalizer = *JsonObject::Parse(content)->Raw("normalizer");
  // The distance between the two data pointers is the byte offset of the normalizer in content,
  // and only is still an identical copy, so the offset holds there too. The whole normalizer value
  // gives way to its first step.
  only.replace(static_cast<size_t>(normalizer.data() - content.data()), normalizer.size(), (*steps)[0]);
  // The tree stays in scope until the end of the test, past the oracle run that reads the file.
  base::testing::TempTree tree({base::testing::File("precompiled.json", only)});
  const std::string path = tree.Path("precompiled.json").string();
  auto want = RunOracle("normalize", path, CorpusPath());
  ASSERT_TRUE(want) << want.error().Message();
  const Charsmap map = CharsmapOf(*model);
  const auto lines = ReadLines(CorpusPath());
  ASSERT_EQ(want->size(), lines.size());
  size_t wrong = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string got;
    base::AppendJsonString(got, map.Normalize(lines[i]));
    auto decoded_want = DecodeString((*want)[i]);
    ASSERT_TRUE(decoded_want);
    if (map.Normalize(lines[i]) != *decoded_want && ++wrong <= 10) {
      ADD_FAILURE() << "line " << i + 1 << ": " << lines[i] << "\n got " << got << "\nwant " << (*want)[i];
    }
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace quorl::shared::tokenizer

namespace quorl::shared::tokenizer {
namespace {

// Encodes the corpus once on one thread, then again on four that share the tokenizer, and expects
// the same ids from each.
TEST(UnigramConcurrencyTest, ManyThreadsEncodeWithOneTokenizerAsOneDoes) {
  const auto model = testing::UnigramModelPath(2000);
  if (!model) GTEST_SKIP() << "sentencepiece is missing";
  auto tok = Load(*model);
  ASSERT_TRUE(tok) << tok.error().Message();
  const auto lines = ReadLines(CorpusPath());
  std::vector<std::vector<int64_t>> want;
  for (const std::string& line : lines) want.push_back((*tok)->Encode(line));
  constexpr size_t kThreads = 4;
  // Each thread writes only its own element and the vector doesn't grow, so the counters need no
  // lock.
  std::vector<size_t> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (size_t i = 0; i < lines.size(); ++i) {
        // The threads start 500 lines apart and wrap around, so each covers the whole corpus while
        // they tend to work on different lines at a given moment.
        const size_t at = (i + k * 500) % lines.size();
        if ((*tok)->Encode(lines[at]) != want[at]) ++wrong[k];
      }
    });
  }
  // The counters may be read only after the joins, which make the threads' writes visible here.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<size_t>(kThreads, 0));
}

}  // namespace
}  // namespace quorl::shared::tokenizer
