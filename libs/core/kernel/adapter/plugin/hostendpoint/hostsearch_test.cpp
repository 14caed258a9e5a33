/*
 * Tests the service's embedding, similarity, floor and index methods by calling them over a real
 * port, from the bearer token down to the stored vectors. SearchFixture builds the chain from an
 * indexed vault and a plugin process to the lent access, and the tests then change the plugin's
 * answer, the lent vault or the lent search between calls. Replies are compared as exact JSON or
 * as parsed messages. Two counters show what a refused request did not reach: the plugin's own
 * call log, and the reads counted in front of the floor store and the samples.
 */
#include "core/kernel/adapter/plugin/hostendpoint/hostsearch.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/format.h"
#include "base/json.h"
#include "core/kernel/adapter/plugin/hostendpoint/endpoint.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/identity.h"
#include "core/kernel/container/testing/search/fixture.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/domain/searchsource/testing/hashed_source.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "core/kernel/usecase/hostsearch/search.h"

namespace quorl::core::kernel::adapter::plugin::hostendpoint {
namespace {

namespace connect = shared::protocol::connect;
namespace sourcebridge = internal::adapter::plugin::sourcebridge;
namespace v1 = quorl::v1;
using container::testing::search::FixtureIndex;
using container::testing::search::FixtureNote;
using container::testing::search::HashedVector;
using internal::adapter::plugin::lifecycle::testing::LogLines;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
using testing::Answer;
using testing::Call;

constexpr const char* kPlugin = "t.embed";
// The width of 256 and the hint of 0.42 come back in the expected values below, so a change here
// has to be made there too.
constexpr const char* kDescribed =
    R"({"name":"hashed-words","recipe":"hashed-words-256/fnv1a","width":256,"concurrency":1,"floorHint":0.42})";

class Plugins final : public sourcebridge::CapabilityResolver, public sourcebridge::ConfigWatcher {
 public:
  // Any capability resolves to the one test plugin, whatever is asked for.
  base::Result<std::string> ResolveCapabilityOwner(const std::string&) const override { return std::string(kPlugin); }
  std::function<void()> WatchPluginConfig(const std::string&, std::function<void()> callback) override {
    // Holds one callback, the latest. It is empty before the first watch and after the watch ends,
    // and calling an empty std::function throws, so a test may push only while the source is
    // watching.
    push = std::move(callback);
    // The returned function captures this, so Plugins must outlive whoever keeps it. That is why
    // the fixture declares it before the source.
    return [this] { push = nullptr; };
  }
  std::function<void()> push;
};

// Counts what reaches the index's floors and samples.
class CountingFloors final : public port::search::FloorStore, public port::hostsearch::Samples {
 public:
  explicit CountingFloors(adapter::index::searchpolicy::Repository inner) : inner_(std::move(inner)) {}
  base::Result<std::optional<double>> ReadFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                                std::string_view recipe) override {
    // Counted before the inner call, so a read that fails counts as well.
    ++reads;
    return inner_.ReadFloor(ctx, vault, recipe);
  }
  base::Result<void> WriteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                std::string_view recipe, double floor) override {
    // Writes and deletes raise the same counter, despite its name: a count of zero means the store
    // was not touched at all.
    ++reads;
    return inner_.WriteFloor(ctx, vault, recipe, floor);
  }
  base::Result<void> DeleteFloor(const base::Context& ctx, const shared::note::domain::Vault& vault,
                                 std::string_view recipe) override {
    ++reads;
    return inner_.DeleteFloor(ctx, vault, recipe);
  }
  base::Result<std::vector<domain::searchpolicy::SampledChunk>> ListSmallChunkVectors(
      const base::Context& ctx, const shared::note::domain::Vault& vault, std::string_view recipe,
      int64_t limit) override {
    ++reads;
    return inner_.ListSmallChunkVectors(ctx, vault, recipe, limit);
  }
  // Atomic so that calls handled on the server's threads can raise it while the test reads it.
  std::atomic<int> reads{0};

 private:
  adapter::index::searchpolicy::Repository inner_;
};

// Eight notes with a heading and four lines. They are indexed as five small chunks a note, which
// gives the 40 chunks, and the 35 without one's own note, that the tests expect.
std::vector<FixtureNote> Notes() {
  std::vector<FixtureNote> notes;
  const char* words[] = {"river", "mountain", "harbour", "forest", "desert", "glacier", "meadow", "canyon"};
  for (int n = 0; n < 8; ++n) {
    std::string content = "# Note " + std::to_string(n) + "\n\n";
    for (int line = 0; line < 4; ++line) {
      content += std::string(words[n]) + " and " + words[(n + line + 1) % 8] + " line " + std::to_string(line) +
                 " of a walk by the " + words[(n + 2 * line) % 8] + "\n";
    }
    notes.push_back({"notes/n" + std::to_string(n) + ".md", content});
  }
  return notes;
}

// The window's search wired as the composition wires it: the index of a
// small fixture vault, the embedding plugin in its own process behind the
// source bridge, and the host endpoint lending it.
struct SearchFixture {
  // First because the two paths below are built from its root. The later members point into
  // earlier ones and are destroyed in reverse order, the server before anything it serves.
  PluginHost host;
  FixtureIndex index{Notes()};
  std::string calls = host.root + "/source.calls";
  std::string describe = host.root + "/source.describe";
  Plugins plugins;
  std::shared_ptr<sourcebridge::Source> source;
  std::shared_ptr<CountingFloors> floors;
  std::unique_ptr<usecase::vectors::EmbedQueries> queries;
  std::shared_ptr<adapter::index::chunk::Search> chunks;
  std::unique_ptr<usecase::search::GetBestSimilarity> best;
  std::unique_ptr<usecase::search::FindNearest> nearest;
  std::shared_ptr<adapter::index::chunk::Vectors> progress;
  base::RealClock clock;
  std::unique_ptr<usecase::search::Stats> stats;
  std::unique_ptr<usecase::search::FloorPolicy> policy;
  std::unique_ptr<usecase::hostsearch::Search> search;
  SearchAccess access;
  testing::TokenIdentity identity{{{"tok", "p.reader"}}};
  Lender lender;
  std::unique_ptr<Server> server;
  int port = 0;

  // The argument is what the plugin answers when asked to describe itself: JSON for a model, or a
  // text starting with "refuse:" for a plugin that has none to offer.
  explicit SearchFixture(const std::string& answer = kDescribed) {
    host.Install(kPlugin);
    host.Set("QUORL_TEST_SOURCE_CALLS", calls);
    host.Set("QUORL_TEST_SOURCE_DESCRIBE", describe);
    // The log path, the describe path and the first answer are in place before the source is
    // opened, so the plugin finds them whenever it starts.
    Answer(answer);
    sourcebridge::Binding binding;
    binding.Activator = host.activation.get();
    binding.Plugins = &plugins;
    binding.Watcher = &plugins;
    auto opened = binding.OpenWatching(base::Context::Background());
    EXPECT_TRUE(opened.has_value());
    source = std::move(*opened);

    // One counting wrapper stands in both for the floor store and for the samples, so a single
    // number covers both.
    floors = std::make_shared<CountingFloors>(index.db().SearchFloors());
    queries = std::make_unique<usecase::vectors::EmbedQueries>(source);
    chunks = index.search();
    best = std::make_unique<usecase::search::GetBestSimilarity>(*chunks);
    nearest = std::make_unique<usecase::search::FindNearest>(*chunks);
    progress = std::make_shared<adapter::index::chunk::Vectors>(index.db().ChunkVectors());
    stats = std::make_unique<usecase::search::Stats>(*progress, clock);
    policy = std::make_unique<usecase::search::FloorPolicy>(floors.get(), source.get(), nullptr);
    // The parts are raw pointers given by position; the fixture's members own them and must
    // outlive the search.
    search = std::make_unique<usecase::hostsearch::Search>(usecase::hostsearch::Parts{
        source.get(), queries.get(), floors.get(), best.get(), nearest.get(), progress.get(), stats.get(),
        policy.get()});
    // One object fills the first three places. The place for the kept searches stays empty, as no
    // test here calls their methods.
    access = SearchAccess{search.get(), search.get(), search.get()};
    const shared::note::domain::Vault shown = index.vault();
    lender.Update([&](Lent& lent) {
      lent.Search = &access;
      // Without a lookup a header finds the shown vault by its identity alone.
      lent.Vault = vault::NewAccess({.shown = std::make_shared<const vault::FixedVault>(shown)});
    });
    server = std::make_unique<Server>(EndpointOptions{}, Callers{&identity, &lender});
    port = server->Open(base::Context::Background()).value_or(0);
    EXPECT_GT(port, 0);
  }

  // The stream is a temporary, closed at the end of the statement, so the whole answer is on disk
  // before the next call. A changed answer is announced with plugins.push(). Inside the struct
  // this name hides the Answer type, hence the qualified testing::Answer below.
  void Answer(const std::string& json) { std::ofstream(describe) << json; }
  // Read from the source, so requests carry the recipe as the bridge reports it now and not a copy
  // kept in the test.
  std::string Recipe() const { return source->Describe().Recipe(); }
  testing::Answer Ask(const std::string& method, const std::string& json, connect::Headers extra = {}) {
    return Call(port, "/quorl.v1.HostSearchService/" + method, "Bearer tok", json, false, std::move(extra));
  }
  // Counts log lines that start with the kind. A batch is one line however many texts it holds,
  // and the log only grows, so a test compares the count before and after.
  int PluginCalls(const std::string& kind) {
    int n = 0;
    for (const auto& line : LogLines(calls)) n += line.starts_with(kind);
    return n;
  }
};

// Unknown fields make the parse fail, so a reply of another shape is reported with its body. The
// failure does not stop the test; the message is then returned as far as it was filled.
template <typename Msg>
Msg Parse(const std::string& body) {
  Msg msg;
  EXPECT_TRUE(google::protobuf::util::JsonStringToMessage(body, &msg).ok()) << body;
  return msg;
}

// The letters are ASCII, so the number of characters is also the number of bytes. No texts at all
// give an empty array.
std::string Texts(size_t n, size_t bytes = 5) {
  std::vector<std::string> texts(n, std::string(bytes, 'a'));
  return R"({"texts":)" + base::JsonArray(texts) + "}";
}

std::string VectorJSON(const std::vector<float>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + base::FormatJsonNumber(v[i]);
  return out + "]";
}

// The limits are 256 texts a call and 8192 bytes a text, both allowed exactly. The header names a
// vault the host does not know, yet the calls succeed, because embedding needs no vault.
TEST(HostSearchTest, EmbedTextsKeepsTheLimitsOfOneCallAndSelectsNoVault) {
  SearchFixture f;
  connect::Headers unknown;
  unknown.Set("Quorl-Vault", "01NOPE");
  const struct {
    std::string json;
    std::string error;
    int vectors;
    int pluginCalls;
  } cases[] = {
      {Texts(0), "", 0, 0},
      {Texts(257), "HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED", 0, 0},
      {Texts(1, 8193), "HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED", 0, 0},
      {Texts(256, 8192), "", 256, 1},
  };
  for (const auto& c : cases) {
    const int before = f.PluginCalls("embed");
    const Answer a = f.Ask("EmbedTexts", c.json, unknown);
    // Going over a limit is an answer within a normal reply, so the status is 200 in each case.
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 200);
    auto reply = Parse<v1::EmbedTextsResponse>(a.body);
    EXPECT_EQ(v1::HostSearchErrorCode_Name(reply.error()), c.error.empty() ? "HOST_SEARCH_ERROR_CODE_UNSPECIFIED" : c.error);
    EXPECT_EQ(reply.vectors_size(), c.vectors);
    // A successful reply names the recipe even for zero texts, where the plugin is not called; a
    // refused one leaves it empty.
    EXPECT_EQ(reply.recipe(), c.error.empty() ? f.Recipe() : "");
    EXPECT_EQ(f.PluginCalls("embed") - before, c.pluginCalls) << c.json.substr(0, 40);
  }

  // The plugin's own vectors, in order; and with no vault at all.
  f.lender.Update([](Lent& lent) { lent.Vault.reset(); });
  auto reply = Parse<v1::EmbedTextsResponse>(f.Ask("EmbedTexts", R"({"texts":["a river","the forest"]})").body);
  ASSERT_EQ(reply.vectors_size(), 2);
  const auto want = domain::searchsource::testing::HashedVector("the forest", 256);
  // Checking the second vector also checks the order: swapped vectors would put the one for "a
  // river" here.
  EXPECT_EQ(std::vector<float>(reply.vectors(1).values().begin(), reply.vectors(1).values().end()), want);
}

TEST(HostSearchTest, ARecipeOneCharacterOffIsAMismatchBeforeAnythingIsRead) {
  SearchFixture f;
  std::string off = f.Recipe();
  // Changes the last character. This needs a recipe that does not already end in 5, or the two
  // would be equal and nothing would mismatch.
  off.back() = '5';
  const std::string q = R"(")" + off + R"(")";
  const std::string vector = VectorJSON(HashedVector("river"));
  const struct {
    std::string method;
    std::string json;
  } cases[] = {
      {"SampleSimilarities", R"({"recipe":)" + q + R"(,"queries":[{"vector":{"values":)" + vector + "}}]}"},
      {"GetBestSimilarity", R"({"recipe":)" + q + R"(,"query":)" + vector + "}"},
      {"FindNearestChunks", R"({"place":{"recipe":)" + q + R"(},"vector":)" + vector + R"(,"limit":3})"},
      {"GetSearchFloor", R"({"recipe":)" + q + "}"},
      {"SetSearchFloor", R"({"recipe":)" + q + R"(,"floor":0.5})"},
      {"GetSearchFloor", R"({"recipe":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.Ask(c.method, c.json).body, R"({"error":"HOST_SEARCH_ERROR_CODE_RECIPE_MISMATCH"})") << c.method;
  }
  // This covers the floors and the samples. The best-similarity and nearest-chunk methods read
  // through chunks, which is not counted, so for them the error code is the evidence.
  EXPECT_EQ(f.floors->reads, 0);

  // The kinds come first, even before the recipe.
  const Answer kinds = f.Ask("FindNearestChunks", R"({"place":{"recipe":)" + q + R"(},"kinds":["Note"],"limit":3})");
  // A bad kind is an RPC error, not a code in the reply. The request's recipe is wrong as well, so
  // the error that comes back shows which check runs first. Kinds are matched by case: "Note" is
  // refused.
  EXPECT_EQ(kinds.code, "invalid_argument");
  EXPECT_NE(kinds.body.find(R"(invalid source kind \"Note\": use \"note\" or \"file\")"), std::string::npos)
      << kinds.body;
}

TEST(HostSearchTest, TheFloorIsTheStoredOneElseTheModelsHintElseTheDefault) {
  SearchFixture f;
  // Left without its closing brace, so that floor can close it at once and set can add a field
  // first.
  const std::string recipe = R"({"recipe":")" + f.Recipe() + R"(")";
  auto floor = [&] { return f.Ask("GetSearchFloor", recipe + "}").body; };
  auto set = [&](const std::string& value) { return f.Ask("SetSearchFloor", recipe + R"(,"floor":)" + value + "}").body; };
  const std::string hinted =
      R"({"floor":0.42,"source":"SEARCH_FLOOR_SOURCE_MODEL_HINT","hintFloor":0.42,"defaultFloor":0.3})";
  EXPECT_EQ(floor(), hinted);
  // A stored floor takes the place of the hint, but the reply goes on naming the hint and the
  // default beside it.
  EXPECT_EQ(set("0.5"), "{}");
  EXPECT_EQ(floor(), R"({"floor":0.5,"source":"SEARCH_FLOOR_SOURCE_STORED","storedFloor":0.5,"hintFloor":0.42,)"
                     R"("defaultFloor":0.3})");
  // The floor must lie between 0 and 1. The quoted "NaN" is how protobuf's JSON writes that
  // number, so it gets past the parser and the range check has to catch it.
  for (const std::string bad : {"1.0001", "-0.1", R"("NaN")"}) {
    EXPECT_EQ(set(bad), R"({"error":"HOST_SEARCH_ERROR_CODE_INVALID_FLOOR"})") << bad;
  }
  // The refused values left the stored 0.5 alone.
  EXPECT_NE(floor().find(R"("storedFloor":0.5)"), std::string::npos);
  EXPECT_EQ(set("1"), "{}");
  EXPECT_NE(floor().find(R"("storedFloor":1)"), std::string::npos);
  // Zero is not kept as a floor: it clears the stored one, and the hint counts again.
  EXPECT_EQ(set("0"), "{}");
  EXPECT_EQ(floor(), hinted);

  // A model with no hint leaves the default.
  f.Answer(R"({"name":"hashed-words","recipe":"hashed-words-256/fnv1a","width":256,"concurrency":1})");
  // Runs the callback the bridge registered, so the new description is taken up. The recipe is the
  // same in both answers, which keeps the request valid.
  f.plugins.push();
  EXPECT_EQ(floor(), R"({"floor":0.3,"source":"SEARCH_FLOOR_SOURCE_DEFAULT","defaultFloor":0.3})");
}

// The cosines of the queries with every stored small-chunk vector of the
// vault (but those of the query's own path), computed apart from the host:
// the vectors read with the sqlite3 client, the arithmetic in python3.
std::vector<std::vector<double>> CosinesApart(const std::string& db, const std::string& vault,
                                              const std::string& recipe,
                                              const std::vector<std::pair<std::string, std::vector<float>>>& queries,
                                              const std::string& dir) {
  // Hashes are hex text in chunks and raw bytes in vectors, so both sides are brought to
  // upper-case hex for the join. A chunk with a parent is a small one. The recipe and the vault
  // are pasted between single quotes and must not contain one.
  std::ofstream(dir + "/sample.sql") << "SELECT s.path || ' ' || hex(e.embedding) FROM chunks c "
                                        "JOIN vaults v ON v.id = c.vault_id JOIN sources s ON s.id = c.source_id "
                                        "JOIN vectors e ON hex(e.hash) = upper(c.hash) AND e.recipe = '"
                                     << recipe << "' WHERE v.identifier = '" << vault
                                     << "' AND c.parent_id IS NOT NULL;\n";
  {
    // The inner block closes the file, and so flushes it, before the script reads it.
    std::ofstream q(dir + "/queries.txt");
    for (const auto& [path, vector] : queries) {
      // The script splits lines at blanks, so an empty path would vanish and the first number
      // would be taken for it. The dash holds its place. For the same reason a path must not
      // contain a blank.
      q << (path.empty() ? "-" : path);
      for (float x : vector) q << " " << base::FormatJsonNumber(x);
      q << "\n";
    }
  }
  // Stored bytes are read as signed: 255 becomes -1. A vector of length zero scores 0.0 instead of
  // dividing by zero, and an empty query prints an empty line, so that row r still belongs to
  // query r.
  std::ofstream(dir + "/cosines.py") << R"(import sys, math
stored = []
for line in open(sys.argv[1]):
    path, hexed = line.split()
    raw = bytes.fromhex(hexed)
    stored.append((path, [b - 256 if b > 127 else b for b in raw]))
for line in open(sys.argv[2]):
    parts = line.split()
    path, q = parts[0], [float(x) for x in parts[1:]]
    qn = math.sqrt(sum(x * x for x in q))
    row = []
    if not q:
        print("")
        continue
    for p, v in stored:
        if path != "-" and p == path:
            continue
        vn = math.sqrt(sum(x * x for x in v))
        row.append(sum(a * b for a, b in zip(q, v)) / (qn * vn) if qn and vn else 0.0)
    print(" ".join(repr(x) for x in sorted(row)))
)";
  // Opened read-only, because the fixture has the same database in use. The script runs only if
  // the first command succeeded.
  const std::string cmd = "sqlite3 -readonly '" + db + "' < '" + dir + "/sample.sql' > '" + dir + "/stored.txt' && python3 '" +
                          dir + "/cosines.py' '" + dir + "/stored.txt' '" + dir + "/queries.txt' > '" + dir +
                          "/rows.txt'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::vector<double>> rows;
  std::ifstream in(dir + "/rows.txt");
  // An empty line is kept as an empty row; skipping it would shift the rows after it.
  for (std::string line; std::getline(in, line);) {
    std::vector<double> row;
    std::istringstream s(line);
    for (double x; s >> x;) row.push_back(x);
    rows.push_back(row);
  }
  return rows;
}

TEST(HostSearchTest, SampledSimilaritiesAreTheCosinesOfTheStoredBytes) {
  SearchFixture f;
  // A query without a path is compared with all chunks, one with a path leaves out that note's own
  // chunks, and an empty vector gets an empty row.
  const std::vector<std::pair<std::string, std::vector<float>>> queries = {
      {"", HashedVector("river and mountain")},
      {"notes/n3.md", HashedVector("forest walk by the meadow")},
      {"", {}},
  };
  std::string json = R"({"recipe":")" + f.Recipe() + R"(","queries":[)";
  for (size_t i = 0; i < queries.size(); ++i) {
    json += std::string(i ? "," : "") + R"({"path":")" + queries[i].first + R"(","vector":{"values":)" +
            VectorJSON(queries[i].second) + "}}";
  }
  json += "]}";
  const Answer a = f.Ask("SampleSimilarities", json);
  ASSERT_EQ(a.status, 200) << a.body;
  auto reply = Parse<v1::SampleSimilaritiesResponse>(a.body);
  const auto apart = CosinesApart(f.index.index().path(), f.index.vault().ID.str(), f.Recipe(), queries,
                                  f.host.root);
  ASSERT_EQ(reply.rows_size(), 3);
  ASSERT_EQ(apart.size(), 3u);
  EXPECT_EQ(reply.chunk_count(), 40);  // every small chunk: under the sample's size
  EXPECT_EQ(reply.source_count(), 8);
  for (int r = 0; r < 3; ++r) {
    std::vector<double> row(reply.rows(r).values().begin(), reply.rows(r).values().end());
    // The script sorts its rows, so the reply's are sorted too: the values are compared, not the
    // order in which the host gives them.
    std::sort(row.begin(), row.end());
    // Stops here on a different length, since the loop below indexes both rows.
    ASSERT_EQ(row.size(), apart[r].size()) << r;
    for (size_t i = 0; i < row.size(); ++i) EXPECT_NEAR(row[i], apart[r][i], 1e-6) << r << " " << i;
  }
  EXPECT_EQ(reply.rows(1).values_size(), 35);  // the five chunks of its own note left out
  EXPECT_EQ(reply.rows(2).values_size(), 0);

  // Too many queries fail before the sample is read; a vector of another
  // width is no query of this index.
  const int reads = f.floors->reads;
  std::string many = R"({"recipe":")" + f.Recipe() + R"(","queries":[)";
  // The queries are empty objects, so it is their number, 257, that is refused and not anything in
  // them.
  for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "{}";
  EXPECT_EQ(f.Ask("SampleSimilarities", many + "]}").body, R"({"error":"HOST_SEARCH_ERROR_CODE_LIMIT_EXCEEDED"})");
  EXPECT_EQ(f.floors->reads, reads);
  // Three values against a width of 256 are an error, while the empty vector above was accepted.
  EXPECT_EQ(f.Ask("SampleSimilarities",
                  R"({"recipe":")" + f.Recipe() + R"(","queries":[{"vector":{"values":[1,2,3]}}]})").body,
            R"({"error":"HOST_SEARCH_ERROR_CODE_INVALID_QUERY"})");
}

TEST(HostSearchTest, TheIndexAnswersStateStatisticsAndNearestChunks) {
  SearchFixture f;
  auto state = Parse<v1::GetEmbeddingStateResponse>(f.Ask("GetEmbeddingState", "{}").body);
  EXPECT_EQ(state.recipe(), f.Recipe());
  EXPECT_EQ(state.model(), "hashed-words");
  EXPECT_EQ(state.floor_hint(), 0.42);
  EXPECT_EQ(state.chunk_count(), 40);
  EXPECT_EQ(state.embedded_count(), 40);
  // Ready goes with the counts above: all 40 chunks have their vector.
  EXPECT_TRUE(state.is_ready());

  auto stats = Parse<v1::GetIndexStatsResponse>(f.Ask("GetIndexStats", "{}").body);
  EXPECT_EQ(stats.dimensions(), 256);
  EXPECT_EQ(stats.source_count(), 8);
  ASSERT_EQ(stats.extensions_size(), 1);
  EXPECT_EQ(stats.extensions(0).extension(), "md");
  EXPECT_GT(stats.database_bytes(), 0);

  // A stored line's own vector finds that line first.
  const std::string line = "river and mountain line 0 of a walk by the river";
  // Only the limit and the floor vary; recipe, vector and kind stay the same, so a different reply
  // comes from those two.
  auto nearest = [&](int limit, const std::string& floor) {
    return R"({"place":{"recipe":")" + f.Recipe() + R"("},"vector":)" + VectorJSON(HashedVector(line)) +
           R"(,"kinds":["note"],"limit":)" + std::to_string(limit) + R"(,"floor":)" + floor + "}";
  };
  auto found = Parse<v1::FindNearestChunksResponse>(f.Ask("FindNearestChunks", nearest(3, "0")).body);
  ASSERT_GE(found.matches_size(), 1);
  // The stored vector is rounded to one byte a number, so the cosine of the line with itself is
  // close to 1 and need not be exactly 1.
  EXPECT_NEAR(found.matches(0).score(), 1.0, 0.01);
  // A limit of zero is a valid request for nothing and gives an empty reply, not an error.
  EXPECT_EQ(f.Ask("FindNearestChunks", nearest(0, "0")).body, "{}");
  // A floor above every match: none.
  EXPECT_EQ(f.Ask("FindNearestChunks", nearest(3, "1")).body, "{}");
  auto best = Parse<v1::GetBestSimilarityResponse>(
      f.Ask("GetBestSimilarity", R"({"recipe":")" + f.Recipe() + R"(","query":)" + VectorJSON(HashedVector(line)) + "}")
          .body);
  EXPECT_NEAR(best.similarity(), 1.0, 0.01);

  // A vault the header names that the host does not know is not found.
  connect::Headers unknown;
  unknown.Set("Quorl-Vault", "01NOPE");
  // An unknown vault in the header is an RPC error, unlike having no vault at all, which is the
  // NO_VAULT code in the reply.
  EXPECT_EQ(f.Ask("GetEmbeddingState", "{}", unknown).code, "not_found");
}

// Every method of the model: none lent, and lent with a source that
// describes no model.
TEST(HostSearchTest, WithoutAModelEveryMethodAnswersNoModel) {
  // The recipe belongs to no model and some requests lack their query. The answer is still
  // NO_MODEL, so the model is checked before recipe and contents.
  const std::string r = R"({"recipe":"x|int8@0.4"})";
  const std::vector<std::pair<std::string, std::string>> methods = {
      {"GetEmbeddingState", "{}"}, {"GetIndexStats", "{}"},      {"EmbedTexts", R"({"texts":["a"]})"},
      {"SampleSimilarities", r},   {"GetBestSimilarity", r},     {"FindNearestChunks", R"({"place":{"recipe":"x"}})"},
      {"GetSearchFloor", r},       {"SetSearchFloor", R"({"recipe":"x","floor":0.5})"},
  };
  SearchFixture f("refuse:the model is not downloaded yet");
  // The source opens even though the plugin refuses to describe itself; it just has no
  // description, and the methods go by that.
  EXPECT_FALSE(f.source->Describe().IsDescribed());
  for (const auto& [method, json] : methods) {
    EXPECT_EQ(f.Ask(method, json).body, R"({"error":"HOST_SEARCH_ERROR_CODE_NO_MODEL"})") << method;
  }
  // EmbedTexts was among the calls above, so it was turned away before the plugin was asked to
  // embed.
  EXPECT_EQ(f.PluginCalls("embed"), 0);
  f.lender.Update([](Lent& lent) { lent.Search = nullptr; });
  for (const auto& [method, json] : methods) {
    EXPECT_EQ(f.Ask(method, json).body, R"({"error":"HOST_SEARCH_ERROR_CODE_NO_MODEL"})") << method;
  }
  // A vault-selecting method with the model and no vault: NO_VAULT.
  SearchFixture described;
  described.lender.Update([](Lent& lent) { lent.Vault.reset(); });
  EXPECT_EQ(described.Ask("GetEmbeddingState", "{}").body, R"({"error":"HOST_SEARCH_ERROR_CODE_NO_VAULT"})");
}

// The counterpart of a missing model: here the source has described itself once, so the model is
// known and the failure shows up only when the plugin is needed to embed.
TEST(HostSearchTest, AFailingModelIsEmbeddingFailed) {
  SearchFixture f;
  // The plugin is gone after describing itself: the next start fails.
  f.host.Set("QUORL_TEST_EXIT_AFTER_READY", "0");
  (void)f.host.stopper->StopTargets(base::Context::Background(), f.host.sups->TakeRunningTargets(),
                                    std::chrono::milliseconds(10));
  // The failed start comes back as a code in the reply, not as an RPC error, so the caller can
  // tell a failing model from a missing one.
  EXPECT_EQ(f.Ask("EmbedTexts", R"({"texts":["a"]})").body, R"({"error":"HOST_SEARCH_ERROR_CODE_EMBEDDING_FAILED"})");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::plugin::hostendpoint
