// The flashcards view API as the host runs the program: installed with its
// own manifest for the real plugin host beside the programs' own window,
// started by the host, reaching the window's vault and index through the
// host endpoint, and answering the scripted curl session of its testing
// folder with the token the host gave it, and through the window's page
// handler, whose proxy to plugin services starts it; and its due counts over the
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
#include "base/testing/temp_tree.h"
#include "core/kernel/container/hostservices/hostservices.h"
#include "core/kernel/container/testing/window/window_road.h"
#include "platform/process.h"
#include "shared/protocol/connect/curl_client.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/fixture.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"
#include "views-flashcards-studio/backend/usecase/usecases/usecases.h"
#include "views-flashcards-studio/backend/wire/reviewwire/reviewwire.h"

namespace quorl::core::kernel::container::testing::hostendpoint {
namespace {

namespace fs = std::filesystem;
using base::Context;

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

// The files of a fixture folder below the backend's testing folder: its
// notes (with only_notes) or every file.
std::vector<base::testing::TreeEntry> FixtureFiles(const fs::path& folder, bool only_notes) {
  std::vector<base::testing::TreeEntry> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file() || (only_notes && entry.path().extension() != ".md")) continue;
    const std::string path = fs::relative(entry.path(), folder).generic_string();
    if (only_notes && path.starts_with("logs/")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.push_back(base::testing::File(path, std::string(std::istreambuf_iterator<char>(in), {})));
  }
  return files;
}

// The program installed from its own folder; the window's vault holds the
// files, indexed by the window's first scan.
struct Host {
  explicit Host(const std::vector<base::testing::TreeEntry>& files)
      : road(files, {.installed = {{.id = kID,
                                    .program = QUORL_TEST_PLUGIN,
                                    .source_folder = fs::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio",
                                    .entry = "views-flashcards-studio"}},
                     .build_dir = QUORL_BINARY_DIR}) {}
  const shared::note::domain::Vault& shown() const { return road.vault().vault(); }
  window::WindowRoad road;
};

// Runs the scripted session against base_url with token; its output when
// it fails.
void RunScript(const std::string& bash, const std::string& base_url, const std::string& token, const Host& h) {
  platform::SpawnOptions options;
  options.program = bash;
  options.args = {(kBackend / "testing/view_api_session.sh").string(), base_url, token, h.shown().ID.str()};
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
  Host h(FixtureFiles(kBackend / "testing/api-vault", false));
  const auto endpoint = h.road.PluginEndpoint(kID);
  ASSERT_GT(endpoint.Port, 0);
  RunScript(bash, "http://127.0.0.1:" + std::to_string(endpoint.Port), endpoint.Token, h);
}

// As the window's page reaches the view: through the window's page handler
// and the host's proxy to plugin services, which starts the program itself
// and sends the program's own token in place of whatever the page sent.
TEST(FlashcardsViewAPIInTheHost, AnswersTheScriptedSessionThroughTheServiceProxy) {
  const std::string bash = OnPath("bash");
  if (bash.empty() || OnPath("curl").empty() || OnPath("jq").empty()) GTEST_SKIP() << "needs bash, curl and jq";
  Host h(FixtureFiles(kBackend / "testing/api-vault", false));
  RunScript(bash, h.road.BaseUrl(), "not-the-plugins-token", h);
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
  // The program's review day with no setting of its own: from 04:00 in this
  // computer's zone. A day from midnight would disagree between midnight and
  // four on a day whose load differs from the day before.
  config.Day = fc::domain::review::Day{};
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
  const fs::path fixture = kBackend / "testing/flashcards-vault";
  // The notes into the vault, indexed by the window's first scan; the
  // answer logs into the plugin's store of the vault, where the program's
  // runs write theirs.
  Host h(FixtureFiles(fixture, true));
  auto store = hostservices::FolderStores().OpenStore(h.shown(), kID, true);
  ASSERT_TRUE(store) << store.error().Message();
  for (const auto& entry : fs::recursive_directory_iterator(fixture / "logs")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE((*store)->Write(Context::Background(), entry.path().filename().string(), bytes));
  }

  const auto endpoint = h.road.PluginEndpoint(kID);
  ASSERT_GT(endpoint.Port, 0);
  // Counted before and after the program's count: the program's clock runs
  // between them, so its answer is one of the two.
  const Json before = CountInProcess(fixture, h.shown(), base::RealClock().Now());
  shared::protocol::connect::HttpClientRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(endpoint.Port) + "/" + kID + "/WatchCardsDue";
  request.header.Add("Authorization", "Bearer " + endpoint.Token);
  request.body = "{}";
  auto stream = shared::protocol::connect::NewCurlClient()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  ASSERT_EQ((*stream)->status, 200);
  auto text = base::ReadAll(**stream);
  ASSERT_TRUE(text) << text.error().Message();
  const Json after = CountInProcess(fixture, h.shown(), base::RealClock().Now());
  ASSERT_NE(text->find("event: end\ndata: {}\n\n"), std::string::npos) << *text;

  std::optional<Json> counted;
  for (size_t at = text->find("data: "); at != std::string::npos; at = text->find("data: ", at + 1)) {
    const size_t end = text->find('\n', at);
    const Json event = Json::parse(text->substr(at + 6, end - at - 6), nullptr, false);
    if (event.contains("counted") && event["counted"].value("id", "") == h.shown().ID.str()) counted = event["counted"];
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
