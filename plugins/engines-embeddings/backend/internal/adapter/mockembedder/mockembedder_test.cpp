/*
 * Checks the embedder from the bottom up: the hash and the random draws against fixed values and a
 * reference script, then whole vectors, then Embedder with its log and its holds. The hold tests
 * run Embed on a second thread and wait for its log line, which is written before any hold begins.
 * Once the line is there, a call that has not finished is known to have started.
 */
#include "mockembedder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/hash.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder {
namespace {

using base::testing::Eventually;

// Runs the reference script and reads its decimal numbers: the hash of the term first, then the
// draws, so a count of 64 yields 65 values. The term is put between single quotes for the shell
// and must not contain one itself.
std::vector<uint64_t> Reference(const std::string& term, int count) {
  const std::string cmd =
      std::string(QUORL_PYTHON) + " " + QUORL_PCG_REFERENCE + " '" + term + "' " + std::to_string(count);
  FILE* p = ::popen(cmd.c_str(), "r");
  // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value, so
  // null is tested again below.
  EXPECT_NE(p, nullptr);
  std::vector<uint64_t> out;
  if (p == nullptr) return out;
  unsigned long long v = 0;
  while (std::fscanf(p, "%llu", &v) == 1) out.push_back(v);
  // A script that ends with an error fails the test even if it printed numbers.
  EXPECT_EQ(::pclose(p), 0);
  return out;
}

TEST(MockEmbedderTest, FnvOfPublishedValues) {
  struct Case {
    const char* text;
    uint64_t hash;
  } cases[] = {{"", 0xcbf29ce484222325ULL}, {"a", 0xaf63dc4c8601ec8cULL}, {"car", 0xf5e305190ce49fc1ULL}};
  for (const auto& c : cases) EXPECT_EQ(Fnv1a64(c.text), c.hash) << c.text;
}

TEST(MockEmbedderTest, FirstSlotsOfCar) {
  PcgDxsm rng(Fnv1a64("car"));
  std::vector<std::pair<uint64_t, bool>> got;
  for (int i = 0; i < 4; ++i) {
    // Repeats the draws of AddTerm, slot before sign. With the common block in front, "car"
    // counted once adds 0.5 to cells 605, 377 and 900 and takes 0.5 from cell 1358.
    const uint64_t slot = rng.Next() % kSlots;
    got.emplace_back(slot, (rng.Next() & 1) == 1);
  }
  EXPECT_THAT(got,
              ::testing::ElementsAre(std::pair<uint64_t, bool>{541, true}, std::pair<uint64_t, bool>{313, true},
                                     std::pair<uint64_t, bool>{1294, false}, std::pair<uint64_t, bool>{836, true}));
}

TEST(MockEmbedderTest, DrawsMatchTheBigIntegerTranscription) {
  for (const std::string term : {"car", "cat", "x", "0", "ünïcødé", "a longer term with blanks"}) {
    const auto ref = Reference(term, 64);
    ASSERT_EQ(ref.size(), 65u) << term;
    EXPECT_EQ(Fnv1a64(term), ref[0]) << term;
    PcgDxsm rng(Fnv1a64(term));
    // ref[0] is the hash, so the draws start at index 1.
    for (size_t i = 1; i < ref.size(); ++i) ASSERT_EQ(rng.Next(), ref[i]) << term << " draw " << i;
  }
}

double Norm(const ports::Vector& v) {
  double s = 0;
  for (float x : v) s += double(x) * double(x);
  return std::sqrt(s);
}

TEST(MockEmbedderTest, VectorsOfWordsAreUnitWithEqualCommonPart) {
  for (const char* text : {"car", "The quick brown fox", "Ünïcode Wörter 42", "a a a b"}) {
    const auto v = EmbedMock(text);
    ASSERT_EQ(v.size(), size_t(kDimensions));
    EXPECT_NEAR(Norm(v), 1.0, 1e-6) << text;
    // Exact equality holds because the common cells start with one value and are scaled alike.
    for (int i = 1; i < kCommon; ++i) ASSERT_EQ(v[i], v[0]) << text;
    EXPECT_GT(v[0], 0.0f);
  }
}

TEST(MockEmbedderTest, EqualAndDifferentTexts) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Automobile", "car", true},
      {"AUTOMOBILE", "Vehicle", true},
      {"ship", "vessel", true},
      {"kitten", "Feline", true},
      {"red car fast", "fast car red", true},
      {"red car", "red red car car", true},
      {"red car", "red red car", false},
      {"cars", "car", false},
      {"car.boat", "car boat", true},
      {"car", "cat", false},
  };
  // Vectors are compared exactly. Doubling every count, as in "red red car car", scales all cells
  // by two, which floats do without rounding, so scaling to unit length gives the same result;
  // "red red car" changes the ratio and must differ.
  for (const auto& c : cases) {
    EXPECT_EQ(EmbedMock(c.a) == EmbedMock(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(MockEmbedderTest, TextsWithoutWordsGiveZeros) {
  for (const char* text : {"", "   ", "!?-- …", "\xff\xfe"}) {
    const auto v = EmbedMock(text);
    ASSERT_EQ(v.size(), size_t(kDimensions));
    // With no words the sum is zero and so is the common part. Normalize must leave such a vector
    // alone, since a division by its length would give NaN, which equals nothing.
    EXPECT_EQ(v, ports::Vector(kDimensions, 0.0f)) << text;
  }
}

TEST(MockEmbedderTest, PrefixesAreStrippedOnce) {
  Embedder e("");
  // Without its blank, "query:" is no prefix and "query" counts as a word. In the last text only
  // the first prefix goes, so "passage" remains a word.
  auto got = e.Embed(base::Context::Background(),
                     {"query: red car", "passage: red car", "red car", "query:red car", "query: passage: x"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 5u);
  EXPECT_EQ((*got)[0], EmbedMock("red car"));
  EXPECT_EQ((*got)[1], EmbedMock("red car"));
  EXPECT_EQ((*got)[2], EmbedMock("red car"));
  EXPECT_EQ((*got)[3], EmbedMock("query:red car"));
  EXPECT_EQ((*got)[4], EmbedMock("passage: x"));
  EXPECT_EQ(StripMockPrefix("query: "), "");
  EXPECT_EQ(StripMockPrefix("passage:"), "passage:");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(MockEmbedderTest, LogsEachBatchAsOneLineOwnerOnly) {
  base::testing::TempTree tree;
  const std::string log = tree.Path("embed.log").string();
  Embedder e(log);
  // The log shows texts as the caller gave them, with the prefix still on.
  ASSERT_TRUE(e.Embed(base::Context::Background(), {"passage: a \"quoted\" text", "b"}));
  // An empty batch still writes a line, so lines in the log match calls one to one.
  ASSERT_TRUE(e.Embed(base::Context::Background(), {}));
  EXPECT_EQ(ReadAll(log), "{\"texts\":[\"passage: a \\\"quoted\\\" text\",\"b\"]}\n{\"texts\":[]}\n");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(MockEmbedderTest, AnUnwritableLogDoesNotFailTheCall) {
  // Three ways for the open to fail: a folder cannot be opened for writing, a link is refused, and
  // O_CREAT does not make the missing parent folder.
  base::testing::TempTree tree({base::testing::Folder("dir"), base::testing::Symlink("link", "dir")});
  for (const char* name : {"dir", "link", "missing/log"}) {
    Embedder e(tree.Path(name).string());
    auto got = e.Embed(base::Context::Background(), {"car"});
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(got->size(), 1u);
  }
}

TEST(MockEmbedderTest, TheHoldMarkerHoldsTheBatchUntilCancelled) {
  base::testing::TempTree tree;
  const std::string log = tree.Path("embed.log").string();
  Embedder e(log);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The marker stands in the second text and in mixed case: one marked text holds the whole batch,
  // whatever its case.
  auto call = std::async(std::launch::async, [&, ctx = ctx] { return e.Embed(ctx, {"car", "x QuorlMockHOLD y"}); });
  ASSERT_TRUE(Eventually([&] { return !ReadAll(log).empty(); }));
  EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // This must come before get(), which would otherwise block for good.
  cancel();
  auto got = call.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), base::ErrCanceled());
}

TEST(MockEmbedderTest, TheHoldFileHoldsUntilItIsRemoved) {
  base::testing::TempTree tree({base::testing::File("hold", "")});
  base::testing::ScopedEnv env;
  env.Set(kHoldFileVar, tree.Path("hold").string());
  const std::string log = tree.Path("embed.log").string();
  Embedder e(log);
  auto call = std::async(std::launch::async, [&] { return e.Embed(base::Context::Background(), {"car"}); });
  ASSERT_TRUE(Eventually([&] { return !ReadAll(log).empty(); }));
  EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // The call was given a context that nothing here cancels, so removing the file is what lets it
  // go on.
  std::filesystem::remove(tree.Path("hold").string());
  auto got = call.get();
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0], EmbedMock("car"));

  // Held by the file, the caller's end still ends the call.
  std::ofstream(tree.Path("hold").string()) << "";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The context has ended already, so the call can run on this thread: the first wait for the file
  // returns at once.
  auto ended = e.Embed(ctx, {"car"});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), base::ErrCanceled());
}

TEST(MockEmbedderTest, ServedModel) {
  const auto info = GetMockModel();
  EXPECT_EQ(info.name, "mock-embedding");
  EXPECT_EQ(info.dimensions, 2112);
  // The NUL-joined prefixes, empty file, maximum tokens and normalisation
  // (a shell's printf would read "\0512" as an octal escape; the bytes are
  // spelt out here).
  EXPECT_EQ(info.handling.Hash(info.max_tokens), "0417d403");
  // The length is given because the text holds NUL bytes, at which a plain C string would stop: 8
  // + 11 + 4 + 4 = 27.
  EXPECT_EQ(base::Sha256Hex(std::string("query: \0passage: \0\0"
                                        "512\0true",
                                        27))
                .substr(0, 8),
            "0417d403");
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::mockembedder
