/*
 * Opens small ONNX models from fixture folders with Open and compares the vectors Embed returns
 * with ones worked out apart from the engine. For the lookup-table graphs, Reference pools and
 * normalises table rows over the ids that EncodeForTest reports, so a difference points at the run
 * or the pooling. The encoder test takes its per-token outputs from a Node run instead. EngineTest
 * holds the library, the hub and the queue, and the hub and queue are also evidence: no model may
 * be fetched, and the turns are counted. The remaining tests call Locate and the plain rule
 * functions directly, without opening a model.
 */
#include "engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "engines-embeddings/backend/usecase/ports/testing/fakes.h"
#include "shared/onnx/testing/fake_hub.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/testing/oracle.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Row width of emb.f32 and vector width of the small test graphs. Table, Info and Reference all
// rely on it, so it can change only together with the graph files.
constexpr int64_t kDims = 32;

fs::path Folder(const std::string& variant) { return fs::path(QUORL_ENGINE_GRAPHS) / variant; }

// Raw 32-bit floats, 8000 rows of kDims values: 256,000 numbers or 1,024,000 bytes. A shorter file
// leaves the stream failed, which the expectation reports.
std::vector<float> Table() {
  std::ifstream in(Folder("tiny") / "emb.f32", std::ios::binary);
  std::vector<float> t(8000 * kDims);
  in.read(reinterpret_cast<char*>(t.data()), static_cast<std::streamsize>(t.size() * sizeof(float)));
  EXPECT_TRUE(in.good());
  return t;
}

// Blank lines are skipped and do not count towards n. A corpus that is too short fails here
// instead of letting a test pass on fewer texts.
std::vector<std::string> Corpus(size_t n) {
  std::ifstream in(std::string(QUORL_SOURCE_DIR) + "/libs/shared/tokenizer/testing/corpus.txt");
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < n && std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  EXPECT_EQ(lines.size(), n);
  return lines;
}

// The default window of 48 ids is short enough that some corpus lines are cut, which the pooling
// test depends on. Normalising is on because Reference returns unit vectors.
model::ModelInfo Info(const std::string& pooling = "mean", int64_t max_tokens = 48) {
  model::ModelInfo i;
  i.name = "me/tiny";
  i.dimensions = kDims;
  i.max_tokens = max_tokens;
  i.pooling = pooling;
  i.handling.normalize = true;
  return i;
}

// The name stays "me/tiny" for every variant, so the expected messages below begin with it
// whichever folder is opened. The two sessions are what Concurrency() reports in the pooling test.
model::LocalModel Local(const std::string& variant) {
  model::LocalModel l;
  l.name = "me/tiny";
  l.dir = Folder(variant).string();
  l.batch_texts = 4;
  l.threads = 1;
  l.sessions = 2;
  l.provider = "cpu";
  return l;
}

// GoogleTest builds a new fixture object for each test, so the hub and the queue start empty and
// their records belong to one test, while the static library is shared by all tests of the
// fixture.
struct EngineTest : ::testing::Test {
  // Set before a test body runs, so the first Open already finds the runtime library through the
  // variable.
  void SetUp() override { env.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string()); }
  void TearDown() override { EXPECT_TRUE(hub.Requests().empty()) << "a model of a folder was fetched"; }
  base::Result<std::unique_ptr<Embedder>> OpenIt(const model::ModelInfo& info, const model::LocalModel& local) {
    return Open(base::Context::Background(), library, hub, queue, info, local);
  }
  base::testing::ScopedEnv env;
  // The models open from their folders; nothing is fetched.
  shared::onnx::testing::FakeHub hub;
  static shared::onnx::Library library;
  ports::testing::FakeQueue queue;
};
shared::onnx::Library EngineTest::library;

// gather, mask, pool and normalise in double, on the ids the text runs with
ports::Vector Reference(const std::vector<float>& table, const std::vector<int64_t>& ids, const std::string& pooling) {
  // Summing in double keeps the rounding of the reference well under the 1e-6 the results are
  // compared with. The ids must not be empty: the mean divides by their count, and the other
  // poolings read the first or last one.
  std::vector<double> acc(kDims, 0);
  // Row id starts at id * 32 in the flat table, so id 3 begins at element 96.
  auto row = [&](int64_t id) { return &table[static_cast<size_t>(id * kDims)]; };
  if (pooling == "mean") {
    for (int64_t id : ids) {
      for (int64_t c = 0; c < kDims; ++c) acc[c] += row(id)[c];
    }
    // The ids carry no padding, so their count is the number of tokens the engine should average
    // over.
    for (double& x : acc) x /= double(ids.size());
  } else {
    // Every pooling other than "mean" and "cls" lands on the last id here, so callers must not
    // pass "output".
    const float* r = row(pooling == "cls" ? ids.front() : ids.back());
    for (int64_t c = 0; c < kDims; ++c) acc[c] = r[c];
  }
  double sum = 0;
  for (double x : acc) sum += x * x;
  ports::Vector v(kDims);
  // Dividing by the Euclidean length gives a unit vector; a row of zeros would have no direction
  // and divide by zero.
  for (int64_t c = 0; c < kDims; ++c) v[c] = float(acc[c] / std::sqrt(sum));
  return v;
}

// Sizes are asserted before any element is read, so the indexes stay in range. A failed ASSERT
// leaves this helper only, and the calling test carries on.
void ExpectNear(const ports::Vectors& got, const ports::Vectors& want, double tol, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].size(), want[i].size()) << what << " " << i;
    for (size_t c = 0; c < got[i].size(); ++c) ASSERT_NEAR(got[i][c], want[i][c], tol) << what << " text " << i;
  }
}

TEST_F(EngineTest, TinyMatchesTheReferenceForEachPooling) {
  const auto table = Table();
  const auto texts = Corpus(100);
  // A tokenizer loaded apart from the engine gives the uncut ids, against which the engine's
  // truncation can be checked.
  auto tok = shared::tokenizer::Load((Folder("tiny") / "tokenizer.json").string());
  ASSERT_TRUE(tok);
  for (const std::string pooling : {"mean", "cls", "last"}) {
    auto e = OpenIt(Info(pooling), Local("tiny"));
    ASSERT_TRUE(e) << e.error().Message();
    auto got = (*e)->Embed(base::Context::Background(), texts);
    ASSERT_TRUE(got) << got.error().Message();
    ports::Vectors want;
    bool truncated = false;
    for (const auto& t : texts) {
      auto ids = (*e)->EncodeForTest(t);
      auto full = (*tok)->Encode(t);
      // 48 is the default window of Info and has to change with it.
      if (full.size() > 48) {
        truncated = true;
        EXPECT_EQ(ids.size(), 48u);
        EXPECT_EQ(ids.back(), full.back());  // the final special token is kept
        // For a text of 60 ids the engine should run the first 47 of them followed by the 60th, so
        // everything before the last position is a plain prefix of the full encoding.
        EXPECT_TRUE(std::equal(ids.begin(), ids.end() - 1, full.begin()));
      } else {
        EXPECT_EQ(ids, full);
      }
      // The reference uses the engine's own ids, which is why they are first compared with the
      // separate tokenizer: a wrong encoding would otherwise alter both sides alike and go unseen.
      want.push_back(Reference(table, ids, pooling));
    }
    EXPECT_TRUE(truncated) << "the corpus should hold lines beyond the window";
    ExpectNear(*got, want, 1e-6, pooling);
    EXPECT_EQ((*e)->Concurrency(), 2);
  }
  // One ordinary turn per open.
  EXPECT_EQ(queue.Kinds(), (std::vector<bool>{false, false, false}));
}

TEST_F(EngineTest, InputsAndOutputsOfTheModel) {
  const auto texts = Corpus(5);
  auto tiny = OpenIt(Info(), Local("tiny"));
  ASSERT_TRUE(tiny) << tiny.error().Message();
  // These vectors are the baseline: each variant that opens must give the same ones within 1e-6,
  // whatever its inputs and outputs look like.
  auto want = (*tiny)->Embed(base::Context::Background(), texts);
  ASSERT_TRUE(want);
  auto with_positions = Info();
  with_positions.handling.extra_inputs = {"position_ids"};
  // The position_ids cases cover a mismatch in both directions: an input the graph takes but the
  // profile omits, and one the profile lists but the graph lacks. Both are refused at open, before
  // any text is run.
  struct Case {
    std::string variant;
    model::ModelInfo info;
    std::string error;  // empty: the tiny model's vectors
  } cases[] = {
      {"typed", Info(), ""},
      {"two", Info(), ""},
      {"odd", Info(), ""},
      {"positioned", with_positions, ""},
      {"positioned", Info(), "me/tiny takes position_ids: list it in extraInputs of its profile"},
      {"tiny", with_positions, "me/tiny takes no position_ids, but its profile lists it in extraInputs"},
      {"unknown", Info(), "me/tiny requires an unsupported input: pixel_values"},
      {"two", Info("output"),
       "me/tiny: answers with [last_hidden_state pooler_output], expected one of [sentence_embedding]"},
  };
  for (const auto& c : cases) {
    auto e = OpenIt(c.info, Local(c.variant));
    // The whole message is compared, not a part of it. The continue is needed because a failed
    // result holds no embedder to run.
    if (!c.error.empty()) {
      ASSERT_FALSE(e) << c.variant;
      EXPECT_EQ(e.error().Message(), c.error) << c.variant;
      continue;
    }
    ASSERT_TRUE(e) << c.variant << ": " << e.error().Message();
    auto got = (*e)->Embed(base::Context::Background(), texts);
    ASSERT_TRUE(got) << c.variant << ": " << got.error().Message();
    ExpectNear(*got, *want, 1e-6, c.variant);
  }
  // One vector per text as an output: its rows, whatever the pooling.
  const auto table = Table();
  // "output" opens here although the "two" folder refuses it above, where the message asks for an
  // output named sentence_embedding.
  for (const std::string pooling : {"mean", "cls", "last", "output"}) {
    auto e = OpenIt(Info(pooling), Local("sentence"));
    ASSERT_TRUE(e) << pooling << ": " << e.error().Message();
    auto got = (*e)->Embed(base::Context::Background(), texts);
    ASSERT_TRUE(got) << got.error().Message();
    ports::Vectors first;
    // "cls" is used for all four poolings on purpose: the expected row is that of the first token
    // each time, which shows that the pooling setting has no effect on this graph.
    for (const auto& t : texts) first.push_back(Reference(table, (*e)->EncodeForTest(t), "cls"));
    ExpectNear(*got, first, 1e-6, "sentence " + pooling);
  }
}

TEST_F(EngineTest, OpenFailures) {
  auto unigram = Info();
  // The tokenizer of the tiny folder reports an empty version, so asking for "unigram-1" is a
  // mismatch that must stop the open.
  unigram.handling.tokenizer = "unigram-1";
  auto missing = Local("tiny");
  missing.dir = (Folder("tiny") / "absent").string();
  // With neither a directory nor a name there is nothing to look for. The next case clears the
  // directory alone, so its error can name the model and suggest a download.
  auto no_name = Local("tiny");
  no_name.dir.clear();
  no_name.name.clear();
  auto not_here = Local("tiny");
  not_here.dir.clear();
  auto bad_dims = Info();
  bad_dims.dimensions = 0;
  struct Case {
    model::ModelInfo info;
    model::LocalModel local;
    std::string error;
  } cases[] = {
      {unigram, Local("tiny"), "gives tokenizer version \"\", the tokenizer of the profile gives \"unigram-1\""},
      {Info(), missing, "model directory " + missing.dir + ": "},
      {Info(), no_name, "no model to run: name a repository or a directory"},
      {Info(), not_here, "me/tiny is not on this machine: set dir to where it is, or enable download"},
  };
  for (const auto& c : cases) {
    auto e = OpenIt(c.info, c.local);
    ASSERT_FALSE(e) << c.error;
    // Only a part is matched, since the message for an absent directory goes on after the colon.
    EXPECT_THAT(e.error().Message(), HasSubstr(c.error));
  }
  // This open comes before the count below, so it is covered too: five opens in this test, one
  // turn.
  EXPECT_FALSE(OpenIt(bad_dims, Local("tiny")));
  // Locating fails before any turn is taken; only the version check took one.
  EXPECT_EQ(queue.Kinds().size(), 1u);
}

TEST_F(EngineTest, AClosedEmbedderRefusesRuns) {
  auto e = OpenIt(Info(), Local("tiny"));
  ASSERT_TRUE(e);
  // An empty list on an open embedder is a success with no vectors, not an error.
  auto none = (*e)->Embed(base::Context::Background(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE((*e)->Close());
  // Closing twice must succeed both times, so owners need not track whether it has been done.
  ASSERT_TRUE((*e)->Close());
  auto got = (*e)->Embed(base::Context::Background(), {"a text"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ports::ErrEmbedderClosed());
}

TEST_F(EngineTest, CloseDuringConcurrentEmbedsEndsThemCleanly) {
  auto e = OpenIt(Info(), Local("tiny"));
  ASSERT_TRUE(e);
  const auto texts = Corpus(20);
  std::atomic<int> ok{0}, closed{0}, other{0};
  std::atomic<bool> started{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      // Each caller repeats until an Embed fails, so the joins below return only if Close makes
      // later runs fail.
      for (;;) {
        auto got = (*e)->Embed(base::Context::Background(), texts);
        // Set after a run has returned. The main thread waits for it before closing, so at least
        // one run ends before Close, and the check that ok is above zero does not depend on
        // timing.
        started = true;
        if (got) {
          ++ok;
          continue;
        }
        (got.error() == ports::ErrEmbedderClosed() ? closed : other)++;
        return;
      }
    });
  }
  ASSERT_TRUE(base::testing::Eventually([&] { return started.load(); }));
  ASSERT_TRUE((*e)->Close());
  for (auto& c : callers) c.join();
  EXPECT_GT(ok.load(), 0);
  EXPECT_EQ(closed.load(), 4);
  EXPECT_EQ(other.load(), 0);
}

// The six-layer encoder over the 8,000-piece Unigram model, against
// onnxruntime-node running the same graph on the same ids, pooled here.
TEST_F(EngineTest, EncoderSixMatchesTheNodeBinding) {
  const auto unigram = shared::tokenizer::testing::UnigramModelPath(8000);
  if (!unigram) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
  // The graph and the tokenizer come from different places, and the engine expects both in one
  // directory.
  base::testing::TempTree dir;
  fs::copy_file(Folder("encoder-6") / "model.onnx", dir.Path("model.onnx"));
  fs::copy_file(*unigram, dir.Path("tokenizer.json"));
  auto info = Info("mean", 128);
  info.name = "me/encoder-6";
  info.dimensions = 384;
  // Must equal the version the copied tokenizer reports, or the open is refused as in
  // OpenFailures.
  info.handling.tokenizer = "unigram-1";
  auto local = Local("tiny");
  local.dir = dir.Path().string();
  auto e = OpenIt(info, local);
  ASSERT_TRUE(e) << e.error().Message();
  const auto texts = Corpus(24);
  auto got = (*e)->Embed(base::Context::Background(), texts);
  ASSERT_TRUE(got) << got.error().Message();

  std::vector<std::vector<int64_t>> ids;
  size_t seq = 0;
  for (const auto& t : texts) {
    ids.push_back((*e)->EncodeForTest(t));
    // The Node run takes one rectangular batch, so every row is padded to the longest text.
    seq = std::max(seq, ids.back().size());
  }
  std::string flat_ids, flat_mask;
  for (const auto& row : ids) {
    // Rows are written one after another, with id 0 and mask 0 as padding. Texts of 2 and 3 ids
    // give a width of 3 and the mask 1,1,0,1,1,1.
    for (size_t k = 0; k < seq; ++k) {
      if (!flat_ids.empty()) {
        flat_ids += ",";
        flat_mask += ",";
      }
      flat_ids += std::to_string(k < row.size() ? row[k] : 0);
      flat_mask += k < row.size() ? "1" : "0";
    }
  }
  namespace tt = shared::tokenizer::testing;
  auto out = tt::RunCommand(
      "node " + tt::ShellQuote(std::string(QUORL_SOURCE_DIR) + "/libs/shared/onnx/testing/ort_node_run.cjs") + " " +
      tt::ShellQuote(QUORL_NODE_ORT_DIR) + " " + tt::ShellQuote(dir.Path("model.onnx").string()) + " " +
      std::to_string(texts.size()) + " " + std::to_string(seq) + " " + flat_ids + " " + flat_mask);
  ASSERT_TRUE(out) << out.error().Message();
  const auto json = nlohmann::json::parse(*out);
  const std::vector<double> data = json["data"].get<std::vector<double>>();
  // The answer holds a vector per token, padding included: texts by width by 384.
  ASSERT_EQ(data.size(), texts.size() * seq * 384);
  ports::Vectors want;
  for (size_t i = 0; i < ids.size(); ++i) {
    std::vector<double> acc(384, 0);
    // Stops at the text's own length, so the padded positions stay out of the mean. With a width
    // of 10, token 2 of text 1 starts at (1 * 10 + 2) * 384 = 4608.
    for (size_t k = 0; k < ids[i].size(); ++k) {
      for (size_t c = 0; c < 384; ++c) acc[c] += data[(i * seq + k) * 384 + c];
    }
    double sum = 0;
    for (double& x : acc) {
      x /= double(ids[i].size());
      sum += x * x;
    }
    ports::Vector v(384);
    for (size_t c = 0; c < 384; ++c) v[c] = float(acc[c] / std::sqrt(sum));
    want.push_back(v);
  }
  // Ten times the tolerance of the small graphs, as rounding differences can build up through six
  // layers.
  ExpectNear(*got, want, 1e-5, "encoder-6");
}

TEST(EngineLocateTest, PreparesTheGraphFromTheRepositoryThroughTheHost) {
  base::testing::TempTree cache;
  base::testing::ScopedEnv env;
  // Clearing the shared cache and the endpoint keeps settings of the machine from steering the
  // test; the plugin cache points at the temporary folder.
  env.Set("QUORL_SHARED_CACHE_DIR", std::nullopt);
  env.Set("QUORL_PLUGIN_CACHE_DIR", cache.Path().string());
  env.Set("HF_ENDPOINT", std::nullopt);
  shared::onnx::testing::FakeHub hub;
  model::LocalModel local;
  local.name = "quorl/tiny";
  local.file = "model_quantized.onnx";
  local.should_download = true;
  auto got = Locate(base::Context::Background(), hub, local);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_TRUE(fs::is_regular_file(got->model)) << got->model;
  EXPECT_EQ(fs::path(got->model).filename(), "model_quantized.onnx");
  EXPECT_TRUE(fs::is_regular_file(got->tokenizer)) << got->tokenizer;
  // The file was named without a folder but is fetched from onnx/, together with its separate
  // _data file. The order of the fetches is left open.
  EXPECT_THAT(hub.FetchedPaths(), ::testing::UnorderedElementsAre("onnx/model_quantized.onnx",
                                                                  "onnx/model_quantized.onnx_data", "tokenizer.json"));
  // Not a built-in: nothing shipped to pin it.
  auto shipped = GetShippedFiles(local.name, "", "onnx/model_quantized.onnx");
  ASSERT_TRUE(shipped);
  EXPECT_TRUE(shipped->empty());
}

TEST(EngineLocateTest, TheBuiltInsNameTheirPinnedFiles) {
  auto shipped = model::Profiles::Shipped();
  ASSERT_TRUE(shipped);
  const auto curated = shipped->GetCurated();
  ASSERT_FALSE(curated.empty());
  const auto& p = curated.front();
  // One file is expected for each pinned hash of the profile, in sorted order. Pins hold for one
  // revision: another revision gives an empty list, not an error.
  auto files = GetShippedFiles(p.id, p.revision, p.onnx_file);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), p.sha256.size());
  EXPECT_TRUE(std::is_sorted(files->begin(), files->end()));
  EXPECT_TRUE(GetShippedFiles(p.id, "another-revision", p.onnx_file)->empty());
}

TEST(EngineRulesTest, Passes) {
  // An explicit session count wins over everything, even a pass_memory of 1. Without one, memory
  // can lower the count but not below 1: 100,000,000 bytes hold two passes of 37,748,736, so the 3
  // passes of eight processors become 2.
  struct Case {
    PassInputs in;
    int64_t want;
  } cases[] = {
      {{.provider = "cpu", .processors = 8}, 3},
      {{.provider = "cpu", .processors = 4}, 2},
      {{.provider = "cpu", .processors = 2}, 1},
      {{.provider = "directml", .processors = 8}, 1},
      {{.provider = "cuda", .processors = 8, .sessions = 5}, 5},
      {{.provider = "cpu", .processors = 8, .pass_budget = 6}, 6},
      {{.provider = "cpu",
        .processors = 8,
        .pass_memory = 100'000'000,
        .batch_texts = 4,
        .window = 512,
        .dimensions = 384},
       2},
      {{.provider = "cpu", .processors = 8, .sessions = 5, .pass_memory = 1, .batch_texts = 4}, 5},
      {{.provider = "cpu", .processors = 8, .pass_memory = 1, .batch_texts = 4}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResolvePasses(c.in), c.want) << c.in.provider << " " << c.in.processors << " " << c.in.pass_memory;
  }
  // The size of one pass in the memory case above, for 4 texts of 512 tokens at width 384.
  EXPECT_EQ(GetPassBytes(4, 512, 384), 37'748'736);
}

TEST(EngineRulesTest, Providers) {
  base::testing::ScopedEnv env;
  // Cleared first, since an empty setting falls back to this variable and must otherwise come out
  // as "auto".
  env.Set("QUORL_ONNX_PROVIDER", std::nullopt);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"", "auto"},          {" CPU ", "cpu"}, {"dml", "directml"}, {"Direct-ML", "directml"},
               {"core-ml", "coreml"}, {"CUDA", "cuda"}, {"rocm", "rocm"},    {"tpu", "auto"}};
  // Case, outer spaces and hyphens do not matter, and an unknown name such as "tpu" becomes "auto"
  // instead of failing.
  for (const auto& c : cases) EXPECT_EQ(GetProvider(c.in), c.want) << c.in;
  env.Set("QUORL_ONNX_PROVIDER", "dml");
  // The variable fills in for an empty setting and goes through the same aliases; an explicit
  // "cpu" beats it.
  EXPECT_EQ(GetProvider(""), "directml");
  EXPECT_EQ(GetProvider("cpu"), "cpu");
}

TEST(EngineRulesTest, Pooling) {
  // Two texts of width 3, dimension 2; the second has one real token.
  const std::vector<float> data{1, 0, 3, 0, 5, 0, /**/ 0, 2, 9, 9, 9, 9};
  // The first text keeps (1,0) and (3,0): their mean is (2,0), and its last real token is (3,0),
  // not the masked (5,0). The second keeps only (0,2), so a 9 in a result would mean that padding
  // was pooled.
  const std::vector<int64_t> mask{1, 1, 0, /**/ 1, 0, 0};
  struct Case {
    std::string pooling;
    ports::Vectors want;
  } cases[] = {
      {"mean", {{2, 0}, {0, 2}}},
      {"cls", {{1, 0}, {0, 2}}},
      {"last", {{3, 0}, {0, 2}}},
  };
  for (const auto& c : cases) {
    auto got =
        PoolRows({.pooling = c.pooling, .batch = 2, .width = 3, .dimensions = 2, .normalize = false}, data, mask);
    ASSERT_TRUE(got) << c.pooling;
    // Exact comparison works because normalising is off and these small whole numbers have exact
    // float values.
    EXPECT_EQ(*got, c.want) << c.pooling;
  }
  // Data with a row per token has no ready vector per text, so "output" must be refused here.
  auto bad = PoolRows({.pooling = "output", .batch = 2, .width = 3, .dimensions = 2}, data, mask);
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().Message(), HasSubstr("cannot be pooled as \"output\""));
  auto unit = PoolRows({.pooling = "cls", .batch = 2, .width = 3, .dimensions = 2, .normalize = true}, data, mask);
  ASSERT_TRUE(unit);
  // (0,2) has length 2, so it becomes (0,1).
  EXPECT_EQ((*unit)[1], (ports::Vector{0, 1}));
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend::internal::adapter::engine
