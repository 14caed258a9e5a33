// The reranking engine as the desktop program runs it: its manifest and program in
// a plugin folder of the real plugin host, the editor beside it over a
// settings file whose reranking row names a "Local reranker" connection.
// The engine fetches its cross-encoder through the host's model-file fetch
// from a loopback model hub, by address and digest, and a plugin's kept
// search with a rerank stage is ordered by its scores; asked again, the
// scores come from the index.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/adapter/provision/testing/https_server.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/testing/hostnotes/models.h"
#include "core/kernel/usecase/modelfile/fetch.h"
#include "engines-reranking/backend/internal/adapter/engine/testing/repository.h"
#include "shared/onnx/testing/fixtures.h"
#include "shared/tokenizer/tokenizer.h"

namespace quorl::plugins::engines_reranking::backend::testing::host {
namespace {

namespace fs = std::filesystem;
namespace rt = backend::testing;
namespace adapter = core::kernel::adapter;
namespace domain = core::kernel::domain;
namespace editor = core::kernel::container::editor;
namespace hostendpoint = core::kernel::container::testing::hostendpoint;
namespace program = core::kernel::container::host;
using base::Context;
using base::testing::Eventually;
using nlohmann::json;

constexpr char kReranker[] = "qx.quorl.engines.reranking";
constexpr char kCaller[] = "t.caller";
// The built-in default's repository and revision, served by the loopback hub.
constexpr char kBge[] = "onnx-community/bge-reranker-v2-m3-ONNX";
constexpr char kBgeRevision[] = "6f5ff65298512715a1e669753bc754d2bc8f367b";
constexpr char kQuery[] = "where does the fox drink?";

// Runs the host and the editor in the test's process and the two plugins as installed programs.
// The test speaks for the caller plugin: Open() activates it and keeps its token and the
// endpoint's port, and Search() uses both.
class RerankingInTheProgram : public ::testing::Test {
 protected:
  RerankingInTheProgram() {
    // Set before Open() starts the host, because the engine's process has to find the runtime
    // library through it.
    env_.Set("QUORL_ONNX_RUNTIME_LIB", shared::onnx::testing::ProvisionedLibrary().string());
  }
  // Each step has its own guard, since a skipped or failed test may have opened none or only some
  // of the parts. The editor closes first, as it uses the plugins; the lent fetch is a bare
  // pointer to a member and is withdrawn before the plugins are stopped.
  ~RerankingInTheProgram() override {
    if (h_.IsOpen()) (void)h_.Close();
    if (roles_ != nullptr) {
      roles_->lender.Update([](adapter::plugin::hostendpoint::Lent& lent) { lent.Models = nullptr; });
    }
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
  }

  void Install(const std::string& id, const std::string& program, const std::string& manifest) {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories(dir / "bin");
    std::error_code ec;
    // A hard link avoids copying the program but fails across file systems, hence the copy as the
    // second way.
    fs::create_hard_link(program, dir / "bin/server", ec);
    if (ec) fs::copy_file(program, dir / "bin/server");
    std::ofstream(dir / "manifest.json") << manifest;
  }

  // The hub serves the repository at the built-in profile's addresses; a
  // user profile pins its files under the built-in's alias.
  void ServeModel(const rt::Repository& repo) {
    json pins;
    for (const auto& [path, content] : repo.contents) {
      // The handler copies the content: the hub belongs to the fixture and outlives the
      // repository, a local of the test body.
      hub_->Handle("/" + std::string(kBge) + "/resolve/" + kBgeRevision + "/" + path,
                   [content](const adapter::provision::testing::Request& r, int) {
                     return adapter::provision::testing::ServeFile(content, r);
                   });
      pins[path] = repo.digests.at(path);
    }
    // This is the data folder the host grants to the engine, which looks for "profiles" beneath
    // it. The path must therefore follow the plugin's id.
    const fs::path data = root_ / "data/plugin-storage/plugins" / kReranker;
    fs::create_directories(data / "profiles");
    // The folders were created with the mode the umask allows; these calls set them to the owner
    // alone.
    fs::permissions(root_ / "data/plugin-storage", fs::perms::owner_all);
    fs::permissions(root_ / "data/plugin-storage/plugins", fs::perms::owner_all);
    fs::permissions(data, fs::perms::owner_all);
    std::ofstream(data / "profiles/a.json") << json{{"id", "bge-reranker-v2-m3"}, {"sha256", pins}}.dump();
  }

  // Order matters: the plugins and the settings are on disk before the host opens, the model fetch
  // is lent before a plugin is activated, and the editor opens before the caller starts. A failed
  // assertion leaves only this function, so the test must check HasFatalFailure() afterwards.
  void Open(const std::vector<std::pair<std::string, std::string>>& notes) {
    json manifest = json::parse(std::ifstream(fs::path(QUORL_RERANKER_FOLDER) / "manifest.json"));
    // Install() puts the program at bin/server, so the real manifest's entry point is replaced to
    // match.
    manifest["backend"]["entrypoint"] = "bin/server";
    Install(kReranker, QUORL_RERANKER_PROGRAM, manifest.dump());

    // The caller is a general test plugin whose one permission, reading the index, is what its
    // searches need.
    Install(kCaller, QUORL_TEST_PLUGIN,
            json{{"id", kCaller},
                 {"name", "Caller"},
                 {"version", "1.0.0"},
                 {"permissions", {"index:read"}},
                 {"backend", {{"entrypoint", "bin/server"}}}}
                .dump());
    // The reranking row points to the connection by its id, and its model is the alias that
    // ServeModel() pinned. The stream is a temporary, so the file is complete before the host
    // opens.
    std::ofstream(h_.Path("config/quorl.json")) << json{
        {"connections",
         {{{"id", "c00000001"}, {"type", std::string(kReranker) + "/local"}, {"name", "Local reranker"},
           {"revision", 1}, {"fields", json::object()}}}},
        {"app", {{"search", {{"reranking", {{{"connection", "c00000001"}, {"model", "bge-reranker-v2-m3"}}}}}}}}};
    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    // Points into the host's plugins, so it is valid only while host_ lives.
    roles_ = program::RolesOf(host_->plugins());
    ASSERT_NE(roles_, nullptr);
    roles_->lender.Update([this](adapter::plugin::hostendpoint::Lent& lent) { lent.Models = &models_; });
    h_.host = host_.get();
    // The editor gets pointers to the host's own roles rather than copies, so both sides work on
    // the same plugins and connections.
    h_.resources.plugins.lender = &roles_->lender;
    h_.resources.plugins.connections = {roles_->activation.get(), &roles_->registry, &roles_->storage,
                                        &roles_->push};
    h_.Register(editor::testing::MakeVault(h_.Path("alpha"), "01HZX00000000000000000000A", "alpha", notes));
    ASSERT_TRUE(h_.Open());
    auto started = host_->plugins().Activate(Context::Background(), kCaller,
                                             domain::plugin::Holder{"Test", "", "", "search"});
    ASSERT_TRUE(started) << started.error().Message();
    // The token makes the endpoint treat the test's requests as the caller's.
    token_ = started->Token;
    port_ = roles_->endpoint->GetPort();
  }

  // One kept search of the caller, read to its end and removed.
  json Search(const std::string& query) {
    namespace he = adapter::plugin::hostendpoint;
    const std::string bearer = "Bearer " + token_;
    const auto started =
        he::testing::Call(port_, "/quorl.v1.HostSearchService/StartSearch", bearer, json{{"query", query}}.dump());
    const std::string id = json::parse(started.body, nullptr, false).value("id", "");
    // A refused start gives an object without results. Paths() reads it as empty, so a polling
    // test simply tries again, and the body is there for the failure message.
    if (id.empty()) return json{{"error", started.body}};
    json state;
    // Each read asks for a wait of up to 30000 ms, so twenty reads limit a search that does not
    // end to about ten minutes.
    for (int reads = 0; reads < 20; ++reads) {
      const auto got = he::testing::Call(port_, "/quorl.v1.HostSearchService/GetSearch", bearer,
                                         json{{"id", id}, {"waitMs", 30000}}.dump());
      state = json::parse(got.body, nullptr, false).value("search", json::object());
      // A reply without the flag counts as ended, too.
      if (!state.value("isRunning", false)) break;
    }
    (void)he::testing::Call(port_, "/quorl.v1.HostSearchService/RemoveSearch", bearer, json{{"id", id}}.dump());
    // After the last permitted read this may be the state of a search still running.
    return state;
  }

  // Keeps the order of the results, which the comparison of two searches relies on.
  static std::vector<std::string> Paths(const json& state) {
    std::vector<std::string> paths;
    for (const auto& r : state.value("results", json::array())) paths.push_back(r.value("path", ""));
    return paths;
  }

  // Members are built in this order and destroyed in reverse: root_ needs env_, and models_ needs
  // both root_ and the hub's certificate. The host is destroyed before models_, the fetch it was
  // lent.
  base::testing::ScopedEnv env_;
  fs::path root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "reranking", env_);
  // May be null when the server cannot start; models_ then gets an empty certificate path, and the
  // test stops at its own check.
  std::unique_ptr<adapter::provision::testing::HttpsServer> hub_ = adapter::provision::testing::HttpsServer::Start();
  core::kernel::usecase::modelfile::Fetch models_{
      [registry = hostendpoint::TestRegistry((root_ / "models").string(), hub_ ? hub_->ca_file() : std::string())] {
        return registry;
      }};
  std::unique_ptr<program::Host> host_;
  program::PluginRoles* roles_ = nullptr;
  std::string token_;
  int port_ = 0;
  // Last: the editor goes before the host whose plugins it reaches.
  editor::testing::Harness h_;
};

TEST_F(RerankingInTheProgram, AKeptSearchIsOrderedByTheLocalRerankersScores) {
  const json tokenizer = rt::UnigramTokenizer();
  if (tokenizer.is_null()) GTEST_SKIP() << "sentencepiece did not train the Unigram test model";
  ASSERT_NE(hub_, nullptr);
  // The endpoint must be set before Open(), so that the engine's process is started with the hub's
  // address.
  env_.Set("HF_ENDPOINT", hub_->Url(""));
  auto repo = rt::MakeRepository(kBge, "one", tokenizer);
  ServeModel(repo);
  // All three notes contain "fox", so the word search finds each of them and leaves their order to
  // the reranker.
  Open({{"fox.md", "# Fox\n\nThe quick brown fox jumps over the lazy dog near the river bank.\n"},
        {"river.md", "# River\n\nThe river runs past the mill, and a fox drinks from it at dawn.\n"},
        {"mill.md", "# Mill\n\nThe old mill grinds the grain; no fox has been seen there for years.\n"}});
  if (HasFatalFailure()) return;

  json words;
  // Indexing runs on its own, so the search is repeated until all three notes are found; reranking
  // earlier could send fewer passages. The assignment inside the lambda keeps the last reply for
  // the failure message.
  ASSERT_TRUE(Eventually([&] { return Paths(words = Search("words(\"fox\")")).size() == 3; },
                         std::chrono::seconds(30)))
      << words.dump();

  // The limit of 10 is above the three matches, so none is cut off before the scoring.
  const json first = Search(std::string("words(\"fox\").rerank(\"") + kQuery + "\", 10)");
  ASSERT_FALSE(first.contains("errors")) << first.dump();
  EXPECT_EQ(first.value("scoreKind", ""), "rerank") << first.dump();
  const auto& reranks = first.value("reranks", json::array());
  ASSERT_EQ(reranks.size(), 1u) << first.dump();
  EXPECT_EQ(reranks[0].value("connectionName", ""), "Local reranker");
  EXPECT_EQ(reranks[0].value("sentCount", 0), 3) << first.dump();
  // The results come in the order of the cross-encoder's scores, and each
  // score is numpy's for the pair of the query and the passage.
  auto tok = shared::tokenizer::LoadContent(tokenizer.dump(), "tokenizer.json");
  ASSERT_TRUE(tok) << tok.error().Message();
  std::vector<double> scores;
  std::vector<rt::Pair> pairs;
  for (const auto& r : first.value("results", json::array())) {
    scores.push_back(r.value("score", -1.0));
    // The text in the result has to be the very passage the engine scored: other words would give
    // other tokens, and the score would miss the reference.
    auto e = (*tok)->EncodePair(kQuery, r.value("text", ""), 512);
    ASSERT_TRUE(e) << e.error().Message();
    pairs.push_back({e->IDs, e->TypeIDs});
  }
  ASSERT_EQ(scores.size(), 3u) << first.dump();
  // Read from the back, the scores must not fall: 0.9, 0.5, 0.1 is 0.1, 0.5, 0.9 in reverse and
  // passes. Equal scores pass as well.
  EXPECT_TRUE(std::is_sorted(scores.rbegin(), scores.rend())) << first.dump();
  auto want = rt::ReferenceScores("one", pairs);
  ASSERT_TRUE(want) << want.error().Message();
  // The pairs were collected in result order, so index i is the same passage on both sides.
  for (size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(scores[i], (*want)[i], 1e-6) << first.dump();
  // The graph and the tokenizer came through the host, by digest.
  for (const auto& [path, content] : repo.contents) {
    // Exactly one request per file: none would mean the model came from elsewhere, two that it was
    // downloaded again.
    EXPECT_EQ(hub_->Count("/" + std::string(kBge) + "/resolve/" + kBgeRevision + "/" + path), 1) << path;
  }

  // Asked again, the scores come from the index under the stage's recipe:
  // the engine is sent no passage.
  const json again = Search(std::string("words(\"fox\").rerank(\"") + kQuery + "\", 10)");
  // The query, the stage and the notes are unchanged, so the kept scores must also give the same
  // order.
  EXPECT_EQ(Paths(again), Paths(first)) << again.dump();
  const auto& reused = again.value("reranks", json::array());
  ASSERT_EQ(reused.size(), 1u) << again.dump();
  EXPECT_EQ(reused[0].value("sentCount", 0), 0) << again.dump();
  // All three passages have moved from sent to reused: 3 were sent the first time, now 0 are sent
  // and 3 reused.
  EXPECT_EQ(reused[0].value("reusedCount", 0), 3) << again.dump();
}

}  // namespace
}  // namespace quorl::plugins::engines_reranking::backend::testing::host
