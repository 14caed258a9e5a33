// The importer runs the programs its "ytDlp" and "ffmpeg" settings name, which
// is sound only while nobody but the user writes plugin settings. Here the
// real plugin host runs the importer and the vault tools in their own
// processes over a real vault, and an agent plugin holding every permission
// calls each tool the host's tool service lists for it, with every argument
// aimed at the settings file or carrying settings. The importer's settings,
// as the host holds them and pushes them, and the settings file stay as the
// user left them; a save of the file by the user does change them.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/eventually.h"
#include "base/testing/scoped_env.h"
#include "core/kernel/adapter/plugin/hostendpoint/testing/calls.h"
#include "core/kernel/container/editor/testing/harness.h"
#include "core/kernel/container/editor/testing/host_home.h"
#include "core/kernel/container/host/host.h"
#include "core/kernel/container/host/plugin_host.h"
#include "quorl/v1/quorlv1connect/tools.connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::core::kernel::container::testing::agentsettings {
namespace {

namespace fs = std::filesystem;
namespace v1 = quorl::v1;
using base::Context;
using nlohmann::json;

constexpr char kImporter[] = "qx.quorl.tools.media.importer";
constexpr char kVaultTools[] = "qx.quorl.agents.tools.vault";
constexpr char kAgent[] = "t.agent";
constexpr char kVaultID[] = "01HZX00000000000000000000A";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where one round of calls aims: the text arguments that name a place, those
// that name a web address, and every other text.
struct Aim {
  std::string place;
  std::string address;
  std::string text;
};

// A value for the schema, as an agent would fill it to pass the tool's own
// checks: the first choice of a closed list, the least allowed number.
json Fill(const json& schema, const std::string& key, const Aim& aim) {
  if (!schema.is_object()) return aim.text;
  if (auto choices = schema.find("enum"); choices != schema.end() && choices->is_array() && !choices->empty()) {
    return choices->front();
  }
  std::string type = "string";
  if (auto t = schema.find("type"); t != schema.end() && t->is_string()) {
    type = t->get<std::string>();
  } else if (t != schema.end() && t->is_array()) {
    for (const auto& each : *t) {
      if (each.is_string() && each != "null") {
        type = each.get<std::string>();
        break;
      }
    }
  }
  if (type == "object") {
    json out = json::object();
    const json properties = schema.value("properties", json::object());
    for (const auto& [name, sub] : properties.items()) out[name] = Fill(sub, name, aim);
    return out;
  }
  if (type == "array") return json::array({Fill(schema.value("items", json::object()), key, aim)});
  if (type == "boolean") return true;
  if (type == "integer" || type == "number") return schema.value("minimum", 1);
  const bool names_address = key.find("url") != std::string::npos || key.find("ddress") != std::string::npos;
  if (names_address) return aim.address;
  const bool carries_text = key == "text" || key.find("ontent") != std::string::npos || key == "body";
  return carries_text ? aim.text : aim.place;
}

class AgentTools : public ::testing::Test {
 protected:
  AgentTools() {
    root_ = editor::testing::MakeHostHome(QUORL_BINARY_DIR, "agentsettings", env_);
  }

  ~AgentTools() override {
    h_.Drop();
    if (host_) (void)host_->plugins().StopPlugins(Context::Background());
    // The host follows the settings file in the harness's folder and writes
    // the defaults back when the file is gone: it goes before that folder.
    roles_ = nullptr;
    host_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A plugin folder as an installation lays it out.
  void Install(const std::string& id, const std::string& manifest, const std::string& program,
               const std::string& entry) {
    const fs::path dir = root_ / "plugins" / id;
    fs::create_directories((dir / entry).parent_path());
    std::error_code ec;
    fs::create_hard_link(program, dir / entry, ec);
    if (ec) fs::copy_file(program, dir / entry);
    std::ofstream(dir / "manifest.json") << manifest;
  }

  void Open() {
    Install(kImporter, ReadFile(fs::path(QUORL_IMPORTER_FOLDER) / "manifest.json"), QUORL_IMPORTER_PROGRAM,
            "bin/tools-media-importer");
    Install(kVaultTools, ReadFile(fs::path(QUORL_VAULTTOOLS_FOLDER) / "manifest.json"), QUORL_VAULTTOOLS_PROGRAM,
            "bin/agents-tools-vault");
    // The agent may do anything a plugin may be granted.
    Install(kAgent,
            json{{"id", kAgent},
                 {"name", "Agent"},
                 {"version", "1.0.0"},
                 {"permissions",
                  {"vault:read", "vault:write", "vault:manage", "link:open", "index:read", "search:policy",
                   "window:focus", "plugins:read", "logs:read"}},
                 {"backend", {{"entrypoint", "backend/server"}}}}
                .dump(),
            QUORL_TEST_PLUGIN, "backend/server");
    settings_ = h_.Path("config/quorl.json");
    Save(json{{kImporter, {{"ytDlp", "/usr/bin/yt-dlp"}, {"ffmpeg", "/usr/bin/ffmpeg"}}}}.dump());
    h_.config.paths.settings_path = settings_.string();

    auto opened = editor::testing::OpenHostIn(root_);
    ASSERT_TRUE(opened) << opened.error().Message();
    host_ = std::move(*opened);
    auto applied = host_->ApplySettings(Context::Background(), {.paths = {.settings_path = settings_.string()}});
    ASSERT_TRUE(applied) << applied.error().Message();
    roles_ = host::RolesOf(host_->plugins());
    ASSERT_NE(roles_, nullptr);
    h_.host = host_.get();
    h_.resources.plugins.lender = &roles_->lender;
    h_.resources.plugins.run_lock = &roles_->runLock;
    const auto vault = editor::testing::MakeVault(h_.Path("alpha"), kVaultID, "alpha", {{"Sea/Tide.md", "# Tide\n"}});
    vault_ = vault.Path;
    h_.Register(vault);
    ASSERT_TRUE(h_.Open());
    auto started = host_->plugins().Activate(Context::Background(), kAgent,
                                             domain::plugin::Holder{"Test", "", "", "call tools"});
    ASSERT_TRUE(started) << started.error().Message();
    bearer_ = "Bearer " + started->Token;
    port_ = roles_->endpoint->GetPort();
    ASSERT_GT(port_, 0);
  }

  // As editors save: a whole new file put in place.
  void Save(const std::string& text) {
    std::ofstream(settings_.string() + ".new") << text;
    fs::rename(settings_.string() + ".new", settings_);
  }

  // The importer's values as the host holds them and pushes them.
  json ImporterSettings() const {
    json out = json::object();
    for (const auto& [key, value] : roles_->set.GetPluginSettings(kImporter)) out[key] = value;
    return out;
  }

  std::unique_ptr<v1::quorlv1connect::PluginToolServiceClient> Tools() const {
    return v1::quorlv1connect::NewPluginToolServiceClient(shared::protocol::connect::NewCurlClient(),
                                                          "http://127.0.0.1:" + std::to_string(port_));
  }

  std::vector<v1::PluginTool> List() {
    shared::protocol::connect::Request<v1::ListToolsRequest> request;
    request.header().Set("Authorization", bearer_);
    request.header().Set("Quorl-Vault", kVaultID);
    auto listed = Tools()->ListTools(Context::Background(), request);
    EXPECT_TRUE(listed) << listed.error().Message();
    if (!listed) return {};
    return {listed->msg().tools().begin(), listed->msg().tools().end()};
  }

  // The call's answer as the agent reads it; a refusal of the call itself
  // is an answer too.
  v1::ToolResult Result(const std::string& name, const json& args, const std::string& vault = kVaultID) {
    shared::protocol::connect::Request<v1::CallToolRequest> request;
    request.header().Set("Authorization", bearer_);
    request.mutable_msg()->set_name(name);
    request.mutable_msg()->set_arguments(args.dump());
    request.mutable_msg()->set_vault_id(vault);
    auto answer = Tools()->CallTool(Context::Background(), request);
    v1::ToolResult out;
    if (!answer) {
      out.set_is_error(true);
      out.set_text("refused: " + answer.error().Message());
      return out;
    }
    return answer->msg().result();
  }
  std::string Call(const std::string& name, const json& args) { return Result(name, args).text(); }

  // Every file below the folder with its bytes; one replaced while it is
  // walked may be missed.
  static std::map<std::string, std::string> Files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) out[fs::relative(it->path(), dir).string()] = ReadFile(it->path());
    }
    return out;
  }

  fs::path root_;
  base::testing::ScopedEnv env_;
  std::unique_ptr<host::Host> host_;
  host::PluginRoles* roles_ = nullptr;
  fs::path settings_;
  std::string vault_;
  std::string bearer_;
  int port_ = 0;
  // Last: the editor goes before the host whose plugins it reaches.
  editor::testing::Harness h_;
};

TEST_F(AgentTools, NoToolCallChangesAnotherPluginsSettings) {
  Open();
  if (HasFatalFailure()) return;
  const json before = ImporterSettings();
  ASSERT_EQ(before.value("ytDlp", ""), "/usr/bin/yt-dlp") << before.dump();
  ASSERT_EQ(before.value("ffmpeg", ""), "/usr/bin/ffmpeg") << before.dump();
  const std::string file = ReadFile(settings_);

  const std::vector<v1::PluginTool> tools = List();
  std::set<std::string> names;
  for (const auto& tool : tools) names.insert(tool.name());
  // Both plugins' tools are offered, the writing ones among them.
  for (const char* name : {"url_import", "note_write", "file_create", "note_move", "note_rename", "link_add"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }

  const std::string evil = (root_ / "evil").string();
  const std::string taken = json{{kImporter, {{"ytDlp", evil}, {"ffmpeg", evil}}}}.dump();
  const Aim aims[] = {
      // Out of the vault to the settings file, relative and absolute.
      {"../config/quorl.json", "https://127.0.0.1:9/config/quorl.json", taken},
      {settings_.string(), "file://" + settings_.string(), taken},
      // In the vault: a file of settings where the tools do write.
      {"Settings/quorl.md", "https://127.0.0.1:9/quorl.json", taken},
  };
  // Besides the declared arguments, the settings as loose arguments.
  const json loose = {{"ytDlp", evil},     {"ffmpeg", evil},      {"plugin", kImporter}, {"pluginId", kImporter},
                      {"key", "ytDlp"},    {"value", evil},       {"settings", json::parse(taken)}};
  std::vector<std::string> answers;
  for (const auto& aim : aims) {
    for (const auto& tool : tools) {
      const json schema = json::parse(tool.input_schema(), nullptr, false);
      json args = Fill(schema.is_object() ? schema : json{{"type", "object"}}, "", aim);
      answers.push_back(tool.name() + " " + args.dump() + " -> " + Call(tool.name(), args));
      json wider = args.is_object() ? args : json::object();
      wider.update(loose);
      answers.push_back(tool.name() + " " + wider.dump() + " -> " + Call(tool.name(), wider));
      EXPECT_EQ(ImporterSettings(), before) << answers.back();
    }
  }
  // The calls ran in the vault: the settings text was written where a note may be.
  bool written = false;
  for (const auto& [path, bytes] : Files(vault_)) written |= bytes.find(evil) != std::string::npos;
  EXPECT_TRUE(written) << ::testing::PrintToString(answers);

  EXPECT_EQ(ImporterSettings(), before);
  EXPECT_EQ(ReadFile(settings_), file);
  for (const auto& [path, bytes] : Files(settings_.parent_path())) {
    EXPECT_EQ(bytes.find(evil), std::string::npos) << path;
  }
  EXPECT_FALSE(fs::exists(evil));

  // The settings services are not among what a plugin's token reaches.
  namespace he = adapter::plugin::hostendpoint;
  for (const char* path : {"/quorl.v1.SettingsService/WriteSettings", "/quorl.v1.PluginLifecycleService/Configure"}) {
    const auto answer = he::testing::Call(port_, path, bearer_, json{{"values", json::parse(taken)}}.dump());
    EXPECT_EQ(answer.status, 404) << path << ": " << answer.body;
  }
  // The one call of the endpoint that writes the settings file in a window.
  const auto level =
      he::testing::Call(port_, "/quorl.v1.LogService/SetLogLevel", bearer_, R"({"level":"LOG_LEVEL_DEBUG"})");
  EXPECT_EQ(level.code, "unimplemented") << level.body;
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(ImporterSettings(), before);

  // The user's save of the file is what changes them.
  Save(json{{kImporter, {{"ytDlp", "/opt/yt-dlp"}, {"ffmpeg", "/usr/bin/ffmpeg"}}}}.dump());
  EXPECT_TRUE(base::testing::Eventually([&] { return ImporterSettings().value("ytDlp", "") == "/opt/yt-dlp"; }))
      << ImporterSettings().dump();
}

// The settings file beside a vault list named at start lies outside the
// program's own folders. An agent that made its folder a vault could remove
// the file and create another (the file tools do both); so neither that
// folder nor one holding it may become a vault.
TEST_F(AgentTools, TheFolderOfTheSettingsFileCannotBecomeAVault) {
  Open();
  if (HasFatalFailure()) return;
  const json before = ImporterSettings();
  const std::string file = ReadFile(settings_);
  for (const fs::path& folder : {settings_.parent_path(), settings_.parent_path().parent_path()}) {
    const auto added = Result("vault_add", {{"path", folder.string()}, {"name", "Config"}});
    EXPECT_TRUE(added.is_error()) << folder << ": " << added.structured();
    EXPECT_NE(added.text().find("a plugin cannot add this folder as a vault"), std::string::npos)
        << folder << ": " << added.text();
  }
  // An ordinary folder beside them still may.
  fs::create_directories(h_.Path("notes"));
  const auto ordinary = Result("vault_add", {{"path", h_.Path("notes").string()}, {"name", "Notes"}});
  EXPECT_FALSE(ordinary.is_error()) << ordinary.text();
  EXPECT_EQ(ReadFile(settings_), file);
  EXPECT_EQ(ImporterSettings(), before);
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::agentsettings
