// The flashcards view API as the host runs the program: installed in a
// plugin folder, started by the activation, reaching a real vault and its
// real index through the host endpoint, and answering the scripted curl
// session of its testing folder with the token the activation gave it, and
// through the host's proxy to plugin services; and its due counts over the
// review fixture, its answer logs in the host's plugin store, against the
// same counts made in this process.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/testing/fake_clock.h"
#include "core/kernel/container/testing/hostendpoint/composition.h"
#include "core/kernel/container/testing/hostnotes/notes.h"
#include "core/kernel/internal/adapter/plugin/lifecycle/testing/host/fixture.h"
#include "core/kernel/internal/adapter/plugin/servicebridge/servicebridge.h"
#include "platform/process.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/loopback_server.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/fixture.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"
#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
using base::Context;
using internal::adapter::plugin::lifecycle::testing::PluginHost;
namespace servicebridge = internal::adapter::plugin::servicebridge;
namespace manifest = ::quorl::plugin::catalog::manifest;

constexpr char kID[] = "qx.quorl.views.flashcards.studio";

const fs::path kBackend = fs::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio/backend";

// The path of a program found on PATH; empty when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const fs::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(dir / name, ec) && access((dir / name).c_str(), X_OK) == 0) {
      return (dir / name).string();
    }
  }
  return "";
}

// The composition outlives the plugin host, whose stopping plugins still
// reach the endpoint.
// The plugins start with the composition's endpoint, whose callers are the
// plugin host's activation; they are stopped before the endpoint goes.
struct Host {
  PluginHost host{[this] { return c.server; }};
  HostComposition c{*host.activation, {}};
  Host() {
    host.Install(kID);
    auto plugin = *host.set.GetKnownPlugin(kID);
    plugin.Manifest.Permissions = {"vault:read", "vault:write"};
    // The view API is the service the plugin declares, as the page reaches it.
    plugin.Manifest.Services = {kID};
    host.set.Add(std::move(plugin));
  }
  ~Host() { host.StopPlugins(); }
};

// The fixture vault of the scripted session, written and then indexed as
// the host would.
void PutApiVault(Host& h) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(kBackend / "testing/api-vault")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), kBackend / "testing/api-vault").generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    h.c.real.Put(path, std::string(std::istreambuf_iterator<char>(in), {}));
    paths.push_back(path);
  }
  ASSERT_TRUE(h.c.real.Updater()(Context::Background(), h.c.shown, paths));
}

// Runs the scripted session against base_url with token; its output when
// it fails.
void RunScript(const std::string& bash, const std::string& base_url, const std::string& token, const Host& h) {
  platform::SpawnOptions options;
  options.program = bash;
  options.args = {(kBackend / "testing/view_api_session.sh").string(), base_url, token, h.c.shown.ID.str()};
  options.env = {std::string("PATH=") + std::getenv("PATH")};
  options.capture_stderr = true;
  auto script = platform::Spawn(options);
  ASSERT_TRUE(script) << script.error().Message();
  (void)script->stdin_writer.Close();
  const std::string out = script->stdout_reader.ReadAll().value_or("");
  const std::string err = script->stderr_reader.ReadAll().value_or("");
  auto status = script->process->Wait(Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0) << out << err;
  EXPECT_NE(out.find("every step answered as expected"), std::string::npos) << out << err;
}

TEST(FlashcardsViewAPIInTheHost, AnswersTheScriptedSession) {
  const std::string bash = OnPath("bash");
  if (bash.empty() || OnPath("curl").empty() || OnPath("jq").empty()) GTEST_SKIP() << "needs bash, curl and jq";
  Host h;
  NoteServices services{h.c};
  PutApiVault(h);
  auto endpoint = h.host.activation->EnsureActive(Context::Background(), kID,
                                                  domain::plugin::Holder{"Test", "", "", "open the flashcards view"});
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  RunScript(bash, "http://127.0.0.1:" + std::to_string(endpoint->Port), endpoint->Token, h);
}

// The proxy's view of the host's plugins: the one installed here.
class OnePlugin final : public servicebridge::Plugins, public servicebridge::ServiceResolver {
 public:
  explicit OnePlugin(const PluginHost& host) : host_(host) {}
  std::optional<manifest::Discovered> GetPlugin(const std::string& id) const override {
    return host_.set.GetKnownPlugin(id);
  }
  std::vector<std::string> ListPluginIDs() const override { return {kID}; }
  std::optional<manifest::Discovered> ResolveService(const std::string& service) const override {
    auto plugin = host_.set.GetKnownPlugin(kID);
    if (!plugin || std::ranges::find(plugin->Manifest.Services, service) == plugin->Manifest.Services.end()) {
      return std::nullopt;
    }
    return plugin;
  }
  bool DeclaresService(const std::string& service) const override { return ResolveService(service).has_value(); }

 private:
  const PluginHost& host_;
};

// As the window's page reaches the view: through the host's proxy to plugin
// services, which starts the program itself and sends the program's own
// token in place of whatever the page sent.
TEST(FlashcardsViewAPIInTheHost, AnswersTheScriptedSessionThroughTheServiceProxy) {
  const std::string bash = OnPath("bash");
  if (bash.empty() || OnPath("curl").empty() || OnPath("jq").empty()) GTEST_SKIP() << "needs bash, curl and jq";
  Host h;
  NoteServices services{h.c};
  PutApiVault(h);
  OnePlugin plugins(h.host);
  auto proxy = std::make_shared<servicebridge::Proxy>(*h.host.activation, plugins, plugins);
  auto server = shared::protocol::connect::LoopbackServer::Start(shared::protocol::connect::HandlerFunc(
      [proxy](shared::protocol::connect::HttpRequest& request, shared::protocol::connect::ResponseWriter& response) {
        proxy->ServeHTTP(request, response);
      }));
  ASSERT_TRUE(server) << server.error().Message();
  RunScript(bash, (*server)->BaseUrl(), "not-the-plugins-token", h);
  (*server)->Close();
}

namespace fc = ::quorl::plugins::views_flashcards_studio;
namespace fakes = fc::ports::testing;
using Json = nlohmann::json;

// The composition's review set over the fixture folder held in memory, its
// logs as the vault's run files, with days from midnight in the local zone
// (the program's before any configuration push) and its clock stopped at at;
// the vault's record of due counts as the view receives it.
Json CountInProcess(const fs::path& folder, const shared::note::domain::Vault& vault, base::Time at) {
  fakes::MemoryVault files;
  fakes::MemoryLogStores logs;
  fakes::LoadVaultFolder(folder, files, &logs, vault.ID.str());
  fakes::MemoryNotes index;
  fakes::MemoryScheduleStore schedules, days;
  fakes::CountingEntropy entropy;
  base::testing::FakeClock clock(at);
  namespace uc = fc::usecase;
  uc::cards::Config cards;
  cards.Readers = &files.readers();
  cards.Writers = &files.writers();
  cards.Notes = &files.types();
  cards.CardModels = &files.card_models();
  cards.Links = &files.links();
  cards.Now = std::make_shared<base::testing::FakeClock>(at);
  cards.Entropy = &entropy;
  const uc::cards::Read read(cards);
  const uc::reviewcards::CardsReader reader(read);
  uc::usecases::Config config;
  config.Readers = &files.readers();
  config.Types = &files.types();
  config.Notes = &index;
  config.Cards = &reader;
  config.NewDeckWriter = [&cards](fc::ports::IndexUpdater up) -> std::unique_ptr<const uc::reviewcards::DeckWriter> {
    return std::make_unique<uc::usecases::OwnedDeckWriter>(uc::cards::NewDeckWriter(cards, std::move(up)));
  };
  config.Logs = &logs;
  config.Schedules = &schedules;
  config.DayCounts = &days;
  config.Day = fc::domain::review::Day{std::chrono::nanoseconds(0), nullptr};
  config.Now = &clock;
  config.Entropy = &entropy;
  config.Cores = 2;
  const auto set = uc::usecases::NewUseCases(config, [&](fc::ports::IndexUpdater up, const fc::domain::review::Day& day) {
    uc::usecases::PresetSet presets;
    presets.Save = uc::presets::Save{&files.readers(), &files.writers(), std::move(up)};
    presets.Reads = std::make_unique<uc::schedules::NotePresets>(
        uc::schedules::PresetConfig{&files.readers(), &files.links(), day, &clock});
    return presets;
  });
  auto due = set->counts().CardsDue.Execute(Context::Background(), vault);
  EXPECT_TRUE(due) << due.error().Message();
  // The host titles an untitled note by its file name, as the fake vault does.
  const auto title = [](const std::string& path) { return fs::path(path).stem().string(); };
  return fc::wire::reviewwire::NewVaultCardsDue(title, vault, false, "", due.value_or(fc::usecase::counts::CardsDue{}));
}

TEST(FlashcardsViewAPIInTheHost, CountsTheCardsDueAsTheUseCasesDo) {
  Host h;
  NoteServices services{h.c};
  const fs::path fixture = kBackend / "testing/flashcards-vault";
  // The notes into the vault, indexed; the answer logs into the plugin's
  // store of the vault, where the program's runs write theirs.
  std::vector<std::string> paths;
  auto store = hostservices::FolderStores().OpenStore(h.c.shown, kID, true);
  ASSERT_TRUE(store) << store.error().Message();
  for (const auto& entry : fs::recursive_directory_iterator(fixture)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = fs::relative(entry.path(), fixture).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (path.starts_with("logs/")) {
      ASSERT_TRUE((*store)->Write(Context::Background(), entry.path().filename().string(), bytes));
    } else if (entry.path().extension() == ".md") {
      h.c.real.Put(path, std::move(bytes));
      paths.push_back(path);
    }
  }
  ASSERT_TRUE(h.c.real.Updater()(Context::Background(), h.c.shown, paths));

  auto endpoint = h.host.activation->EnsureActive(Context::Background(), kID,
                                                  domain::plugin::Holder{"Test", "", "", "open the flashcards view"});
  ASSERT_TRUE(endpoint) << endpoint.error().Message();
  // Counted before and after the program's count: the program's clock runs
  // between them, so its answer is one of the two.
  const Json before = CountInProcess(fixture, h.c.shown, base::RealClock().Now());
  shared::protocol::connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(endpoint->Port) + "/" + kID + "/WatchCardsDue";
  request.header.Add("Authorization", "Bearer " + endpoint->Token);
  request.body = "{}";
  auto stream = shared::protocol::connect::NewCurlClient()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->status, 200);
  auto text = base::ReadAll(**stream);
  ASSERT_TRUE(text) << text.error().Message();
  const Json after = CountInProcess(fixture, h.c.shown, base::RealClock().Now());
  ASSERT_NE(text->find("event: end\ndata: {}\n\n"), std::string::npos) << *text;

  std::optional<Json> counted;
  for (size_t at = text->find("data: "); at != std::string::npos; at = text->find("data: ", at + 1)) {
    const size_t end = text->find('\n', at);
    const Json event = Json::parse(text->substr(at + 6, end - at - 6), nullptr, false);
    if (event.contains("counted") && event["counted"].value("id", "") == h.c.shown.ID.str()) counted = event["counted"];
  }
  ASSERT_TRUE(counted) << *text;
  // The fixture has due cards and scheduled presets: a count of nothing
  // would agree too easily.
  EXPECT_GT(before.value("reviewCards", 0), 0) << before.dump();
  EXPECT_FALSE(before["presets"].empty()) << before.dump();
  EXPECT_TRUE(*counted == before || *counted == after)
      << "program: " << counted->dump() << "\nin process: " << before.dump();
}

}  // namespace
}  // namespace quorl::core::kernel::container::testing::hostendpoint
