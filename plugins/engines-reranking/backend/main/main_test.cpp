// The program as the host starts it, called through the host's connection
// bridge: a caller's "llm.rerank", "llm.models" and "connections.detected"
// run on a "Local reranker" row against this program's provider service,
// which fetches its model files and takes its queue turns from the host.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/temp_tree.h"
#include "engines-reranking/backend/internal/adapter/engine/testing/repository.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/provider.pb.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/rerank/rerank.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_reranking::backend {
namespace {

namespace fs = std::filesystem;
namespace serving = plugin::sdk::server::testing;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace connection = plugin::sdk::connection;
namespace rt = backend::testing;

// Names under .invalid never resolve, so a fetch that went past the fake host would fail instead
// of reaching a real hub.
constexpr char kHub[] = "http://hub.invalid";
constexpr char kBge[] = "onnx-community/bge-reranker-v2-m3-ONNX";
constexpr char kBgeRevision[] = "6f5ff65298512715a1e669753bc754d2bc8f367b";

struct Program : platform::testing::PluginProgram {
  explicit Program(std::vector<std::string> env)
      : PluginProgram(QUORL_ENGINES_RERANKING, plugin::sdk::server::hostcall::GetChildEnvironment(), std::move(env)) {}
  // The fake host, the program's environment and the bridge use this same token; a different one
  // here would break the calls between them.
  bool Start() { return PluginProgram::Start(serving::kToken); }
};

// The host's side: model files, the queue, and a connection bridge whose one
// "Local reranker" row per operation chooses the model.
struct Host {
  // The plugin is registered without permissions: the model files and queue turns these tests use
  // need none.
  fakehost::FakeHost host{{.plugins = {{.token = serving::kToken, .id = "qx.quorl.engines.reranking",
                                        .permissions = {}}}}};
  base::testing::TempTree data;
  base::testing::TempTree cache;

  // Listening comes first because Env() writes the port into the program's environment.
  Host() { EXPECT_TRUE(host.Listen()); }

  // Serves the repository's files at the hub addresses of a built-in
  // profile and writes the user profile that pins them under its alias.
  void ServeAs(const rt::Repository& repo, const std::string& id, const std::string& revision,
               const std::string& alias, const std::string& file) {
    nlohmann::json pins;
    // Content and digest come from the same repository, so each file served matches its pin.
    for (const auto& [path, content] : repo.contents) {
      host.Models().Serve(std::string(kHub) + "/" + id + "/resolve/" + revision + "/" + path, content);
      pins[path] = repo.digests.at(path);
    }
    // Only the alias and the digests are written; the other settings, such as the token limit,
    // stay those of the built-in profile.
    WriteProfile(file, nlohmann::json{{"id", alias}, {"sha256", pins}}.dump());
  }
  void WriteProfile(const std::string& file, const std::string& text) {
    fs::create_directories(data.Path("profiles"));
    std::ofstream(data.Path("profiles/" + file)) << text;
  }

  std::vector<std::string> Env(bool runtime = true) const {
    std::vector<std::string> env = {
        "QUORL_HOST_PORT=" + std::to_string(host.Port()),
        std::string("QUORL_PLUGIN_TOKEN=") + serving::kToken,
        "QUORL_PLUGIN_DATA_DIR=" + data.Path().string(),
        "QUORL_PLUGIN_CACHE_DIR=" + cache.Path().string(),
        std::string("HF_ENDPOINT=") + kHub,
    };
    // Left out when runtime is false, which is how a test gets a program that starts but cannot
    // open a model.
    if (runtime) env.push_back("QUORL_ONNX_RUNTIME_LIB=" + shared::onnx::testing::ProvisionedLibrary().string());
    return env;
  }
};

// The client is declared after the host it calls and is therefore destroyed before it.
struct Bridge {
  std::unique_ptr<fakehost::ConnectionHost> host;
  std::unique_ptr<connection::Client> client;

  // Needs a started program, as its URL is read here. The same options go to the row of each
  // operation; empty options leave the choice of the model to the engine.
  Bridge(const Program& program, std::map<std::string, std::string> options) {
    fakehost::ConnectionHostOptions o{.provider_url = program.Url(), .provider_token = serving::kToken};
    for (const char* op : {"llm.rerank", "llm.models", "connections.detected"}) {
      // One row per operation means there is no second connection to fall back on, so a failure of
      // the engine reaches the caller.
      o.rows[op] = {fakehost::ConnectionRow{.id = "c-local", .name = "Local reranker",
                                            .type = "qx.quorl.engines.reranking", .options = options}};
    }
    host = std::make_unique<fakehost::ConnectionHost>(o);
    EXPECT_TRUE(host->Listen());
    auto made = connection::NewClient(shared::protocol::connect::NewCurlClient(), host->BaseUrl(), "token-1");
    client = std::move(made);
  }

  // The done payload of one call, or its error.
  base::Result<std::string> Call(const std::string& operation, const std::string& payload,
                                 connection::Priority priority = connection::Priority::kInteractive) {
    QUORL_ASSIGN_OR_RETURN(auto frames, client->Call(base::Context::Background(), operation, payload, priority));
    // The frames before the end are discarded; the stream has to be drained before its error and
    // its done payload are asked for.
    while (frames->Next()) {
    }
    base::Error err = frames->Err();
    std::string done = frames->Done();
    (void)frames->Close();
    // An error wins over whatever payload was received.
    if (err) return base::Fail(err);
    return done;
  }
  base::Result<std::vector<double>> Rerank(const std::string& query, const std::vector<std::string>& documents,
                                           connection::Priority priority = connection::Priority::kInteractive) {
    // The engine takes only the query and the documents from the request, so the text between them
    // cannot change a score.
    QUORL_ASSIGN_OR_RETURN(std::string payload, shared::rerank::EncodeRequest(query, "ignored", documents));
    QUORL_ASSIGN_OR_RETURN(std::string done, Call("llm.rerank", payload, priority));
    return shared::rerank::DecodeResult(done);
  }
};

// Works out the expected scores apart from the engine: the pairs are encoded with the same
// tokenizer content and scored by the reference implementation of the "one" test model.
std::vector<double> Reference(const nlohmann::json& tokenizer, const std::string& query,
                              const std::vector<std::string>& documents) {
  auto tok = shared::tokenizer::LoadContent(tokenizer.dump(), "tokenizer.json");
  EXPECT_TRUE(tok);
  std::vector<rt::Pair> pairs;
  for (const auto& d : documents) {
    auto e = (*tok)->EncodePair(query, d, 512);
    EXPECT_TRUE(e);
    pairs.push_back({e->IDs, e->TypeIDs});
  }
  auto want = rt::ReferenceScores("one", pairs);
  EXPECT_TRUE(want) << want.error().Message();
  // On failure the empty vector makes the caller's size check stop the test, for example nine
  // scores against none.
  return want ? *want : std::vector<double>{};
}

TEST(ProgramTest, RerankListAndDetectThroughTheHost) {
  const nlohmann::json tokenizer = rt::UnigramTokenizer();
  if (tokenizer.is_null()) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
  Host host;
  auto repo = rt::MakeRepository(kBge, "one", tokenizer);
  host.ServeAs(repo, kBge, kBgeRevision, "bge-reranker-v2-m3", "a.json");
  // A user file that cannot be used is reported and skipped.
  host.WriteProfile("bad.json", R"({"id":"me/x","maxTokens":64,"onnxFile":"m.onnx","pooling":"mean"})");
  Program program(host.Env());
  ASSERT_TRUE(program.Start());

  // Nine documents, one of them empty: it must still get a score, at its own position, or the
  // later ones would shift.
  const std::vector<std::string> documents = {"the quick brown fox", "", "search results by meaning",
                                              "a", "b", "c", "d", "e", "the ninth passage"};
  Bridge bridge(program, {{"model", "bge-reranker-v2-m3"}});
  auto none = bridge.Rerank("q", {});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(host.host.Models().Fetched().empty()) << "no documents: no model";
  EXPECT_EQ(host.host.Queue().Requests(), 0u);

  // The first call with documents is the one that fetches and opens the model, and the counts
  // below build on it.
  auto got = bridge.Rerank("what is the fox?", documents);
  ASSERT_TRUE(got) << got.error().Message();
  const auto want = Reference(tokenizer, "what is the fox?", documents);
  ASSERT_EQ(got->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR((*got)[i], want[i], 1e-6) << i;
    // A double such as 0.1 turns into about 0.1000000015 when cast to float and back, while a
    // value that already had float precision stays the same.
    EXPECT_EQ((*got)[i], static_cast<double>(static_cast<float>((*got)[i]))) << i << ": sent as float32";
  }
  // The open on an ordinary turn, then one user-started turn for the scoring.
  ASSERT_EQ(host.host.Queue().Requests(), 2u);
  EXPECT_FALSE(host.host.Queue().IsUserStarted(0));
  EXPECT_TRUE(host.host.Queue().IsUserStarted(1));
  // One turn more, from two to three: a second open would have made it four. The background
  // priority must show in that turn as not started by the user.
  ASSERT_TRUE(bridge.Rerank("again", {"x"}, connection::Priority::kBackground));
  ASSERT_EQ(host.host.Queue().Requests(), 3u) << "the model stays loaded";
  EXPECT_FALSE(host.host.Queue().IsUserStarted(2));
  EXPECT_EQ(host.host.Models().Fetched().size(), 2u) << "the files are fetched once";

  // A profile file added while running counts at the next call.
  Bridge fresh(program, {{"model", "fresh-name"}});
  // No profile has this name yet. The refusal must not be remembered, since the same bridge asks
  // again once the file exists.
  auto unknown = fresh.Rerank("q", {"d"});
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().Message().find("stopped the request: invalid request"), std::string::npos)
      << unknown.error().Message();
  // The id is the built-in's full name here and its alias in a.json, so both files change the same
  // profile: this one adds a name to it.
  host.WriteProfile("b.json", R"({"id":"onnx-community/bge-reranker-v2-m3-ONNX","aliases":["fresh-name"]})");
  auto renamed = fresh.Rerank("what is the fox?", {documents[0]});
  ASSERT_TRUE(renamed) << renamed.error().Message();
  // The same pair scored alone must give exactly the score it got beside eight other documents.
  EXPECT_EQ((*renamed)[0], (*got)[0]);

  ::quorl::v1::OptionsRequest list;
  list.add_operations("llm.rerank");
  auto listed = bridge.Call("llm.models", list.SerializeAsString());
  ASSERT_TRUE(listed) << listed.error().Message();
  ::quorl::v1::Options models;
  ASSERT_TRUE(models.ParseFromString(*listed));
  // Still the two shipped models: a.json and b.json change an existing entry, and the unusable
  // bad.json adds none.
  ASSERT_EQ(models.options_size(), 2);
  EXPECT_EQ(models.options(0).value(), kBge);
  EXPECT_EQ(models.options(0).title(), "BGE reranker v2 M3 (default, 571 MB)");
  EXPECT_EQ(models.options(1).title(), "GTE multilingual reranker (smaller, 341 MB)");

  auto detected = bridge.Call("connections.detected", "");
  ASSERT_TRUE(detected) << detected.error().Message();
  ::quorl::v1::DetectedConnections found;
  ASSERT_TRUE(found.ParseFromString(*detected));
  ASSERT_EQ(found.connections_size(), 1);
  EXPECT_EQ(found.connections(0).name(), "Local reranker");
  // The suggested connection asks for nothing: no field is filled in and no path was found.
  EXPECT_TRUE(found.connections(0).fields().empty());
  EXPECT_EQ(found.connections(0).path(), "");

  // The error output comes with the exit result, so the program has to end before its reports can
  // be checked.
  const auto ended = program.Stop();
  EXPECT_EQ(ended.code, 0);
  const std::string& err = ended.stderr_text;
  // Reports have the form subject, ": " and error. The subject is the model's name when a request
  // fails and the file's path when a profile is unusable.
  EXPECT_NE(err.find("fresh-name: no profile for the model \"fresh-name\""), std::string::npos) << err;
  EXPECT_NE(err.find(host.data.Path("profiles/bad.json").string() + ": json: unknown field \"pooling\""),
            std::string::npos)
      << err;
}

TEST(ProgramTest, WithoutARuntimeTheHostMovesOn) {
  const nlohmann::json tokenizer = rt::UnigramTokenizer();
  if (tokenizer.is_null()) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
  Host host;
  auto repo = rt::MakeRepository(kBge, "one", tokenizer);
  host.ServeAs(repo, kBge, kBgeRevision, "bge-reranker-v2-m3", "a.json");
  // The model files are served and pinned as in the other test, so the absent runtime is the only
  // thing that can fail. The start must succeed all the same.
  Program program(host.Env(/*runtime=*/false));
  ASSERT_TRUE(program.Start());
  // No model is chosen, so the engine takes its default; the report checked below names it.
  Bridge bridge(program, {});
  auto got = bridge.Rerank("q", {"d"});
  ASSERT_FALSE(got);
  const std::string msg = got.error().Message();
  // "Unavailable" tells the host to try the next connection. With a single row none is left, and
  // the caller gets the summary of them all.
  EXPECT_TRUE(msg.starts_with("connection: every connection failed: Local reranker: unavailable")) << msg;
  const auto ended = program.Stop();
  // Failing to open a model is an error of the request, not of the program, which still ends
  // normally.
  EXPECT_EQ(ended.code, 0);
  const std::string& err = ended.stderr_text;
  EXPECT_NE(err.find(std::string(kBge) + ": "), std::string::npos) << err;
  // The caller's message says only that the engine is unavailable; the cause, the runtime, is in
  // the program's own output.
  EXPECT_NE(err.find("onnx runtime"), std::string::npos) << err;
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend
