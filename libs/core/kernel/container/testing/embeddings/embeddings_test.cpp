// The embedding engine as the host runs it: installed with its own manifest
// for the real plugin host beside the programs' own window, started by the
// host's activation with the host endpoint's port and the deterministic
// embedder, described and asked through a search-source bridge over that
// activation, stopped when idle and started again.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace sourcebridge = internal::adapter::plugin::sourcebridge;
using base::Context;

constexpr char kID[] = "qx.quorl.engines.embeddings";

// The bridge's resolver and configuration watch: the engine serves
// the capability; no configuration is pushed.
class Plugins final : public sourcebridge::CapabilityResolver, public sourcebridge::ConfigWatcher {
 public:
  base::Result<std::string> ResolveCapabilityOwner(const std::string& capability) const override {
    if (capability != sourcebridge::kCapability) {
      return base::Fail(base::MakeError<domain::plugin::UnavailableError>(
          capability, "", domain::plugin::UnavailableReason::kNotInstalled, base::Error()));
    }
    return std::string(kID);
  }
  std::function<void()> WatchPluginConfig(const std::string&, std::function<void()>) override {
    return [] {};
  }
};

// The engine runs its deterministic embedder; its declared runtime is
// found where the variable names it and never loaded. Set before the host
// opens, for every start of the engine.
struct MockEnvironment {
  MockEnvironment() {
    env.Set("QUORL_TEST_MOCK_ML", "true");
    env.Set("QUORL_ONNX_RUNTIME_LIB",
            QUORL_SOURCE_DIR "/third_party/onnxruntime/node_modules/onnxruntime-node/bin/napi-v6/linux/x64/"
                             "libonnxruntime.so.1");
  }
  base::testing::ScopedEnv env;
};

class EmbeddingsInTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto plugin = roles().registry.GetPlugin(kID);
    ASSERT_TRUE(plugin);
    EXPECT_EQ(plugin->Manifest.Capabilities, std::vector<std::string>{"search.source"});
  }

  host::PluginRoles& roles() { return *host::RolesOf(road_.host().plugins()); }
  lifecycle::ProcessState State(const std::string& id) {
    auto sup = roles().sups->Get(id);
    return sup ? sup->GetState() : lifecycle::ProcessState::kDormant;
  }

  std::unique_ptr<sourcebridge::Source> Open() {
    sourcebridge::Binding b;
    b.Activator = roles().activation.get();
    b.Plugins = &plugins_;
    b.Watcher = &plugins_;
    b.ReportRead = [this](const std::string& id, const base::Error& err) {
      std::lock_guard lock(mu_);
      reads_.push_back(id + ": " + (err ? err.Message() : "ok"));
    };
    auto opened = b.OpenWatching(Context::Background());
    EXPECT_TRUE(opened) << opened.error().Message();
    return opened ? std::move(*opened) : nullptr;
  }

  MockEnvironment mock_;
  window::WindowRoad road_{{},
                           {.installed = {{.id = kID,
                                           .program = QUORL_TEST_PLUGIN,
                                           .source_folder = QUORL_EMBEDDINGS_FOLDER,
                                           .entry = "engines-embeddings"}},
                            .build_dir = QUORL_BINARY_DIR}};
  Plugins plugins_;
  std::mutex mu_;
  std::vector<std::string> reads_;
};

TEST_F(EmbeddingsInTheHost, DescribesItselfThroughTheBridgeAndStopsWhenIdle) {
  auto source = Open();
  ASSERT_NE(source, nullptr);
  const auto described = source->Describe();
  EXPECT_EQ(described.Name, "mock-embedding");
  EXPECT_EQ(described.SourceRecipe, "mock|mock-embedding|2112|512|mean|0417d403");
  EXPECT_EQ(described.Width, 2112);
  EXPECT_EQ(described.ChunkTokens, 256);
  EXPECT_EQ(described.MinTextLength, 40);
  {
    std::lock_guard lock(mu_);
    ASSERT_FALSE(reads_.empty());
    EXPECT_EQ(reads_.back(), std::string(kID) + ": ok");
  }
  // Describing is a question: it keeps no plugin running by itself. (It
  // may already have stopped by now, so no endpoint is looked at here.)
  ASSERT_TRUE(base::testing::Eventually([&] { return State(kID) == lifecycle::ProcessState::kDormant; }));

  // The next call starts it again: either answer below comes from a
  // running plugin.
  auto queried = source->EmbedQueries(Context::Background(), {"automobile"});
  if (queried) {
    ASSERT_EQ(queried->size(), 1u);
    EXPECT_EQ((*queried)[0].size(), 2112u);
  } else {
    // Embedding takes a turn of the host's work queue, which this endpoint
    // may not lend; the failure says so instead of answering no vectors.
    EXPECT_NE(queried.error().Message().find("queue"), std::string::npos) << queried.error().Message();
  }
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
