// The plugin program as a process of its own: it starts, takes
// configuration pushes, serves its search source against the fake host, and
// ends cleanly at the host's shutdown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "shared/onnx/runtime.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/testing/oracle.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/search_source.connect.h"

namespace quorl::plugins::engines_embeddings::backend {
namespace {

namespace sdk = plugin::sdk::server;
namespace connect = shared::protocol::connect;

// Runs the built binary against no host at all: the mock model is set, no host port is added here,
// and only the lifecycle service is called. Each step needs the one before it, since the address
// comes from the ready line and the exit status only exists once the shutdown has been answered.
TEST(ProgramTest, StartsTakesConfigurationAndStopsCleanly) {
  platform::SpawnOptions options;
  options.program = QUORL_ENGINES_EMBEDDINGS;
  // Port 0 lets the system pick a free port, so the test learns the real one from the ready line.
  options.args = {"--port=0"};
  options.env = sdk::hostcall::GetChildEnvironment();
  options.env.push_back("QUORL_TEST_MOCK_ML=true");
  options.capture_stderr = true;
  auto started = platform::Spawn(options);
  ASSERT_TRUE(started) << started.error().Message();
  auto& p = *started;
  // The newline ends the token. The ready line is read only after the token has been written.
  ASSERT_TRUE(p.stdin_writer.WriteAll(std::string(sdk::testing::kToken) + "\n"));
  std::string line;
  // Reading one byte at a time stops exactly at the newline, so nothing the program prints later
  // is swallowed. An end of output before the newline gives 0 bytes and fails the test instead of
  // looping.
  for (char c = 0;;) {
    auto n = p.stdout_reader.Read(&c, 1);
    ASSERT_TRUE(n && *n == 1) << "no ready line";
    if (c == '\n') break;
    line += c;
  }
  ASSERT_NE(line.find("QUORL_READY port="), std::string::npos) << line;
  const std::string base = "http://127.0.0.1:" + line.substr(line.find("port=") + 5);
  auto lifecycle = sdk::testing::Lifecycle(base);

  // The second value cannot be read as a number, yet its push must be answered with success too: a
  // bad setting must neither fail the call nor end the program.
  for (const char* tokens : {"64", "not a number"}) {
    connect::Request<v1::ConfigureRequest> push;
    (*push.mutable_msg()->mutable_values())["chunkTokens"] = tokens;
    (*push.mutable_msg()->mutable_values())["host.performanceProfile"] = "high";
    auto configured = lifecycle->Configure(base::Context::Background(), push);
    ASSERT_TRUE(configured) << configured.error().Message();
    EXPECT_TRUE(configured->msg().success());
  }
  auto stopped = lifecycle->Shutdown(base::Context::Background(), {});
  ASSERT_TRUE(stopped) << stopped.error().Message();
  // Waiting comes before the checks below, because the status is known only once the process has
  // ended. Signal 0 with code 0 means it left by itself and was not killed.
  auto status = p.process->Wait(base::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, 0);
  EXPECT_EQ(status->code, 0);
  // Standard error must stay empty, even after the push with the unreadable number. A failed read
  // becomes "?", which also fails the comparison rather than passing as silence.
  EXPECT_EQ(p.stderr_reader.ReadAll().value_or("?"), "");
}

// A started program: its token given and its ready line read.
struct Program {
  // Its process is unset when the spawn failed, which is why the destructor tests it before use.
  platform::Spawned spawned;
  // The address to call. It stays empty when any step of the start failed, so a test must assert
  // that it is not empty before it makes a client.
  std::string base;

  // A constructor cannot use the ASSERT macros, because they return from the function with a value
  // expression. A failed start is therefore noted with EXPECT, or just ends the constructor early,
  // and shows as an empty base.
  explicit Program(const std::vector<std::string>& env) {
    platform::SpawnOptions options;
    options.program = QUORL_ENGINES_EMBEDDINGS;
    options.args = {"--port=0"};
    options.env = sdk::hostcall::GetChildEnvironment();
    // A variable given here replaces the inherited one of its name.
    for (const auto& e : env) {
      // The name keeps its "=", so "HOME=/x" removes "HOME=..." but leaves "HOMEBASE=..." alone.
      // Each entry must contain "=": without one, find gives npos, adding 1 wraps to 0, and the
      // empty prefix would match and remove every inherited variable.
      const std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(options.env, [&](const std::string& inherited) { return inherited.starts_with(name); });
      options.env.push_back(e);
    }
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (!started) return;
    spawned = std::move(*started);
    if (!spawned.stdin_writer.WriteAll(std::string(sdk::testing::kToken) + "\n")) return;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      // The program ended or closed its output before a full line arrived, so base stays empty.
      if (!n || *n == 0) return;
      if (c == '\n') break;
      line += c;
    }
    if (line.find("port=") != std::string::npos) base = "http://127.0.0.1:" + line.substr(line.find("port=") + 5);
  }
  // Cleans up when a failed ASSERT leaves the test before its shutdown. A process already waited
  // for is left alone; otherwise it is killed, then waited for, so that no zombie stays behind.
  ~Program() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(base::Context::Background());
    }
  }
};

// Counts newline characters, so a last line without one is not counted, and a file that does not
// exist counts 0.
size_t CountLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), {});
  size_t n = 0;
  for (char c : all) n += c == '\n';
  return n;
}

// The host shows V1 while the requests name V2, so a program that searched the shown vault instead
// of the named one would fail here. The log file counts embeddings, the host's queue counts turns,
// and the host's request list counts searches; together they tell a cached vector from a new one.
TEST(ProgramTest, ServesItsSearchSourceThroughTheHost) {
  namespace fakehost = plugin::sdk::testing::fakehost;
  fakehost::FakeHost host({.vaults = {{.id = "V1", .name = "One", .files = {}}, {.id = "V2", .name = "Two", .files = {}}},
                           .shown = "V1",
                           // The host's token reaches the plugin on its standard input.
                           .plugins = {{.token = sdk::testing::kToken,
                                        .id = "qx.quorl.engines.embeddings",
                                        .permissions = {"vault:read", "index:read"}}}});
  v1::ChunkMatch near;
  near.set_chunk_id("c7");
  near.set_score(0.75);
  host.Searches().SetNearest({near});
  // The host must listen before the program is made, because its port is passed in the program's
  // environment.
  ASSERT_TRUE(host.Listen());
  base::testing::TempTree dir;
  const auto log = dir.Path() / "embed.log";
  Program program({"QUORL_HOST_PORT=" + std::to_string(host.Port()), "QUORL_TEST_MOCK_ML=true", "QUORL_TEST_MOCK_EMBED_LOG=" + log.string()});
  ASSERT_FALSE(program.base.empty());
  auto source = v1::quorlv1connect::NewSearchSourceServiceClient(sdk::testing::Http(), program.base,
                                                                 sdk::testing::WithToken(sdk::testing::kToken));
  const base::Context& ctx = base::Context::Background();

  auto described = source->DescribeSearchSource(ctx, {});
  ASSERT_TRUE(described) << described.error().Message();
  EXPECT_EQ(described->msg().recipe(), "mock|mock-embedding|2112|512|mean|0417d403");
  // The same number as the third field of the recipe above.
  EXPECT_EQ(described->msg().width(), 2112);

  connect::Request<v1::IndexTextsRequest> index;
  index.mutable_msg()->mutable_place()->set_vault_id("V2");
  for (const char* t : {"Automobile", "car"}) index.mutable_msg()->add_texts()->set_text(t);
  auto indexed = source->IndexTexts(ctx, index);
  ASSERT_TRUE(indexed) << indexed.error().Message();
  ASSERT_EQ(indexed->msg().vectors_size(), 2);
  // The mock model gives both words the same vector, so the equality shows that both texts really
  // went through it.
  EXPECT_EQ(indexed->msg().vectors(0).SerializeAsString(), indexed->msg().vectors(1).SerializeAsString());
  // Two texts in one request take a single turn in the queue, and indexing is not marked as
  // started by the user.
  ASSERT_EQ(host.Queue().Requests(), 1u);
  EXPECT_FALSE(host.Queue().IsUserStarted(0));

  connect::Request<v1::SearchSourceServiceSearchChunksRequest> search;
  search.mutable_msg()->mutable_place()->set_vault_id("V2");
  // The recipe is half of the key of the query cache, so both rounds must send the same one for
  // the second to hit.
  search.mutable_msg()->mutable_place()->set_recipe(described->msg().recipe());
  search.mutable_msg()->set_query("automobile");
  search.mutable_msg()->set_limit(5);
  // Taken after the indexing, so that lines written for the two chunk texts do not count towards
  // the query.
  const size_t lines_before = CountLines(log);
  for (int round = 0; round < 2; ++round) {
    auto found = source->SearchChunks(ctx, search);
    ASSERT_TRUE(found) << found.error().Message();
    ASSERT_EQ(found->msg().matches_size(), 1);
    EXPECT_EQ(found->msg().matches(0).chunk_id(), "c7");
    EXPECT_DOUBLE_EQ(found->msg().matches(0).score(), 0.75);
  }
  // The query was embedded once, on one user-started turn; the second search
  // took its vector from the cache.
  EXPECT_EQ(CountLines(log), lines_before + 1);
  ASSERT_EQ(host.Queue().Requests(), 2u);
  EXPECT_TRUE(host.Queue().IsUserStarted(1));
  auto asked = host.Requests("HostSearchService/FindNearestChunks");
  // The cache saves the embedding, not the lookup: the host is asked once for each search.
  ASSERT_EQ(asked.size(), 2u);
  for (const auto& r : asked) EXPECT_EQ(r.header.Get("Quorl-Vault").value_or(""), "V2");
  const auto sent = host.Sent<v1::FindNearestChunksRequest>("HostSearchService/FindNearestChunks");
  // The vector sent has the full width the source described, and the limit of 5 arrives unchanged.
  EXPECT_EQ(sent[0].vector_size(), 2112);
  EXPECT_EQ(sent[0].limit(), 5);

  auto lifecycle = sdk::testing::Lifecycle(program.base);
  ASSERT_TRUE(lifecycle->Shutdown(ctx, {}));
  auto status = program.spawned.process->Wait(ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
}

// Whether the process has the library of the runtime mapped.
bool MapsRuntime(pid_t pid) {
  // Linux lists the files mapped into a process here. When the process is gone the file cannot be
  // read, the text stays empty and the answer is false.
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), {});
  return maps.find(shared::onnx::kLibraryName) != std::string::npos;
}

// The program on a local model: the six-layer encoder in the user's own
// model folder, named by a user profile, run on the provisioned runtime.
// With the record of an earlier start's check in its cache folder the
// runtime is loaded at the start, before any request; it writes nothing
// under the user's home. A query equal to a chunk's text is nearest to that
// chunk.
TEST(ProgramTest, ServesALocalModelOnTheProvisionedRuntime) {
  namespace fs = std::filesystem;
  namespace fakehost = plugin::sdk::testing::fakehost;
  const auto unigram = shared::tokenizer::testing::UnigramModelPath(8000);
  if (!unigram) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
  // Declared before the program, so it is destroyed after it: the folder is removed only once the
  // process has ended.
  base::testing::TempTree dir;
  fs::create_directories(dir.Path("model"));
  fs::copy_file(fs::path(QUORL_ENGINE_GRAPHS) / "encoder-6" / "model.onnx", dir.Path("model/model.onnx"));
  fs::copy_file(*unigram, dir.Path("model/tokenizer.json"));
  fs::create_directories(dir.Path("data/profiles"));
  // Another library's: the start reads this one whole.
  fs::create_directories(dir.Path("cache"));
  std::ofstream(dir.Path("cache/onnx-runtime-checked")) << "library 1 2 3 4 5 " << std::string(64, '0') << "\n";
  // The id must match QUORL_EMBEDDING_MODEL below. The width 384, the limit of 128 tokens and the
  // mean pooling come back in the recipe, as "me/encoder-6|384|128|mean|".
  std::ofstream(dir.Path("data/profiles/encoder.json"))
      << R"({"id":"me/encoder-6","dims":384,"maxTokens":128,"pooling":"mean","onnxFile":"model.onnx",)"
      << R"("tokenizer":"unigram"})";

  fakehost::FakeHost host({.vaults = {{.id = "V1", .name = "One", .files = {}}},
                           .shown = "V1",
                           .plugins = {{.token = sdk::testing::kToken,
                                        .id = "qx.quorl.engines.embeddings",
                                        .permissions = {"vault:read", "index:read"}}}});
  ASSERT_TRUE(host.Listen());
  Program program({"QUORL_HOST_PORT=" + std::to_string(host.Port()),
                   "QUORL_ONNX_RUNTIME_LIB=" + shared::onnx::testing::ProvisionedLibrary().string(),
                   "QUORL_PLUGIN_DATA_DIR=" + dir.Path("data").string(), "QUORL_EMBEDDING_MODEL=me/encoder-6",
                   "QUORL_EMBEDDING_DIR=" + dir.Path("model").string(), "HOME=" + dir.Path("home").string(),
                   "QUORL_PLUGIN_CACHE_DIR=" + dir.Path("cache").string()});
  ASSERT_FALSE(program.base.empty());
  // Polled for up to 60 seconds, since loading runs beside the ready line. No client exists yet,
  // so no request can have caused it.
  EXPECT_TRUE(base::testing::Eventually([&] { return MapsRuntime(program.spawned.process->Pid()); },
                                        std::chrono::seconds(60)))
      << "the runtime was not loaded before the first request";
  auto source = v1::quorlv1connect::NewSearchSourceServiceClient(sdk::testing::Http(), program.base,
                                                                 sdk::testing::WithToken(sdk::testing::kToken));
  const base::Context& ctx = base::Context::Background();

  auto described = source->DescribeSearchSource(ctx, {});
  ASSERT_TRUE(described) << described.error().Message();
  EXPECT_EQ(described->msg().name(), "me/encoder-6");
  EXPECT_EQ(described->msg().width(), 384);
  // Only the start of the recipe is fixed; its last part is left open.
  EXPECT_TRUE(described->msg().recipe().starts_with("plugin:qx.quorl.engines.embeddings|me/encoder-6|384|128|mean|"))
      << described->msg().recipe();

  const std::vector<std::string> chunks = {
      "The tide turns at noon and the boats come in.", "Lentils simmer for twenty minutes with cumin.",
      "The garden needs water before the frost.", "A meeting about the budget of the project."};
  connect::Request<v1::IndexTextsRequest> index;
  index.mutable_msg()->mutable_place()->set_vault_id("V1");
  for (const auto& t : chunks) index.mutable_msg()->add_texts()->set_text(t);
  auto indexed = source->IndexTexts(ctx, index);
  ASSERT_TRUE(indexed) << indexed.error().Message();
  ASSERT_EQ(indexed->msg().vectors_size(), 4);

  // Chunk i is asked for with its own text, so index i must win among the four scores.
  for (size_t want = 0; want < chunks.size(); ++want) {
    connect::Request<v1::EmbedQueriesRequest> query;
    query.mutable_msg()->add_queries(chunks[want]);
    auto queried = source->EmbedQueries(ctx, query);
    ASSERT_TRUE(queried) << queried.error().Message();
    ASSERT_EQ(queried->msg().vectors_size(), 1);
    const auto& q = queried->msg().vectors(0).values();
    ASSERT_EQ(q.size(), 384);
    std::vector<double> scores;
    for (const auto& v : indexed->msg().vectors()) {
      ASSERT_EQ(v.values_size(), 384);
      // The start value 0.0 makes the sum a double; an integer 0 would cut it to a whole number at
      // each step.
      scores.push_back(std::inner_product(q.begin(), q.end(), v.values().begin(), 0.0));
    }
    const auto best = std::max_element(scores.begin(), scores.end()) - scores.begin();
    EXPECT_EQ(static_cast<size_t>(best), want) << chunks[want];
    // Equal text must give equal vectors in both roles, each of length one; only then is the
    // product 1.
    EXPECT_NEAR(scores[want], 1.0, 1e-5) << chunks[want];
  }

  auto lifecycle = sdk::testing::Lifecycle(program.base);
  ASSERT_TRUE(lifecycle->Shutdown(ctx, {}));
  // The process must have ended before the folder is looked for, so that nothing can still be
  // written there.
  auto status = program.spawned.process->Wait(ctx);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  // The runtime's telemetry would keep its usage database there.
  EXPECT_FALSE(fs::exists(dir.Path("home/.cache/Microsoft")));
}

}  // namespace
}  // namespace quorl::plugins::engines_embeddings::backend
