// The embedding engine as the program runs it: the real plugin host over a
// plugin folder holding the engine's manifest and program, the editor over
// a copy of the sample vault, its search source opened through the host and
// its share (work queue, nearest-chunk search) lent to the host endpoint.
// The engine runs its deterministic embedder: the editor indexes the vault
// through it, and a search by meaning goes from the source to the engine,
// which embeds the query under a turn of the window's work queue and asks
// the host's index for the nearest chunks of the vault.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "platform/sqlite/db.h"
#include "platform/sqlite/sqlite_driver.h"

namespace quorl::core::kernel::container::testing::embeddings {
namespace {

namespace fs = std::filesystem;
namespace searchsource = domain::searchsource;
using base::Context;
using base::testing::Eventually;

constexpr char kID[] = "qx.quorl.engines.embeddings";
constexpr char kVaultID[] = "01HZX0000000000000000000EM";
constexpr char kCarNote[] = "Garage/Our car.md";

// The sample vault's notes, and one about a car that no word of the query
// "automobile" names.
std::vector<std::pair<std::string, std::string>> SampleNotes() {
  std::vector<std::pair<std::string, std::string>> notes;
  const fs::path root = fs::path(QUORL_SOURCE_DIR) / "examples/vault";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    notes.emplace_back(fs::relative(entry.path(), root).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  notes.emplace_back(kCarNote,
                     "# Our car\n\nThe car goes to the garage on Friday: the car needs new tyres and the car "
                     "radio is broken.\n");
  return notes;
}

class EmbeddingsInTheProgram : public ::testing::Test {
 protected:
  EmbeddingsInTheProgram() {
    root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "embeddings", env_);
    log_ = root_ / "embed.log";
    env_.Set("QUORL_TEST_MOCK_ML", "true");
    env_.Set("QUORL_TEST_MOCK_EMBED_LOG", log_.string());
    // The engine's declared runtime, found where the variable names it; the
    // deterministic embedder never loads it.
    env_.Set("QUORL_ONNX_RUNTIME_LIB",
             QUORL_SOURCE_DIR "/third_party/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/"
                              "libonnxruntime.so.1");
  }

  ~EmbeddingsInTheProgram() override {
    if (h_.IsOpen()) (void)h_.Close();
    // The window goes before the host it opened over.
    h_.Drop();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
  }

  // The engine's plugin folder as an installation lays it out.
  void Install() {
    editor::testing::InstallPluginFolder(root_, kID, QUORL_EMBEDDINGS_FOLDER, QUORL_TEST_PLUGIN,
                                         "engines-embeddings");
  }

  void Open() {
    Install();
    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    auto* roles = host::RolesOf(host_->plugins());
    ASSERT_NE(roles, nullptr);
    h_.host = host_.get();
    auto& plugins = h_.resources.plugins;
    plugins.lender = &roles->lender;
    plugins.run_lock = &roles->runLock;
    plugins.open_source = host::NewSourceOpener(*roles);
    plugins.text_plugins = roles;
    h_.resources.chunks = std::make_shared<editor::ChunkTokens>();
    h_.resources.error_handler = [this](const base::Error& err) {
      std::lock_guard lock(mu_);
      errors_.push_back(err.Message());
    };
    h_.Register(editor::testing::MakeVault(h_.Path("sample"), kVaultID, "Sample vault", SampleNotes()));
    auto shown = h_.Open();
    ASSERT_TRUE(shown) << shown.error().Message();
    // A source of the test's own beside the editor's, through the same host.
    auto source = host::NewSourceOpener(*roles)(Context::Background());
    ASSERT_TRUE(source) << source.error().Message();
    source_ = std::move(*source);
  }

  // The lines of the engine's log that hold text.
  size_t LoggedCalls(const std::string& text) {
    std::ifstream in(log_);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

  // The vault path of an indexed chunk.
  std::string PathOf(const shared::note::domain::ChunkID& chunk) {
    auto db = platform::sqlite::DB::Open(
        platform::sqlite::NewConnector({.path = h_.IndexPath(), .access = platform::sqlite::Access::kReadOnly}));
    std::string path;
    auto row = db.QueryRowContext(
        Context::Background(),
        "SELECT s.path FROM chunks c JOIN sources s ON s.id = c.source_id WHERE c.id = ?", {chunk.str()});
    auto scanned = row.Scan(path);
    (void)db.Close();
    return scanned ? path : "(" + scanned.error().Message() + ")";
  }

  base::testing::ScopedEnv env_;
  fs::path root_;
  fs::path log_;
  editor::testing::Harness h_;
  std::unique_ptr<host::Host> host_;
  std::shared_ptr<internal::adapter::plugin::sourcebridge::Source> source_;
  std::mutex mu_;
  std::vector<std::string> errors_;
};

TEST_F(EmbeddingsInTheProgram, IndexesTheSampleVaultAndFindsTheCarNoteForAutomobile) {
  Open();
  ASSERT_NE(source_, nullptr) << "no plugin serves the search source";
  const searchsource::Description described = source_->Describe();
  EXPECT_EQ(described.SourceRecipe, "mock|mock-embedding|2112|512|mean|0417d403");
  EXPECT_EQ(described.Width, 2112);

  // Queries embed through the engine's own turn of the window's queue.
  auto queried = source_->EmbedQueries(Context::Background(), {"automobile", "car"});
  ASSERT_TRUE(queried) << queried.error().Message();
  ASSERT_EQ(queried->size(), 2u);
  EXPECT_EQ((*queried)[0].size(), 2112u);
  EXPECT_EQ((*queried)[0], (*queried)[1]);

  // The editor indexes the vault through the engine; once the car note has
  // its vector, a search for "automobile" finds it first.
  const searchsource::Place place{shared::note::domain::VaultID(kVaultID), described.Recipe()};
  const searchsource::Query query{.Text = "automobile", .Limit = 5};
  std::vector<searchsource::Match> found;
  std::string last;
  ASSERT_TRUE(Eventually(
      [&] {
        auto got = source_->SearchChunks(Context::Background(), place, query);
        if (!got) {
          last = got.error().Message();
          return false;
        }
        found = *got;
        return !found.empty() && PathOf(found[0].ChunkID) == kCarNote;
      },
      std::chrono::seconds(60)))
      << "last failure: " << last << "; first match: " << (found.empty() ? "none" : PathOf(found[0].ChunkID));
  EXPECT_GT(found[0].Score, 0.5);
  // Every note was embedded as a document.
  EXPECT_GE(LoggedCalls("passage: "), 1u);

  // The same search again is answered from the engine's query cache: the
  // query was embedded once for all the searches above (and once more by
  // the direct question), never again.
  const size_t embedded = LoggedCalls("\"query: automobile\"");
  auto again = source_->SearchChunks(Context::Background(), place, query);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, found);
  EXPECT_EQ(LoggedCalls("\"query: automobile\""), embedded);
  EXPECT_EQ(embedded, 2u);

  std::lock_guard lock(mu_);
  EXPECT_TRUE(errors_.empty()) << errors_[0];
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::embeddings
