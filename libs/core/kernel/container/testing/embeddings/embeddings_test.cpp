// The embedding engine as the host runs it: found by discovery in its plugin
// folder, started by the activation with the host endpoint's port and the
// deterministic embedder, described and asked through the host's
// search-source bridge, stopped when idle and started again.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/domain/plugin/failure.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/stopper.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/sourcebridge/sourcebridge.h"
#include "plugin/catalog/manifestjson/discover.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
namespace lifecycle = internal::adapter::plugin::lifecycle;
namespace sourcebridge = internal::adapter::plugin::sourcebridge;
using base::Context;
using lifecycle::testing::PluginHost;

constexpr char kID[] = "qx.quorl.engines.embeddings";

// The composition's resolver and configuration watch: the engine serves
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

// The plugins start with the composition's endpoint, whose callers are the
// plugin host's activation; they are stopped before the endpoint goes.
struct Host {
  PluginHost host{[this] { return c.server; }};
  HostComposition c{*host.activation, {}};
  plugin::catalog::manifestjson::Discovery discovery;
  Host() {
    host.Set("QUORL_TEST_MOCK_ML", "true");
    const fs::path plugins = fs::path(host.root) / "plugins";
    const fs::path dir = plugins / kID;
    fs::create_directories(dir / "bin");
    fs::copy_file(fs::path(QUORL_EMBEDDINGS_FOLDER) / "manifest.json", dir / "manifest.json");
    std::error_code ec;
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir / "bin/engines-embeddings", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir / "bin/engines-embeddings");
    discovery = plugin::catalog::manifestjson::Discover({plugins.string()});
    for (auto found : discovery.Plugins) {
      // The deterministic embedder loads no runtime, and this host
      // provisions none.
      found.Manifest.Dependencies.clear();
      host.set.Add(std::move(found));
    }
  }
  ~Host() { host.StopPlugins(); }
};

class EmbeddingsInTheHost : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.discovery.Problems.empty()) << h_.discovery.Problems[0].Err.Message();
    ASSERT_EQ(h_.discovery.Plugins.size(), 1u);
    EXPECT_EQ(h_.discovery.Plugins[0].Manifest.Capabilities, std::vector<std::string>{"search.source"});
  }

  std::unique_ptr<sourcebridge::Source> Open() {
    sourcebridge::Binding b;
    b.Activator = h_.host.activation.get();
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

  Host h_;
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
  ASSERT_TRUE(base::testing::Eventually([&] { return h_.host.State(kID) == lifecycle::ProcessState::kDormant; }));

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
