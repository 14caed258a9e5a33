// The plugin folders that `make run` hands the desktop programs
// (QUORL_PLUGINS_PATH, build/bundled-plugins), as the build laid them out:
// one installed folder per plugin of plugins/ with its manifest and its
// program, the ONNX Runtime library beside them, what the host reads of the
// manifests, and every program started as the host starts it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/kernel/adapter/provision/provisioner.h"
#include "core/kernel/adapter/provision/testing/environment.h"
#include "core/kernel/domain/plugin/dependencies.h"
#include "platform/testing/plugin_program.h"
#include "plugin/catalog/catalog/catalog.h"
#include "plugin/catalog/localsource/local_source.h"
#include "plugin/catalog/manifest/manifest.h"
#include "plugin/catalog/manifestjson/discover.h"
#include "plugin/catalog/manifestjson/package.h"
#include "plugin/catalog/manifestjson/reader.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "quorl/v1/quorlv1connect/search_source.connect.h"
#include "shared/onnx/runtime.h"

namespace quorl::apps::desktop::bundled {
namespace {

namespace fs = std::filesystem;
namespace manifest = plugin::catalog::manifest;
namespace manifestjson = plugin::catalog::manifestjson;
namespace catalog = plugin::catalog::catalog;
namespace provision = core::kernel::adapter::provision;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace servertesting = plugin::sdk::server::testing;
namespace connect = shared::protocol::connect;
using base::Context;

const fs::path kBundled = QUORL_BUNDLED_PLUGINS;
const std::string kRuntime = QUORL_BUNDLED_ONNX_RUNTIME;
constexpr char kRuntimeVar[] = "QUORL_ONNX_RUNTIME_LIB";

// A plugin of the source tree: a folder of plugins/ that holds a backend.
struct SourcePlugin {
  std::string folder;  // "readers-epub"
  std::string id;      // what its folder name makes of it: "qx.quorl.readers.epub"
  fs::path manifest;
};

void PrintTo(const SourcePlugin& plugin, std::ostream* out) { *out << plugin.folder; }

std::vector<SourcePlugin> ListSourcePlugins() {
  std::vector<SourcePlugin> out;
  for (const auto& entry : fs::directory_iterator(fs::path(QUORL_SOURCE_DIR) / "plugins")) {
    if (!fs::is_directory(entry.path() / "backend")) continue;
    SourcePlugin p{entry.path().filename().string(), "qx.quorl.", entry.path() / "manifest.json"};
    std::string name = p.folder;
    std::replace(name.begin(), name.end(), '-', '.');
    p.id += name;
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });
  return out;
}

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The laid-out plugins by id, as the host's discovery finds them.
std::map<std::string, manifest::Discovered> DiscoverBundled() {
  const manifestjson::Discovery found = manifestjson::Discover({kBundled.string()});
  for (const auto& problem : found.Problems) ADD_FAILURE() << problem.Dir << ": " << problem.Err.Message();
  std::map<std::string, manifest::Discovered> out;
  for (const auto& plugin : found.Plugins) out[plugin.Manifest.ID] = plugin;
  return out;
}

bool NeedsOnnxRuntime(const manifest::Manifest& m) {
  return std::any_of(m.Dependencies.begin(), m.Dependencies.end(),
                     [](const auto& d) { return d.ID == "onnxruntime" && d.Kind == "runtime"; });
}

// One plugin of the tree and its laid-out folder.
void ExpectLaidOut(const SourcePlugin& source, const std::map<std::string, manifest::Discovered>& bundled) {
  SCOPED_TRACE(source.folder);
  // Read as discovery reads it: decoded, validated, no key dropped.
  ASSERT_TRUE(fs::exists(source.manifest)) << "the plugin has no manifest.json";
  auto m = manifestjson::ReadFile(source.manifest.string());
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(m->Warnings.empty()) << m->Warnings.front();
  EXPECT_EQ(m->ID, source.id);
  ASSERT_TRUE(m->HasBackend());

  ASSERT_TRUE(bundled.contains(source.id)) << "not laid out in " << kBundled;
  const manifest::Discovered& laid = bundled.at(source.id);
  const fs::path dir = laid.Dir;
  EXPECT_EQ(dir, kBundled / source.id);
  EXPECT_EQ(ReadWhole(dir / "manifest.json"), ReadWhole(source.manifest)) << "the laid-out manifest is stale";
  const auto issues = manifestjson::ListPackageIssues(dir.string(), laid.Manifest);
  EXPECT_TRUE(issues.empty()) << issues.front();
  const fs::path program = dir / m->Backend.Entrypoint;
  EXPECT_TRUE(fs::is_regular_file(program)) << program;
  EXPECT_EQ(::access(program.c_str(), X_OK), 0) << program << " is not a program";
}

TEST(BundledPlugins, EveryPluginOfTheTreeIsLaidOutWithItsManifestAndProgram) {
  const auto sources = ListSourcePlugins();
  ASSERT_FALSE(sources.empty());
  const auto bundled = DiscoverBundled();
  // Beside the plugins: the ONNX Runtime the build lays out, and the
  // recognition models `make run` lays out.
  std::set<std::string> expected = {"onnxruntime", "models"};
  for (const auto& source : sources) {
    expected.insert(source.id);
    ExpectLaidOut(source, bundled);
  }
  // Nothing else: no folder of a plugin that is gone.
  for (const auto& entry : fs::directory_iterator(kBundled)) {
    EXPECT_TRUE(expected.contains(entry.path().filename().string())) << entry.path();
  }
  EXPECT_EQ(bundled.size(), sources.size());
}

TEST(BundledPlugins, TheModelPluginsFindTheOnnxRuntimeLaidOutBesideThem) {
  // As `make run` starts the program: QUORL_ONNX_RUNTIME_LIB names the
  // laid-out library, and nothing of this machine's own is looked at.
  provision::Config cfg;
  cfg.offline = true;
  cfg.discovery = provision::Discovery{};
  const provision::testing::MapEnvironment env(std::map<std::string, std::string>{{kRuntimeVar, kRuntime}});
  cfg.env = &env;
  provision::FileProvisioner provisioner(cfg);

  std::set<std::string> modelPlugins;
  for (const auto& [id, plugin] : DiscoverBundled()) {
    if (!NeedsOnnxRuntime(plugin.Manifest)) continue;
    SCOPED_TRACE(id);
    modelPlugins.insert(id);
    const auto values = manifest::ResolveSettings(plugin.Manifest, nullptr);
    for (const auto& req : manifest::GetDependencyRequirements(plugin.Manifest, plugin.Dir, values)) {
      if (req.ID != "onnxruntime") continue;
      ASSERT_TRUE(provisioner.CanProvision(req));
      auto resolved = provisioner.Resolve(req);
      ASSERT_TRUE(resolved) << resolved.error().Message();
      EXPECT_EQ(resolved->State, core::kernel::domain::plugin::DependencyState::kReady);
      EXPECT_EQ(resolved->Resolved.PrimaryPath, kRuntime);
      // The program reads its place from the variable the launch sets.
      EXPECT_EQ(resolved->Resolved.EnvVars, (std::map<std::string, std::string>{{kRuntimeVar, kRuntime}}));
    }
    const auto passed = manifest::GetDependencyEnvironment(plugin.Manifest);
    EXPECT_NE(std::find(passed.begin(), passed.end(), kRuntimeVar), passed.end());
  }
  EXPECT_EQ(modelPlugins, (std::set<std::string>{"qx.quorl.engines.embeddings", "qx.quorl.engines.ocr",
                                                 "qx.quorl.engines.reranking", "qx.quorl.engines.transcription"}));

  // A runtime the model plugins can load.
  shared::onnx::Library library;
  auto engine = library.Open(Context::Background(), kRuntime);
  ASSERT_TRUE(engine) << engine.error().Message();
  auto providers = library.ListProviders();
  ASSERT_TRUE(providers) << providers.error().Message();
  EXPECT_NE(std::find(providers->begin(), providers->end(), "CPUExecutionProvider"), providers->end());
}

// What the window's catalog lists of the laid-out plugins.
catalog::Entry CatalogEntry(const std::string& id) {
  std::vector<std::shared_ptr<const catalog::Source>> sources = {
      std::make_shared<plugin::catalog::localsource::Source>(std::vector<std::string>{kBundled.string()}, nullptr)};
  auto service = catalog::Service::New({.Target = "desktop.editor", .Sources = std::move(sources)});
  EXPECT_TRUE(service) << service.error().Message();
  if (!service) return {};
  auto got = service->Get(Context::Background(), id);
  EXPECT_FALSE(got.Err) << got.Err.Message();
  EXPECT_TRUE(got.Value) << id;
  return got.Value.value_or(catalog::Entry{});
}

TEST(BundledPlugins, TheCatalogOffersTheConnectionTypesOfTheModelServices) {
  const catalog::Entry entry = CatalogEntry("qx.quorl.connections.llm");
  EXPECT_EQ(entry.State, catalog::kInstalled);
  EXPECT_FALSE(entry.Incompatibility);

  struct Case {
    std::string type;
    std::vector<std::string> operations;
    bool hasDefaultAddress;
    bool needsKey;
    bool hasReasoning;
  };
  const std::vector<Case> cases = {
      {"openai",
       {"llm.complete", "llm.chat", "llm.embed", "llm.profile", "llm.models", "llm.reasoning"},
       true, true, true},
      {"openrouter",
       {"llm.complete", "llm.chat", "llm.embed", "llm.profile", "llm.rerank", "llm.models", "llm.reasoning"},
       true, true, true},
      {"openai-compatible",
       {"llm.complete", "llm.chat", "llm.embed", "llm.profile", "llm.rerank", "llm.models"},
       false, false, false},
  };
  ASSERT_EQ(entry.Contributes.ConnectionTypes.size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto type = entry.Contributes.GetConnectionType(c.type);
    ASSERT_TRUE(type);
    EXPECT_EQ(type->Operations, c.operations);
    // The keys the plugin reads from every call.
    auto address = type->GetField("baseUrl");
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->IsAddress);
    EXPECT_TRUE(address->IsRequired);
    EXPECT_EQ(address->Default.has_value(), c.hasDefaultAddress);
    auto key = type->GetField("apiKey");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->Type, "secret");
    EXPECT_EQ(key->IsRequired, c.needsKey);
    auto model = type->GetRowField("model");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->OptionsFrom, "llm.models");
    auto reasoning = type->GetRowField("reasoning");
    EXPECT_EQ(reasoning.has_value(), c.hasReasoning);
    if (reasoning) {
      EXPECT_EQ(reasoning->OptionsFrom, "llm.reasoning");
    }
  }
  // Every operation it serves has a title for the connections page.
  std::set<std::string> titled;
  for (const auto& op : entry.Contributes.Operations) titled.insert(op.Name);
  for (const auto& type : entry.Contributes.ConnectionTypes) {
    for (const auto& op : type.Operations) EXPECT_TRUE(titled.contains(op)) << op;
  }

  const auto bundled = DiscoverBundled();
  ASSERT_TRUE(bundled.contains("qx.quorl.connections.llm"));
  const auto& m = bundled.at("qx.quorl.connections.llm").Manifest;
  auto timeout = m.GetSetting("requestTimeout");
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->Type, "number");
}

TEST(BundledPlugins, TheFlashcardsPluginServesItsViewApiToolsAndCommands) {
  const auto bundled = DiscoverBundled();
  ASSERT_TRUE(bundled.contains("qx.quorl.views.flashcards.studio"));
  const auto& m = bundled.at("qx.quorl.views.flashcards.studio").Manifest;
  // The window sends the view's calls to the plugin that lists the service.
  EXPECT_TRUE(m.HasService("qx.quorl.views.flashcards.studio"));
  EXPECT_TRUE(m.HasCapability("tools"));
  EXPECT_TRUE(m.HasPermission("vault:read"));
  EXPECT_TRUE(m.HasPermission("vault:write"));
  EXPECT_EQ(manifest::ResolveSettings(m, nullptr).at("dayStartTime"), "04:00");

  const catalog::Entry entry = CatalogEntry("qx.quorl.views.flashcards.studio");
  std::vector<std::string> commands;
  for (const auto& command : entry.Contributes.Commands) {
    commands.push_back(command.ID);
    // The view's own commands open it; the backend's make a note of a title.
    const bool opens_the_view = command.ID.starts_with("flashcards.");
    EXPECT_EQ(command.GetArgument("title").has_value(), !opens_the_view) << command.ID;
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"flashcards.open", "flashcards.review", "deck.create",
                                                "cardModel.create", "preset.create"}));
}

// The plugins that lend the host's tools to agents: the built-in assistant,
// the MCP server and the coding-agent adapters.
TEST(BundledPlugins, ThePluginsThatLendToolsMaySeeEveryToolOfTheHost) {
  std::set<std::string> lenders;
  for (const auto& [id, plugin] : DiscoverBundled()) {
    const auto& c = plugin.Manifest.Contributes;
    const bool runsTasks = std::any_of(c.ConnectionTypes.begin(), c.ConnectionTypes.end(),
                                       [](const auto& type) { return type.HasOperation("acp.task"); });
    const bool servesMcp = std::any_of(c.Listeners.begin(), c.Listeners.end(),
                                       [](const auto& listener) { return listener.Name == "mcp"; });
    if (!runsTasks && !servesMcp) continue;
    lenders.insert(id);
    // The host lists a tool to a plugin that holds "vault:read", a read-write
    // one to a plugin that also holds "vault:write", and each only with what
    // the tool requires besides (the library, the vault list, the window).
    for (const char* permission : {"vault:read", "vault:write", "index:read", "vault:manage", "window:focus"}) {
      EXPECT_TRUE(plugin.Manifest.HasPermission(permission)) << id << " lacks " << permission;
    }
  }
  EXPECT_EQ(lenders, (std::set<std::string>{"qx.quorl.agents.acp", "qx.quorl.agents.antigravity",
                                            "qx.quorl.agents.claude", "qx.quorl.agents.codex",
                                            "qx.quorl.agents.mcp.server", "qx.quorl.agents.quorl"}));
}

// Each laid-out program started as the host starts it: the token on its
// standard input, the host's port in its environment (a stand-in host that
// grants the manifest's permissions), the runtime it declares; it answers
// the handshake and ends cleanly when its standard input does.
class LaidOutProgram : public ::testing::TestWithParam<SourcePlugin> {};

TEST_P(LaidOutProgram, StartsAnswersThePingAndStopsCleanly) {
  const auto bundled = DiscoverBundled();
  ASSERT_TRUE(bundled.contains(GetParam().id)) << "not laid out";
  const manifest::Discovered& plugin = bundled.at(GetParam().id);
  const manifest::Manifest& m = plugin.Manifest;

  fakehost::Options options;
  options.plugins = {{.token = servertesting::kToken,
                      .id = m.ID,
                      .permissions = std::set<std::string>(m.Permissions.begin(), m.Permissions.end())}};
  fakehost::FakeHost host(std::move(options));
  ASSERT_TRUE(host.Listen());
  std::vector<std::string> env = host.PluginEnvironment();
  env.push_back("QUORL_PLUGIN_ID=" + m.ID);
  if (NeedsOnnxRuntime(m)) env.push_back(std::string(kRuntimeVar) + "=" + kRuntime);

  platform::testing::PluginProgram program((fs::path(plugin.Dir) / m.Backend.Entrypoint).string(), env);
  ASSERT_TRUE(program.Start(servertesting::kToken)) << program.Stop().stderr_text;

  auto ping = servertesting::Lifecycle(program.Url())->Ping(Context::Background(), {});
  ASSERT_TRUE(ping) << ping.error().Message();
  EXPECT_EQ(ping->msg().status(), "ok");
  EXPECT_EQ(ping->msg().protocol(), m.GetProtocol());

  if (m.ID == "qx.quorl.engines.embeddings") {
    // Without its model (none is fetched here) the engine answers a failure
    // that says which file it could not fetch, and goes on serving.
    auto source = v1::quorlv1connect::NewSearchSourceServiceClient(servertesting::Http(), program.Url(),
                                                                    servertesting::WithToken(servertesting::kToken));
    connect::Request<v1::EmbedQueriesRequest> query;
    query.mutable_msg()->add_queries("a question");
    auto embedded = source->EmbedQueries(Context::Background(), query);
    ASSERT_FALSE(embedded);
    EXPECT_NE(embedded.error().Message().find("fetch"), std::string::npos) << embedded.error().Message();
    EXPECT_TRUE(servertesting::Lifecycle(program.Url())->Ping(Context::Background(), {}));
  }

  const auto ended = program.Stop();
  EXPECT_EQ(ended.signal, 0) << ended.stderr_text;
  EXPECT_EQ(ended.code, 0) << ended.stderr_text;
}

INSTANTIATE_TEST_SUITE_P(EveryPlugin, LaidOutProgram, ::testing::ValuesIn(ListSourcePlugins()),
                         [](const auto& info) {
                           std::string name = info.param.folder;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace quorl::apps::desktop::bundled
