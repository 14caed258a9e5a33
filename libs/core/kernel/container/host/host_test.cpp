#include "core/kernel/container/host/host.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_tree.h"
#include "core/kernel/adapter/index/open.h"
#include "core/kernel/container/host/plugin_host.h"
#include "core/kernel/container/window/installation.h"
#include "core/kernel/internal/adapter/filesystem/logfiles/logfiles.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "plugin/catalog/localsource/local_source.h"

namespace quorl::core::kernel::container::host {
namespace {

namespace fs = std::filesystem;
using internal::adapter::plugin::lifecycle::testing::ProcessGone;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Children of this process still alive (zombies nobody reaps count as gone).
std::vector<int> LiveChildren() {
  std::vector<int> pids;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = ::quorl::platform::ReadProcFile((entry.path() / "stat").string());
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z") pids.push_back(std::stoi(name));
  }
  return pids;
}

// Plugin folders below the build tree (the launcher refuses programs in the
// temporary folder), each plugin a copy of the test plugin.
class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(QUORL_BINARY_DIR) / "test-plugins" /
            (std::string("host.") + info->name() + "." + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "plugins");
    env_.Set("QUORL_TEST_SPAWNS", (root_ / "spawns").string());
    env_.Set("QUORL_MODELS_DIR", std::nullopt);
    env_.Set("QUORL_TEST_MOCK_ML", std::nullopt);
  }
  ~HostTest() override {
    host_.reset();
    fs::remove_all(root_);
  }

  void Install(const std::string& id, const std::string& extra = "") {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories(dir / "backend");
    std::error_code ec;
    fs::create_hard_link(QUORL_TEST_PLUGIN, dir / "backend" / "server", ec);
    if (ec) fs::copy_file(QUORL_TEST_PLUGIN, dir / "backend" / "server");
    std::ofstream(dir / "manifest.json") << R"({"id":")" << id << R"(","name":"Plugin )" << id
                                         << R"(","version":"1.0.0","backend":{"entrypoint":"backend/server"})"
                                         << extra << "}";
  }

  Host& Open(std::vector<std::string> dirs = {}, bool safe_mode = false) {
    if (dirs.empty()) dirs = {(root_ / "plugins").string()};
    auto opened = Host::Open(base::Context::Background(),
                             {.index_path = (root_ / "index.db").string(),
                              .plugin_dirs = std::move(dirs),
                              .log = log_,
                              .report =
                                  [this](const base::Error& err) {
                                    std::lock_guard lock(mu_);
                                    reports_.push_back(err.Message());
                                  },
                              .safe_mode = safe_mode},
                             {});
    EXPECT_TRUE(opened.has_value()) << opened.error().Message();
    host_ = std::move(*opened);
    return *host_;
  }

  // The settings file, saved as editors do: a whole new file put in place.
  fs::path SettingsPath() const { return root_ / "quorl.json"; }
  void Save(const std::string& text) const {
    std::ofstream(root_ / "quorl.json.new") << text;
    fs::rename(root_ / "quorl.json.new", SettingsPath());
  }
  Config SettingsConfig() const { return {.paths = {.settings_path = SettingsPath().string()}}; }

  std::vector<int> Spawned() const {
    std::ifstream in(root_ / "spawns");
    std::vector<int> pids;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("pid=")) pids.push_back(std::stoi(line.substr(4)));
    }
    return pids;
  }

  fs::path root_;
  base::testing::ScopedEnv env_;
  std::shared_ptr<usecase::logs::Entries> log_ = std::make_shared<usecase::logs::Entries>();
  std::mutex mu_;
  std::vector<std::string> reports_;
  std::unique_ptr<Host> host_;
};

const domain::plugin::Holder kHolder{.Who = "Test"};

// The plugins' members of the settings file reach the plugins: checked
// against their manifests, given to a plugin that starts later, and pushed
// to a running one after every save of the file.
TEST_F(HostTest, PluginSettingsOfTheFileReachThePluginsAtStartAndAfterEachChange) {
  Install("qx.a", R"(,"settings":[{"key":"greeting","type":"string","title":"Greeting"},)"
                  R"({"key":"limit","type":"number","title":"Limit","min":1,"max":10}])");
  const fs::path dump = root_ / "dump";
  env_.Set("QUORL_TEST_DUMP", dump.string());
  const auto save = [&](const std::string& text) { Save(text); };
  save(R"({"qx.a":{"greeting":"hello","limit":"many"},"qx.gone":{"x":1}})");
  const auto configured = [&] {
    std::ifstream in(dump.string() + ".configure");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  Host& host = Open();
  EXPECT_THAT(host.plugins().ListPlugins(), ElementsAre("qx.a")) << host.DiscoveryError().Message();
  auto applied = host.ApplySettings(base::Context::Background(), SettingsConfig());
  ASSERT_TRUE(applied.has_value()) << applied.error().Message();
  std::vector<std::string> problems;
  for (const auto& problem : applied->problems) problems.push_back(problem.message);
  EXPECT_THAT(problems, ::testing::IsSupersetOf({HasSubstr("limit"), HasSubstr("qx.gone")}));
  ASSERT_EQ(applied->plugins.count("qx.a"), 1u);
  EXPECT_EQ(applied->plugins.at("qx.a"), (::quorl::plugin::catalog::manifest::SettingValues{{"greeting", "hello"}}));

  // Started after the settings were applied: its first configuration has them.
  auto endpoint = host.plugins().Activate(base::Context::Background(), "qx.a", kHolder);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  EXPECT_TRUE(base::testing::Eventually([&] { return configured().find("value=greeting=hello\n") != std::string::npos; }))
      << configured();
  EXPECT_THAT(configured(), ::testing::Not(HasSubstr("value=limit=")));

  // Whole numbers arrive as the file writes them.
  save(R"({"qx.a":{"greeting":"changed","limit":4}})");
  EXPECT_TRUE(base::testing::Eventually([&] {
    const std::string text = configured();
    return text.find("value=greeting=changed\n") != std::string::npos && text.find("value=limit=4\n") != std::string::npos;
  })) << configured();

  // A key gone from the file goes from the plugin too; a fraction stays one.
  save(R"({"qx.a":{"limit":5.5}})");
  EXPECT_TRUE(base::testing::Eventually([&] {
    const std::string text = configured();
    return text.find("value=limit=5.5\n") != std::string::npos && text.find("value=greeting=") == std::string::npos;
  })) << configured();

  // Once the host closed, a save reaches no one.
  ASSERT_TRUE(host.Close().has_value());
  save(R"({"qx.a":{"limit":6}})");
  std::lock_guard lock(mu_);
  EXPECT_THAT(reports_, ::testing::IsEmpty());
}

// A plugin's rows may name a connection a provider plugin detects: one it
// last stored, or any of its type while it has not answered yet. A row of
// a connection nobody has, or one the answer left out, is dropped with its
// notice, as at every read of the file.
TEST_F(HostTest, RowsOfDetectedConnectionsPassTheChecksOfTheFileRead) {
  Install("qx.llm", R"(,"contributes":{"connectionTypes":[{"id":"local","title":"Local",)"
                    R"("operations":["chat","connections.detected"]}]})");
  Install("qx.caller", R"(,"settings":[{"key":"models","type":"connections","title":"Models",)"
                       R"("operations":["chat"],"max":4}])");
  const struct {
    std::string name;
    std::optional<std::string> answer;  // what the provider stored, if anything
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  } cases[] = {
      {"not answered yet", std::nullopt, {"qx.llm/local/Workstation", "qx.llm/local/Laptop"}, {"c00000009"}},
      {"answered",
       R"({"answers":{"qx.llm/local":{"pluginVersion":"1.0.0","connections":[{"name":"Workstation"}]}}})",
       {"qx.llm/local/Workstation"},
       {"qx.llm/local/Laptop", "c00000009"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Host& host = Open();
    const fs::path cache = root_ / ("cache." + std::to_string(&c - cases));
    host.plugins().SetStorage(cache.string(), "");
    PluginRoles* roles = RolesOf(host.plugins());
    ASSERT_NE(roles, nullptr);
    if (c.answer) roles->storage.WriteDetectedConnections("qx.llm", *c.answer);
    Save(R"({"qx.caller":{"models":[{"connection":"qx.llm/local/Workstation"},)"
         R"({"connection":"qx.llm/local/Laptop"},{"connection":"c00000009"}]}})");

    auto applied = host.ApplySettings(base::Context::Background(), SettingsConfig());
    ASSERT_TRUE(applied.has_value()) << applied.error().Message();
    std::vector<std::string> kept;
    for (const auto& row : applied->plugins["qx.caller"]["models"]) kept.push_back(row.value("connection", ""));
    EXPECT_EQ(kept, c.kept);
    std::string problems;
    for (const auto& problem : applied->problems) problems += problem.message + "\n";
    for (const auto& id : c.dropped) EXPECT_THAT(problems, HasSubstr(id + "\" is not one of the")) << id;
    for (const auto& id : c.kept) EXPECT_THAT(problems, ::testing::Not(HasSubstr(id + "\""))) << id;
    ASSERT_TRUE(host.Close().has_value());
  }
}

// Switching a plugin off in the settings file stops its process and refuses
// it from then on; switching it on, or taking the key out of the file (the
// manifest's default then holds), lets it start again. The others run on.
TEST_F(HostTest, APluginSwitchedOffInTheFileStopsAndStartsAgainOnceOn) {
  Install("qx.a");
  Install("qx.off", R"(,"isOffByDefault":true)");
  Install("qx.bystander");
  // Each one's starts in a file of its own.
  env_.Set("QUORL_TEST_SPAWNS__qx_a", (root_ / "spawns.qx.a").string());
  env_.Set("QUORL_TEST_SPAWNS__qx_off", (root_ / "spawns.qx.off").string());
  const auto lastPid = [&](const std::string& id) {
    std::ifstream in(root_ / ("spawns." + id));
    int pid = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("pid=")) pid = std::stoi(line.substr(4));
    }
    return pid;
  };
  Save("{}");
  Host& host = Open();
  ASSERT_TRUE(host.ApplySettings(base::Context::Background(), SettingsConfig()).has_value());
  auto bystander = host.plugins().Activate(base::Context::Background(), "qx.bystander", kHolder);
  ASSERT_TRUE(bystander.has_value()) << bystander.error().Message();
  const int bystanderPid = Spawned().back();
  auto refused = host.plugins().Activate(base::Context::Background(), "qx.off", kHolder);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "plugin qx.off is disabled");
  ASSERT_TRUE(host.plugins().Activate(base::Context::Background(), "qx.a", kHolder).has_value());
  // Its notices go once it is switched off.
  PluginRoles* roles = RolesOf(host.plugins());
  ASSERT_NE(roles, nullptr);
  roles->health.Set({.PluginID = "qx.a", .Key = "model", .Text = "the model is missing"});
  const auto noticed = [&](const std::string& id) {
    for (const auto& item : roles->health.List()) {
      if (item.PluginID == id) return true;
    }
    return false;
  };

  const struct {
    std::string file;
    bool a, off;  // whether each may run after the save
  } steps[] = {
      {R"({"qx.a":{"enabled":false},"qx.off":{"enabled":true}})", false, true},
      {R"({"qx.a":{"enabled":true}})", true, false},
      {R"({"qx.a":{"enabled":false}})", false, false},
      {R"({"qx.off":{"enabled":true}})", true, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.file);
    Save(step.file);
    const std::pair<std::string, bool> plugins[] = {{"qx.a", step.a}, {"qx.off", step.off}};
    for (const auto& [id, on] : plugins) {
      SCOPED_TRACE(id);
      if (on) {
        // Refused until the save is read, then started (or joined).
        EXPECT_TRUE(base::testing::Eventually(
            [&] { return host.plugins().Activate(base::Context::Background(), id, kHolder).has_value(); }));
        EXPECT_TRUE(host.plugins().IsPluginEnabled(id));
        ASSERT_NE(lastPid(id), 0);
        EXPECT_FALSE(ProcessGone(lastPid(id)));
      } else {
        const int pid = lastPid(id);
        if (pid != 0) {
          EXPECT_TRUE(base::testing::Eventually([&] { return ProcessGone(pid); })) << pid;
        }
        EXPECT_TRUE(base::testing::Eventually([&] { return !noticed(id); }));
        EXPECT_FALSE(host.plugins().IsPluginEnabled(id));
        auto activated = host.plugins().Activate(base::Context::Background(), id, kHolder);
        ASSERT_FALSE(activated.has_value());
        EXPECT_EQ(activated.error().Message(), "plugin " + id + " is disabled");
        EXPECT_EQ(lastPid(id), pid);  // refused before any start
      }
    }
    EXPECT_FALSE(ProcessGone(bystanderPid));
  }
  ASSERT_TRUE(host.Close().has_value());
  EXPECT_TRUE(base::testing::Eventually([] { return LiveChildren().empty(); }));
  std::lock_guard lock(mu_);
  EXPECT_THAT(reports_, ::testing::IsEmpty());
}

// A plugin's tool listing is asked for once and kept, until the query
// functions the plugins declare change: then the plugin is asked again.
TEST_F(HostTest, ToolListingsAreAskedForAgainOnceThePluginsQueryFunctionsChange) {
  Install("qx.tools", R"(,"capabilities":["tools"],"permissions":["vault:read"])");
  Install("qx.caller", R"(,"permissions":["vault:read"])");
  Install("qx.finder", R"json(,"contributes":{"searchFunctions":{"version":1,"functions":[{"name":"cited",)json"
                       R"json("args":[{"name":"x","type":"string"}],"level":"document","description":"d",)json"
                       R"json("example":"cited('x')"}]}})json");
  std::ofstream(root_ / "tools.json") << R"({"tools":[{"name":"lookup","effect":"TOOL_EFFECT_READ_ONLY"}]})";
  env_.Set("QUORL_TEST_TOOLS", (root_ / "tools.json").string());
  const fs::path calls = root_ / "tools.calls";
  env_.Set("QUORL_TEST_TOOL_CALLS", calls.string());
  const auto listed = [&] {
    std::ifstream in(calls);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) n += line == "list" ? 1 : 0;
    return n;
  };
  Save("{}");
  Host& host = Open();
  ASSERT_TRUE(host.ApplySettings(base::Context::Background(), SettingsConfig()).has_value());
  PluginRoles* roles = RolesOf(host.plugins());
  ASSERT_NE(roles, nullptr);
  const auto tools = [&] {
    std::vector<std::string> names;
    for (const auto& tool : roles->toolCatalog->ListTools(base::Context::Background(), "qx.caller")) {
      names.push_back(tool.name());
    }
    return names;
  };

  EXPECT_THAT(tools(), ElementsAre("lookup"));
  EXPECT_THAT(tools(), ElementsAre("lookup"));
  EXPECT_EQ(listed(), 1u);

  // The plugin that declares "cited" switched off: the catalog of query
  // functions is another.
  Save(R"({"qx.finder":{"enabled":false}})");
  ASSERT_TRUE(base::testing::Eventually([&] { return !host.plugins().IsPluginEnabled("qx.finder"); }));
  EXPECT_THAT(tools(), ElementsAre("lookup"));
  EXPECT_EQ(listed(), 2u);
  EXPECT_THAT(tools(), ElementsAre("lookup"));
  EXPECT_EQ(listed(), 2u);
}

// A "token" setting is made by the host once, when its plugin is on and the
// file holds no value: 64 random hexadecimal digits written into the
// settings file (which only its owner may read), given to the plugin, kept
// at the next start, and never logged or reported.
TEST_F(HostTest, AGeneratedTokenIsWrittenToTheSettingsFileOnceAndKept) {
  const std::string token = R"(,"settings":[{"key":"token","type":"string","title":"Token","generate":"token"}])";
  Install("qx.tok", token);
  Install("qx.off", R"(,"isOffByDefault":true)" + token);
  Install("qx.set", token);
  const fs::path dump = root_ / "dump";
  env_.Set("QUORL_TEST_DUMP__qx_tok", dump.string());
  Save(R"({"qx.set":{"token":"mine"}})");
  // The values as the settings file holds them, read back through the host.
  const auto stored = [&](Host& host) {
    auto applied = host.settings().Apply(base::Context::Background(), SettingsConfig());
    EXPECT_TRUE(applied.has_value()) << applied.error().Message();
    return applied ? applied->plugins : PluginSettingValues{};
  };
  const auto tokenOf = [](const PluginSettingValues& values, const std::string& id) -> std::string {
    auto plugin = values.find(id);
    if (plugin == values.end()) return "";
    auto value = plugin->second.find("token");
    return value != plugin->second.end() && value->second.is_string() ? value->second.get<std::string>() : "";
  };
  const ::testing::Matcher<std::string> isToken = ::testing::MatchesRegex("[0-9a-f]{64}");

  Host& host = Open();
  ASSERT_TRUE(host.ApplySettings(base::Context::Background(), SettingsConfig()).has_value());
  auto values = stored(host);
  const std::string made = tokenOf(values, "qx.tok");
  EXPECT_THAT(made, isToken);
  EXPECT_EQ(tokenOf(values, "qx.set"), "mine");
  EXPECT_EQ(tokenOf(values, "qx.off"), "");  // off: none made
  const auto perms = fs::status(SettingsPath()).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  ASSERT_TRUE(host.plugins().Activate(base::Context::Background(), "qx.tok", kHolder).has_value());
  EXPECT_TRUE(base::testing::Eventually([&] {
    std::ifstream in(dump.string() + ".configure");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return text.find("value=token=" + made + "\n") != std::string::npos;
  }));

  // Switched on in the file: its own token, made then.
  nlohmann::json file = nlohmann::json::object();
  for (const auto& [id, object] : values) file[id] = object;
  file["qx.off"]["enabled"] = true;
  Save(file.dump());
  std::string other;
  EXPECT_TRUE(base::testing::Eventually([&] {
    other = tokenOf(stored(host), "qx.off");
    return !other.empty();
  }));
  EXPECT_THAT(other, isToken);
  EXPECT_NE(other, made);

  // The next start reads them back and makes none anew.
  ASSERT_TRUE(host.Close().has_value());
  host_.reset();
  Host& again = Open();
  ASSERT_TRUE(again.ApplySettings(base::Context::Background(), SettingsConfig()).has_value());
  values = stored(again);
  EXPECT_EQ(tokenOf(values, "qx.tok"), made);
  EXPECT_EQ(tokenOf(values, "qx.off"), other);
  EXPECT_EQ(tokenOf(values, "qx.set"), "mine");

  for (const auto& entry : log_->List()) {
    std::string text = entry.Message;
    for (const auto& [key, value] : entry.Properties) text += " " + key + "=" + value;
    EXPECT_THAT(text, ::testing::Not(::testing::AnyOf(HasSubstr(made), HasSubstr(other))));
  }
  std::lock_guard lock(mu_);
  EXPECT_THAT(reports_, ::testing::IsEmpty());
}

// The resolved profile reaches a running plugin's configuration.
TEST_F(HostTest, TheProfileIsPushedToARunningPlugin) {
  Install("qx.a");
  const fs::path dump = root_ / "dump";
  env_.Set("QUORL_TEST_DUMP", dump.string());
  Host& host = Open();
  auto endpoint = host.plugins().Activate(base::Context::Background(), "qx.a", kHolder);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();

  host.plugins().SetPerformance(base::Context::Background(), {.name = "quiet", .core_budget = 2, .nice = 15});
  const auto configured = [&] {
    std::ifstream in(dump.string() + ".configure");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(base::testing::Eventually([&] {
    const std::string text = configured();
    return text.find("value=host.performanceProfile=quiet\n") != std::string::npos &&
           text.find("value=host.performanceThreads=2\n") != std::string::npos &&
           text.find("value=host.performanceNice=15\n") != std::string::npos;
  })) << configured();
  // The absent host of safe mode takes it and does nothing.
  host_.reset();
  Host& safe = Open({}, true);
  safe.plugins().SetPerformance(base::Context::Background(), {.name = "balanced"});
  EXPECT_TRUE(safe.plugins().StopPlugins(base::Context::Background()).has_value());
}

// The absent host, recording its stops into a shared list of steps.
class RecordingPlugins final : public Plugins {
 public:
  explicit RecordingPlugins(std::vector<std::string>& steps) : steps_(steps) {}
  base::Result<domain::plugin::Endpoint> Activate(const base::Context& ctx, const std::string& id,
                                                  const domain::plugin::Holder& holder) override {
    return absent_->Activate(ctx, id, holder);
  }
  void Release(const std::string&, const std::string&, const domain::plugin::Holder&) override {}
  base::Result<std::string> ResolveCapability(const std::string& capability) const override {
    return absent_->ResolveCapability(capability);
  }
  std::vector<std::string> ListPlugins() const override { return {}; }
  bool IsPluginEnabled(const std::string&) const override { return false; }
  void SetSafeMode(bool) override {}
  void SetStorage(const std::string&, const std::string&) override {}
  void EmitEvent(std::string_view) override {}
  base::Result<void> StopPlugins(const base::Context&) override {
    steps_.push_back("stop plugins");
    return base::Ok();
  }

 private:
  std::vector<std::string>& steps_;
  std::unique_ptr<Plugins> absent_ = NewAbsentPlugins(false);
};

class RecordingCore final : public WindowCore {
 public:
  RecordingCore(std::vector<std::string>& steps, Host& host) : steps_(steps), host_(host) {}
  base::Result<void> Close() override {
    steps_.push_back(host_.LentWindowing() ? "close window (still lent)" : "close window");
    return base::Fail(base::NewError("close index: busy"));
  }

 private:
  std::vector<std::string>& steps_;
  Host& host_;
};

// The window core goes first, after the plugins lost its windowing, and a
// failing close still stops the plugins; a second close does nothing.
TEST(HostCloseTest, TheWindowClosesBeforeThePluginsStop) {
  std::vector<std::string> steps;
  HostOverrides overrides;
  overrides.plugins = std::make_unique<RecordingPlugins>(steps);
  auto opened = Host::Open(base::Context::Background(), {}, std::move(overrides));
  ASSERT_TRUE(opened.has_value());
  Host& host = **opened;
  host.SetWindowCore(std::make_unique<RecordingCore>(steps, host));
  host.LendWindowing(std::make_shared<const window::PluginWindowing>());
  ASSERT_TRUE(host.LentWindowing());

  auto closed = host.Close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().Message(), "close index: busy");
  EXPECT_THAT(steps, ElementsAre("close window", "stop plugins"));
  EXPECT_FALSE(host.LentWindowing());
  EXPECT_TRUE(host.Close().has_value());
  EXPECT_EQ(steps.size(), 2u);
}

// A window that writes to the index while it closes and while it goes, as
// the editor's stages do (the kept searches end as they are destroyed).
class IndexedCore final : public WindowCore {
 public:
  IndexedCore(std::vector<std::string>& steps, adapter::index::DB& index) : steps_(steps), index_(index) {}
  ~IndexedCore() override { steps_.push_back(Write("window gone", "01HZZ00000000000000000000B")); }
  base::Result<void> Close() override {
    steps_.push_back(Write("close window", "01HZZ00000000000000000000A"));
    return base::Ok();
  }

 private:
  std::string Write(const std::string& step, const std::string& vault) {
    auto written = index_.Vaults().Register(base::Context::Background(), shared::note::domain::VaultID(vault));
    return step + (written ? "" : ": " + written.error().Message());
  }

  std::vector<std::string>& steps_;
  adapter::index::DB& index_;
};

// The host's index outlives the window that reads it: it closes only once
// the window has closed and gone, and before the plugins stop.
TEST(HostCloseTest, TheIndexClosesAfterTheWindowHasGone) {
  base::testing::TempTree tree;
  std::vector<std::string> steps;
  HostOverrides overrides;
  overrides.plugins = std::make_unique<RecordingPlugins>(steps);
  auto opened = Host::Open(base::Context::Background(), {}, std::move(overrides));
  ASSERT_TRUE(opened.has_value());
  Host& host = **opened;
  const std::string path = tree.Path("index.db").string();
  int opens = 0;
  const auto open = [&](const base::Context& ctx) {
    ++opens;
    return adapter::index::Open(ctx, path);
  };
  auto index = host.OpenIndex(base::Context::Background(), open);
  ASSERT_TRUE(index.has_value()) << index.error().Message();
  // Once per host: the windows share it.
  auto again = host.OpenIndex(base::Context::Background(), open);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *index);
  EXPECT_EQ(opens, 1);
  host.SetWindowCore(std::make_unique<IndexedCore>(steps, **index));

  ASSERT_TRUE(host.Close().has_value());
  EXPECT_THAT(steps, ElementsAre("close window", "window gone", "stop plugins"));
  // Closed now: a write is refused, and the file opens again.
  EXPECT_FALSE(host.index()->Vaults().Register(base::Context::Background(),
                                               shared::note::domain::VaultID("01HZZ00000000000000000000C")));
  auto reopened = adapter::index::Open(base::Context::Background(), path);
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Message();
  EXPECT_TRUE((*reopened)->Close().has_value());
}

// A failed opening keeps nothing, and the next call opens again.
TEST(HostCloseTest, AFailedIndexOpeningIsTriedAgain) {
  HostOverrides overrides;
  overrides.plugins = NewAbsentPlugins(false);
  auto opened = Host::Open(base::Context::Background(), {}, std::move(overrides));
  ASSERT_TRUE(opened.has_value());
  Host& host = **opened;
  base::testing::TempTree tree;
  auto failed = host.OpenIndex(base::Context::Background(), [](const base::Context&)
                                   -> base::Result<std::shared_ptr<adapter::index::DB>> {
    return base::Fail(base::NewError("no index here"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "no index here");
  EXPECT_EQ(host.index(), nullptr);
  auto index = host.OpenIndex(base::Context::Background(), [&](const base::Context& ctx) {
    return adapter::index::Open(ctx, tree.Path("index.db").string());
  });
  ASSERT_TRUE(index.has_value()) << index.error().Message();
  EXPECT_TRUE(host.CloseIndex().has_value());
  // Close finds it closed and closes nothing twice.
  EXPECT_TRUE(host.Close().has_value());
}

// The process page's stream: the list at once, then a list with the started
// plugin and its holder, never sooner than a second after the one before.
TEST_F(HostTest, TheProcessWatchListsAStartedPluginAtMostOnceASecond) {
  Install("qx.a");
  Host& host = Open();
  PluginRoles* roles = RolesOf(host.plugins());
  ASSERT_NE(roles, nullptr);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Taken before the watch starts: the first list is made after it, and the
  // next at least an interval after that one.
  const auto firstAt = std::chrono::steady_clock::now();
  auto lists = roles->processWatch.Execute(ctx);

  auto first = lists->Pop(ctx);
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_TRUE(first->Processes.empty());

  auto endpoint = host.plugins().Activate(base::Context::Background(), "qx.a", kHolder);
  ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
  auto second = lists->Pop(ctx);
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_GE(std::chrono::steady_clock::now() - firstAt, kProcessListInterval);
  ASSERT_EQ(second->Processes.size(), 1u);
  EXPECT_EQ(second->Processes[0].Process.PluginID, "qx.a");
  EXPECT_EQ(second->Processes[0].PluginName, "Plugin qx.a");
  cancel();
  EXPECT_TRUE(host.plugins().StopPlugins(base::Context::Background()).has_value());
}

TEST_F(HostTest, DiscoversActivatesAndStopsEveryPluginLeavingNoChild) {
  Install("qx.a");
  Install("qx.stubborn");
  // This one outlives its standard input and SIGTERM: only the kill after
  // the grace ends it.
  env_.Set("QUORL_TEST_IGNORE_SHUTDOWN__qx_stubborn", "1");
  env_.Set("QUORL_TEST_IGNORE_SIGTERM__qx_stubborn", "1");
  Host& host = Open();
  EXPECT_FALSE(host.DiscoveryError()) << host.DiscoveryError().Message();
  EXPECT_THAT(host.plugins().ListPlugins(), ElementsAre("qx.a", "qx.stubborn"));

  for (const char* id : {"qx.a", "qx.stubborn"}) {
    auto endpoint = host.plugins().Activate(base::Context::Background(), id, kHolder);
    ASSERT_TRUE(endpoint.has_value()) << id << ": " << endpoint.error().Message();
    EXPECT_EQ(endpoint->Host, "127.0.0.1");
  }
  const auto pids = Spawned();
  ASSERT_EQ(pids.size(), 2u);

  auto stopped = host.plugins().StopPlugins(base::Context::Background());
  EXPECT_TRUE(stopped.has_value()) << stopped.error().Message();
  for (int pid : pids) EXPECT_TRUE(base::testing::Eventually([&] { return ProcessGone(pid); })) << pid;
  EXPECT_TRUE(base::testing::Eventually([] { return LiveChildren().empty(); }));

  // Closed for good: nothing starts again, and a second stop finds nothing.
  EXPECT_FALSE(host.plugins().Activate(base::Context::Background(), "qx.a", kHolder).has_value());
  EXPECT_TRUE(host.plugins().StopPlugins(base::Context::Background()).has_value());
  EXPECT_EQ(Spawned().size(), 2u);
}

TEST_F(HostTest, AnEventStartsThePluginsItActivatesUntilThePluginsStop) {
  Install("qx.ev", R"(,"activationEvents":["onIndexChanged"])");
  Install("qx.quiet");
  const std::string events = (root_ / "events").string();
  env_.Set("QUORL_TEST_EVENTS", events);
  Host& host = Open();
  host.plugins().EmitEvent("onIndexChanged");
  ASSERT_TRUE(base::testing::Eventually([&] {
    std::ifstream in(events);
    std::string line;
    return std::getline(in, line) && line == "qx.ev onIndexChanged";
  }));
  EXPECT_EQ(Spawned().size(), 1u);  // qx.quiet is not activated by it

  ASSERT_TRUE(host.plugins().StopPlugins(base::Context::Background()).has_value());
  host.plugins().EmitEvent("onIndexChanged");  // the bus is closed: nothing starts
  EXPECT_EQ(Spawned().size(), 1u);
  EXPECT_TRUE(base::testing::Eventually([] { return LiveChildren().empty(); }));
}

// The plugins that may run change when a failed start is cleared and when
// the plugins' settings change; the host rings its plugin-change signal
// once for each, and not for a hand-over that changes nothing.
TEST_F(HostTest, ClearingAFailureAndChangingPluginSettingsRingThePluginChanges) {
  Install("qx.broken");
  fs::remove(root_ / "plugins" / "qx.broken" / "backend" / "server");
  { std::ofstream(root_ / "plugins" / "qx.broken" / "backend" / "server") << "#!/bin/sh\nexit 3\n"; }
  fs::permissions(root_ / "plugins" / "qx.broken" / "backend" / "server", fs::perms::owner_all);
  Host& host = Open();
  PluginRoles* roles = RolesOf(host.plugins());
  ASSERT_NE(roles, nullptr);
  std::atomic<int> rung = 0;
  auto stop = roles->pluginChanges.Watch([&] { ++rung; });
  ASSERT_FALSE(host.plugins().Activate(base::Context::Background(), "qx.broken", kHolder).has_value());
  ASSERT_TRUE(roles->failures.IsPluginSuspended("qx.broken"));
  EXPECT_EQ(rung.load(), 0) << "a failure rings nothing";

  roles->failures.ClearFailure("qx.broken");
  EXPECT_EQ(rung.load(), 1);
  roles->failures.ClearFailure("qx.broken");
  EXPECT_EQ(rung.load(), 1) << "nothing was failed any more";

  const auto ctx = base::Context::Background();
  host.plugins().SetPluginSettings(ctx, {});
  EXPECT_EQ(rung.load(), 2) << "the first hand-over";
  host.plugins().SetPluginSettings(ctx, {});
  EXPECT_EQ(rung.load(), 2);
  host.plugins().SetPluginSettings(ctx, {{"qx.broken", {{"enabled", false}}}});
  EXPECT_EQ(rung.load(), 3);
  stop.Stop();
}

TEST_F(HostTest, APluginFailureIsLoggedWithItsQuotedPluginAndReason) {
  Install("qx.broken");
  // A backend that ends before its ready line.
  fs::remove(root_ / "plugins" / "qx.broken" / "backend" / "server");
  { std::ofstream(root_ / "plugins" / "qx.broken" / "backend" / "server") << "#!/bin/sh\nexit 3\n"; }
  fs::permissions(root_ / "plugins" / "qx.broken" / "backend" / "server", fs::perms::owner_all);
  Host& host = Open();
  auto endpoint = host.plugins().Activate(base::Context::Background(), "qx.broken", kHolder);
  ASSERT_FALSE(endpoint.has_value());

  std::vector<domain::logs::Entry> failed;
  for (const auto& entry : log_->List()) {
    if (entry.Message == "Plugin failed") failed.push_back(entry);
  }
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].Level, domain::logs::Level::kError);
  EXPECT_EQ(failed[0].Source, "core");
  EXPECT_EQ(failed[0].Properties.at("plugin"), R"("qx.broken")");
  EXPECT_THAT(failed[0].Properties.at("reason"), StartsWith("\""));
  EXPECT_GT(failed[0].Properties.at("reason").size(), 2u);
}

// Every entry of the day files beside the test's index, in file order.
std::vector<domain::logs::Entry> DayFileEntries(const fs::path& root) {
  std::vector<domain::logs::Entry> entries;
  if (!fs::is_directory(root / "logs")) return entries;
  for (const auto& file : fs::directory_iterator(root / "logs")) {
    std::ifstream in(file.path());
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& entry : internal::adapter::filesystem::logfiles::DecodeLines(content)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// A plugin folder inside the temporary folder is refused at the start, and
// the refusal, as any failed start, is the plugin's "start" notice and an
// entry of the in-memory log and of the day files that names it.
TEST_F(HostTest, AProgramRefusedInTheTemporaryFolderIsTheStartNoticeAndInTheDayLog) {
  Install("qx.tmp", R"(,"activationEvents":["onIndexChanged"])");
  env_.Set("TMPDIR", root_.string());
  Host& host = Open();
  auto endpoint = host.plugins().Activate(base::Context::Background(), "qx.tmp", kHolder);
  ASSERT_FALSE(endpoint.has_value());
  constexpr char kRefusal[] = "executing plugin binaries from temporary directory is prohibited";
  EXPECT_THAT(endpoint.error().Message(), HasSubstr(kRefusal));

  std::vector<domain::plugin::HealthItem> notices;
  for (const auto& item : RolesOf(host.plugins())->health.List()) {
    if (item.PluginID == "qx.tmp" && item.Key == "start") notices.push_back(item);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].Severity, domain::plugin::Severity::kError);
  EXPECT_THAT(notices[0].Detail, HasSubstr(kRefusal));

  const std::pair<const char*, std::vector<domain::logs::Entry>> logs[] = {{"in memory", log_->List()},
                                                                            {"day files", DayFileEntries(root_)}};
  for (const auto& [where, entries] : logs) {
    std::vector<domain::logs::Entry> failed;
    for (const auto& entry : entries) {
      if (entry.Message == "Plugin failed") failed.push_back(entry);
    }
    ASSERT_EQ(failed.size(), 1u) << where;
    EXPECT_EQ(failed[0].Level, domain::logs::Level::kError) << where;
    EXPECT_EQ(failed[0].Properties.at("plugin"), R"("qx.tmp")") << where;
    EXPECT_THAT(failed[0].Properties.at("error"), HasSubstr(kRefusal)) << where;
    EXPECT_FALSE(failed[0].Time.IsZero()) << where;
  }

  // Started by an event, the refusal is also the host's failure, logged
  // beside the plugin's.
  host.plugins().EmitEvent("onIndexChanged");
  ASSERT_TRUE(base::testing::Eventually([&] {
    for (const auto& entry : DayFileEntries(root_)) {
      if (entry.Message == "Plugin host failure" && entry.Properties.at("error").find(kRefusal) != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

// A process killed under the host is the plugin's "exit" notice and a line
// of the day log naming the plugin and how it ended; the next use starts it
// again and says so. The host's own stop of it is neither.
TEST_F(HostTest, AProcessThatEndsByItselfIsTheExitNoticeAndInTheDayLogAndStartsAgain) {
  Install("qx.dies");
  Host& host = Open();
  auto ctx = base::Context::Background();
  ASSERT_TRUE(host.plugins().Activate(ctx, "qx.dies", kHolder).has_value());
  const std::vector<int> first = Spawned();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(::kill(first[0], SIGKILL), 0);

  auto exitNotice = [&]() -> std::optional<domain::plugin::HealthItem> {
    for (const auto& item : RolesOf(host.plugins())->health.List()) {
      if (item.PluginID == "qx.dies" && item.Key == "exit") return item;
    }
    return std::nullopt;
  };
  auto logged = [&](const std::string& message) {
    std::vector<domain::logs::Entry> found;
    for (auto& entry : DayFileEntries(root_)) {
      if (entry.Message == message) found.push_back(std::move(entry));
    }
    return found;
  };
  ASSERT_TRUE(base::testing::Eventually([&] { return exitNotice() && !logged("Plugin process ended unexpectedly").empty(); }));
  EXPECT_EQ(exitNotice()->Text, "Stopped unexpectedly");
  EXPECT_EQ(exitNotice()->Severity, domain::plugin::Severity::kWarning);
  EXPECT_THAT(exitNotice()->Detail, HasSubstr("stopped by signal 9 (Killed)"));
  const auto ended = logged("Plugin process ended unexpectedly");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Level, domain::logs::Level::kWarning);
  EXPECT_EQ(ended[0].Properties.at("plugin"), R"("qx.dies")");
  EXPECT_THAT(ended[0].Properties.at("cause"), HasSubstr("signal 9"));

  // The next use starts it again.
  ASSERT_TRUE(base::testing::Eventually([&] { return host.plugins().Activate(ctx, "qx.dies", kHolder).has_value(); }));
  EXPECT_EQ(Spawned().size(), 2u);
  ASSERT_TRUE(base::testing::Eventually([&] { return exitNotice() && exitNotice()->Text == "Restarted after it stopped unexpectedly"; }));
  ASSERT_TRUE(base::testing::Eventually([&] { return logged("Plugin process restarted").size() == 1u; }));

  // Stopped by the host, it ended as asked.
  host_.reset();
  EXPECT_EQ(logged("Plugin process ended unexpectedly").size(), 1u);
}

TEST_F(HostTest, SafeModeAndNoHostRefuseWithTheirReasons) {
  Install("qx.quorl.readers.epub", R"(,"capabilities":["reader.epub"])");
  Host& host = Open({}, true);
  auto safe = host.plugins().Activate(base::Context::Background(), "qx.quorl.readers.epub", kHolder);
  ASSERT_FALSE(safe.has_value());
  EXPECT_EQ(safe.error().Message(), "plugin qx.quorl.readers.epub is disabled: quorl is running in safe mode");
  EXPECT_TRUE(Spawned().empty());

  const struct {
    bool safeMode;
    std::string activation;
    std::string capability;
  } cases[] = {
      {false, "plugin qx.quorl.readers.epub is not installed", "the plugin for reader.epub is not installed"},
      {true, "plugin qx.quorl.readers.epub is disabled: quorl is running in safe mode",
       "the plugin for reader.epub is disabled: quorl is running in safe mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.safeMode);
    auto absent = NewAbsentPlugins(c.safeMode);
    auto activated = absent->Activate(base::Context::Background(), "qx.quorl.readers.epub", kHolder);
    ASSERT_FALSE(activated.has_value());
    EXPECT_EQ(activated.error().Message(), c.activation);
    auto resolved = absent->ResolveCapability("reader.epub");
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error().Message(), c.capability);
    EXPECT_TRUE(absent->StopPlugins(base::Context::Background()).has_value());
  }
}

// What the host is given at open: the error handler hears each background
// failure once it is logged, the catalog is made over the plugins in use
// (the absent host's in safe mode, which has none enabled), and a catalog
// that cannot be made is such a failure and leaves the host without one.
TEST_F(HostTest, ItsConfigurationGivesTheErrorHandlerTheCatalogAndSafeMode) {
  Install("qx.a");
  const struct {
    bool safe_mode;
    std::string target;
    bool enabled;
    std::vector<std::string> heard;
  } cases[] = {
      {false, "desktop.editor", true, {"a late failure (logged)"}},
      {true, "desktop.editor", false, {"a late failure (logged)"}},
      {false, " ", true, {"the catalog config names no target (logged)", "a late failure (logged)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.safe_mode);
    SCOPED_TRACE(c.target);
    auto log = std::make_shared<usecase::logs::Entries>();
    const auto logged = [&log] {
      size_t n = 0;
      for (const auto& entry : log->List()) n += entry.Message == "Background operation failed";
      return n;
    };
    std::vector<std::string> heard;
    const ::quorl::plugin::catalog::localsource::EnabledPlugins* enabled = nullptr;
    auto opened = Host::Open(
        base::Context::Background(),
        {.index_path = (root_ / "index.db").string(),
         .plugin_dirs = {(root_ / "plugins").string()},
         .log = log,
         .error_handler =
             [&](const base::Error& err) {
               heard.push_back(err.Message() + (logged() == heard.size() + 1 ? " (logged)" : " (not logged)"));
             },
         .catalog =
             [&](const ::quorl::plugin::catalog::localsource::EnabledPlugins& given) {
               enabled = &given;
               return ::quorl::plugin::catalog::catalog::Config{.Target = c.target};
             },
         .safe_mode = c.safe_mode},
        {});
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    Host& host = **opened;
    ASSERT_NE(enabled, nullptr);
    EXPECT_EQ(enabled->IsPluginEnabled("qx.a"), c.enabled);
    EXPECT_EQ(host.catalog() != nullptr, c.target != " ");
    host.HandleError(base::NewError("a late failure"));
    EXPECT_EQ(heard, c.heard);
    ASSERT_TRUE(host.Close().has_value());
  }
}

TEST_F(HostTest, AFolderThatCannotBeScannedIsTheDiscoveryErrorAndTheHostStillWorks) {
  Install("qx.a");
  std::ofstream(root_ / "not-a-folder") << "x";
  Host& host = Open({(root_ / "not-a-folder").string(), (root_ / "plugins").string()});
  ASSERT_TRUE(host.DiscoveryError());
  EXPECT_THAT(host.DiscoveryError().Message(), HasSubstr("read plugin dir " + (root_ / "not-a-folder").string()));
  EXPECT_THAT(host.plugins().ListPlugins(), ElementsAre("qx.a"));
  bool logged = false;
  for (const auto& entry : log_->List()) logged |= entry.Message == "Plugin discovery failed";
  EXPECT_TRUE(logged);
}

TEST_F(HostTest, TheModelsFolderComesFromTheVariableBeforeTheStorageRoots) {
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::string data;
    bool wantsModels;  // a models folder was taken at all
    std::string want;  // when it is known exactly
  } cases[] = {
      {"variable wins", "/models/here", "/data/root", true, "/models/here"},
      {"data root gives one", std::nullopt, (fs::path(QUORL_BINARY_DIR) / "nowhere-data").string(), true, ""},
      {"no root, no variable keeps the first", std::nullopt, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.Set("QUORL_MODELS_DIR", c.variable);
    auto opened = Host::Open(base::Context::Background(), {.plugin_dirs = {}}, {});
    ASSERT_TRUE(opened.has_value());
    Host& host = **opened;
    const auto first = host.provisioning().Registry();
    host.plugins().SetStorage("", c.data);
    if (!c.wantsModels) {
      EXPECT_EQ(host.provisioning().ModelsDir(), "");
      EXPECT_EQ(host.provisioning().Registry(), first);
    } else {
      EXPECT_NE(host.provisioning().Registry(), first);
      if (!c.want.empty()) EXPECT_EQ(host.provisioning().ModelsDir(), c.want);
      else EXPECT_THAT(host.provisioning().ModelsDir(), StartsWith(c.data));
    }
  }
}

TEST_F(HostTest, OnlyMockMLExactlyTrueSelectsThePlaceholderProvisioner) {
  // Only the placeholder serves a model that names no source.
  domain::plugin::DependencyRequirement sourceless;
  sourceless.ID = "enc";
  sourceless.Kind = "model";
  const struct {
    std::optional<std::string> value;
    bool placeholder;
  } cases[] = {{"true", true}, {"True", false}, {"1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    env_.Set("QUORL_TEST_MOCK_ML", c.value);
    auto opened = Host::Open(base::Context::Background(), {}, {});
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ((*opened)->provisioning().Registry()->CanProvision(sourceless), c.placeholder);
  }
}

TEST_F(HostTest, LaunchScalesAreCheckedAgainstTheirSettingsBounds) {
  Host& host = Open();
  const struct {
    double scale;
    bool text;
    std::string error;  // "" when it passes
  } cases[] = {
      {0.8, false, ""},
      {2, false, ""},
      {2.01, false, "\"-interface-scale\": 2.01 is out of range 0.8..2"},
      {1.75, true, ""},
      {1.8, true, "\"-text-scale\": 1.8 is out of range 0.8..1.75"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    auto checked = c.text ? host.settings().CheckTextScale("-text-scale", c.scale)
                          : host.settings().CheckInterfaceScale("-interface-scale", c.scale);
    if (c.error.empty()) {
      EXPECT_TRUE(checked.has_value()) << checked.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().Message(), c.error);
    }
  }
}

// The windows' search source is the plugin serving "search.source": a
// description it refuses leaves the source undescribed and shows as that
// plugin's health item "search", which a later good answer clears.
TEST_F(HostTest, ASearchSourceThatCannotDescribeItselfIsItsPluginsSearchHealthItem) {
  Install("qx.embed", R"(,"capabilities":["search.source"])");
  const fs::path describe = root_ / "describe";
  std::ofstream(describe) << "refuse:the model is still downloading";
  env_.Set("QUORL_TEST_SOURCE_DESCRIBE", describe.string());
  Host& host = Open();
  PluginRoles* roles = RolesOf(host.plugins());
  ASSERT_NE(roles, nullptr);
  const auto searchItems = [&] {
    std::vector<std::string> out;
    for (const auto& item : roles->health.List()) {
      if (item.Key == "search") out.push_back(item.PluginID + ": " + item.Text);
    }
    return out;
  };

  auto opened = NewSourceOpener(*roles)(base::Context::Background());
  ASSERT_TRUE(opened.has_value()) << opened.error().Message();
  ASSERT_NE(*opened, nullptr);
  EXPECT_EQ((*opened)->GetPluginID(), "qx.embed");
  EXPECT_FALSE((*opened)->Describe().IsDescribed());
  EXPECT_THAT(searchItems(), ElementsAre("qx.embed: the model is still downloading"));
  (*opened)->Close();

  // A window opened once the model is there reads the description and
  // clears the item.
  std::ofstream(describe, std::ios::trunc) << R"({"name":"hashed","recipe":"hashed-64","width":64,"chunkTokens":256})";
  auto again = NewSourceOpener(*roles)(base::Context::Background());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  ASSERT_NE(*again, nullptr);
  EXPECT_EQ((*again)->Describe().ChunkTokens, 256);
  EXPECT_TRUE(searchItems().empty());
  (*again)->Close();
  EXPECT_TRUE(host.plugins().StopPlugins(base::Context::Background()).has_value());
}

}  // namespace
}  // namespace quorl::core::kernel::container::host
