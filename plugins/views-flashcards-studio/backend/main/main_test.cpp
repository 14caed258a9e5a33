// The flashcards program as the host runs it: spawned with the host's
// variables and its token on standard input, its commands and tools called
// over loopback, and its host calls answered by the SDK's stand-in host.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/io.h"
#include "base/testing/eventually.h"
#include "base/testing/temp_tree.h"
#include "platform/process.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/testing/fakehost/fakehost.h"
#include "plugin/sdk/tools/tools.h"
#include "quorl/v1/quorlv1connect/plugincommand.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/connect.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugins::views_flashcards_studio::main {
namespace {

namespace connect = shared::protocol::connect;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace tools = plugin::sdk::tools;
using base::Context;
using Json = nlohmann::json;

constexpr char kToken[] = "token-1";

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The plugin process; killed at the end when it is still running.
struct Plugin {
  platform::Spawned spawned;
  int port = 0;

  explicit Plugin(std::vector<std::string> env) {
    platform::SpawnOptions options;
    options.program = QUORL_FLASHCARDS_PLUGIN;
    options.env = plugin::sdk::server::hostcall::GetChildEnvironment();
    for (auto& e : env) options.env.push_back(std::move(e));
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~Plugin() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(Context::Background());
    }
  }
  // Gives the token and waits for the ready line.
  bool Start() {
    if (!spawned.process || !spawned.stdin_writer.WriteAll(std::string(kToken) + "\n")) return false;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    const size_t at = line.find("port=");
    if (!line.starts_with("QUORL_READY") || at == std::string::npos) return false;
    port = std::stoi(line.substr(at + 5));
    return true;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }
  int Wait() {
    auto status = spawned.process->Wait(Context::Background());
    return status ? status->code : -1;
  }
  std::string Stderr() { return spawned.stderr_reader.ReadAll().value_or(""); }
};

// The fixture vault of the view API's scripted sessions: two card models,
// a deck of three cards scheduled by one preset, and a plain note.
std::string ApiVaultFile(const std::string& path) {
  return ReadFile(std::filesystem::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio/backend/testing/api-vault" /
                  path);
}
const std::string kDeckNote = ApiVaultFile("decks/Words.md");
const std::string kPresetNote = ApiVaultFile("presets/Daily.md");

class FlashcardsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Listen());
    plugin_ = std::make_unique<Plugin>(std::vector<std::string>{
        "QUORL_HOST_PORT=" + std::to_string(host_.Port()), std::string("QUORL_PLUGIN_TOKEN=") + kToken});
    ASSERT_TRUE(plugin_->Start()) << plugin_->Stderr();
  }
  void TearDown() override {
    if (!plugin_ || !plugin_->spawned.process) return;
    // The end of standard input is the host's way of stopping a plugin.
    (void)plugin_->spawned.stdin_writer.Close();
    EXPECT_EQ(plugin_->Wait(), 0);
  }

  v1::RunCommandResponse Command(const std::string& id, const std::string& row, const std::string& title) {
    auto client = v1::quorlv1connect::NewPluginCommandServiceClient(
        connect::NewCurlClient(), plugin_->Url(),
        {connect::WithInterceptors({connect::NewBearerTokenSender(kToken)})});
    connect::Request<v1::RunCommandRequest> request;
    request.mutable_msg()->set_command(id);
    request.mutable_msg()->set_path(row);
    if (!title.empty()) (*request.mutable_msg()->mutable_arguments())["title"] = title;
    auto answer = client->RunCommand(Context::Background(), request);
    EXPECT_TRUE(answer) << answer.error().Message();
    return answer ? answer->msg() : v1::RunCommandResponse();
  }

  tools::CallResult Tool(const std::string& name, const std::string& args, const std::string& vault = "V1",
                         std::map<std::string, std::string> context = {}) {
    auto client = tools::NewClient(plugin_->Url(), kToken);
    auto got = client->InvokeTool(Context::Background(), tools::Call{name, args, std::move(context), vault, ""});
    EXPECT_TRUE(got) << got.error().Message();
    if (!got || !got->Result) return {};
    return *got->Result;
  }

  // A view API call as the view makes it: status and the body as sent.
  std::pair<int, std::string> CallText(const std::string& method, const std::string& body) {
    connect::HttpClientRequest request;
    request.url = plugin_->Url() + "/qx.quorl.views.flashcards.studio/" + method;
    request.header.Add("Authorization", std::string("Bearer ") + kToken);
    request.header.Add("Content-Type", "application/json");
    request.body = body;
    auto answer = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
    EXPECT_TRUE(answer) << answer.error().Message();
    if (!answer) return {0, ""};
    auto text = base::ReadAll(**answer);
    EXPECT_TRUE(text);
    return {(*answer)->status, text.value_or("")};
  }
  // The same with the body as JSON.
  std::pair<int, Json> Call(const std::string& method, const std::string& body) {
    auto [status, text] = CallText(method, body);
    return {status, Json::parse(text.empty() ? "null" : text, nullptr, false)};
  }

  std::filesystem::path VaultFile(const std::string& path) const { return host_.VaultPath("V1") / path; }

  // One card model (and a second), one deck of three cards scheduled by
  // one preset, and a plain note, with the host's index of them; the files
  // as written.
  std::vector<std::pair<std::string, std::string>> PutCardsFixture() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* path : {"models/Vocabulary.md", "models/Other.md", "decks/Words.md", "presets/Daily.md",
                             "notes/plain.md"}) {
      files.emplace_back(path, ApiVaultFile(path));
    }
    for (const auto& [path, text] : files) {
      std::filesystem::create_directories(VaultFile(path).parent_path());
      std::ofstream(VaultFile(path), std::ios::binary) << text;
    }
    fakehost::Lookups lookups;
    lookups.types = {{"models/Vocabulary.md", "card-model"}, {"models/Other.md", "card-model"},
                     {"decks/Words.md", "deck"},             {"presets/Daily.md", "preset"},
                     {"notes/plain.md", "note"}};
    for (const auto& [path, title] : std::vector<std::pair<std::string, std::string>>{
             {"models/Vocabulary.md", "Vocabulary"}, {"models/Other.md", "Other"}, {"decks/Words.md", "Words"},
             {"presets/Daily.md", "Daily"}, {"notes/plain.md", "plain"}}) {
      lookups.notes[path].set_path(path);
      lookups.notes[path].set_title(title);
    }
    lookups.named = {{"Daily", {"presets/Daily.md"}}, {"plain", {"notes/plain.md"}}};
    v1::HostLink link;
    link.set_from("decks/Words.md");
    link.set_to("models/Vocabulary.md");
    link.set_target_scheme("name");
    link.set_target_value("Vocabulary");
    lookups.links.push_back(link);
    link.set_to("presets/Daily.md");
    link.set_target_value("Daily");
    link.set_link_type("preset");
    link.set_role(v1::ROLE_REF);
    lookups.links.push_back(link);
    host_.SetLookups("V1", std::move(lookups));
    return files;
  }

  // A deck of one card in the shown vault, which the session gives an id,
  // linking to a plain note.
  void PutSpanishDeck() {
    {
      std::ofstream out(VaultFile("words/Vocabulary.md"));
      out << "---\ntype: card-model\nfields: [Field 1]\n---\n"
             "## Forward\n\n### Front\n\n{{Field 1}}\n\n### Back\n\n{{Field 1}}\n";
    }
    Command("deck.create", "words", "Spanish");
    const auto deck = VaultFile("words/Spanish.md");
    {
      std::ofstream out(deck, std::ios::app);
      out << "\n## hola\n\n[[Vocabulary]]\n\n### Field 1\n\nhello\n";
    }
    // The host's index as the reads need it: the two types and the deck's link.
    fakehost::Lookups lookups;
    lookups.types = {{"words/Spanish.md", "deck"}, {"words/Vocabulary.md", "card-model"}};
    v1::HostLink link;
    link.set_from("words/Spanish.md");
    link.set_to("words/Vocabulary.md");
    link.set_target_scheme("name");
    link.set_target_value("Vocabulary");
    lookups.links.push_back(link);
    // A plain note the deck links to; the card model is no neighbour.
    link.set_to("words/x.md");
    link.set_target_value("x");
    lookups.links.push_back(link);
    lookups.notes["words/x.md"].set_path("words/x.md");
    lookups.notes["words/x.md"].set_title("Ex");
    host_.SetLookups("V1", std::move(lookups));
  }

  // The body of a RecordReview of the session's first card, but its rating.
  static std::string AnswerBody(const std::string& run, const Json& card) {
    return R"({"vault":"V1","run":")" + run + R"(","cardId":")" + card.value("cardId", "") + R"(","template":")" +
           card.value("template", "") + R"(","durationMs":1500,"rating":)";
  }

  // Stops the program as the host does and gives what it wrote on standard error.
  std::string Stop() {
    (void)plugin_->spawned.stdin_writer.Close();
    EXPECT_EQ(plugin_->Wait(), 0);
    std::string err = plugin_->Stderr();
    plugin_.reset();
    return err;
  }
  void Restart() {
    (void)Stop();
    plugin_ = std::make_unique<Plugin>(std::vector<std::string>{
        "QUORL_HOST_PORT=" + std::to_string(host_.Port()), std::string("QUORL_PLUGIN_TOKEN=") + kToken});
    ASSERT_TRUE(plugin_->Start()) << plugin_->Stderr();
  }

  fakehost::FakeHost host_{fakehost::Options{
      .vaults = {{.id = "V1", .name = "One", .files = {base::testing::File("words/x.md", "# x\n")}}}}};
  std::unique_ptr<Plugin> plugin_;
};

TEST_F(FlashcardsProgram, CreateCommandsWriteIntoTheShownVault) {
  auto made = Command("cardModel.create", "words/x.md", "Vocabulary");
  EXPECT_EQ(made.error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED) << made.message();
  EXPECT_EQ(made.opened_path(), "words/Vocabulary.md");
  const std::string bytes = ReadFile(VaultFile("words/Vocabulary.md"));
  EXPECT_TRUE(bytes.starts_with("---\nid: ")) << bytes;
  EXPECT_NE(bytes.find("\ntype: card-model\nfields:\n  - Field 1\n---\n"), std::string::npos) << bytes;

  auto again = Command("cardModel.create", "words/x.md", "Vocabulary");
  EXPECT_NE(again.error(), v1::COMMAND_ERROR_CODE_UNSPECIFIED);
  EXPECT_EQ(again.message(), "something of that name is filed there already, so nothing was written");
  EXPECT_EQ(ReadFile(VaultFile("words/Vocabulary.md")), bytes);

  for (const auto& [id, type] : {std::pair{"deck.create", "deck"}, std::pair{"preset.create", "preset"}}) {
    auto note = Command(id, "words", std::string("New ") + type);
    EXPECT_EQ(note.opened_path(), std::string("words/New ") + type + ".md") << note.message();
    EXPECT_NE(ReadFile(VaultFile(note.opened_path())).find(std::string("\ntype: ") + type + "\n"), std::string::npos);
  }
  // The created paths were handed to the host's index.
  EXPECT_EQ(host_.Requests("HostVaultService/ScanFiles").size(), 3u);

  host_.Show("");
  auto none = Command("deck.create", "", "D");
  EXPECT_EQ(none.message(), "failed_precondition: no vault is open");
}

TEST_F(FlashcardsProgram, ToolsAnswerThroughTheToolService) {
  auto listing = tools::NewClient(plugin_->Url(), kToken)->ListTools(Context::Background());
  ASSERT_TRUE(listing) << listing.error().Message();
  EXPECT_EQ(listing->Tools.size(), 15u);

  auto wide = Tool("card_read", R"({"path":"d.md","limit":51})");
  EXPECT_TRUE(wide.IsError);
  EXPECT_EQ(wide.Text, "card_read: read at most 50 cards at a time");
  auto stranger = Tool("card_read", R"({"path":"d.md"})", "V9");
  EXPECT_EQ(stranger.Text, "card_read: the agent vault is not registered in this installation");

  auto deck = Tool("card_deck_create", R"({"title":"German","folder":"words"})");
  ASSERT_FALSE(deck.IsError) << deck.Text;
  EXPECT_EQ(Json::parse(deck.Structured)["path"], "words/German.md");
  auto read = Tool("card_read", R"({"path":"words/German.md"})");
  ASSERT_FALSE(read.IsError) << read.Text;
  const Json page = Json::parse(read.Structured);
  EXPECT_TRUE(page["cards"].is_null());
  auto section = Tool("card_section_add", R"({"path":"words/German.md","name":"Nouns","fingerprint":")" +
                                              std::string(page["fingerprint"]) + R"("})");
  ASSERT_FALSE(section.IsError) << section.Text;
  EXPECT_NE(ReadFile(VaultFile("words/German.md")).find("# Nouns\n"), std::string::npos);
  // A second write with the first fingerprint is refused.
  auto stale = Tool("card_section_add", R"({"path":"words/German.md","name":"Verbs","fingerprint":")" +
                                            std::string(page["fingerprint"]) + R"("})");
  EXPECT_TRUE(stale.IsError);
  EXPECT_EQ(ReadFile(VaultFile("words/German.md")).find("# Verbs"), std::string::npos);

  auto current = Tool("card_current_get", "{}", "",
                      {{"qx.quorl.views.flashcards.studio/deck", "words/German.md"},
                       {"qx.quorl.views.flashcards.studio/card", "abcdefghjk"},
                       {"qx.quorl.views.flashcards.studio/template", "Forward"}});
  EXPECT_EQ(Json::parse(current.Structured),
            Json::parse(R"({"path":"words/German.md","cardId":"abcdefghjk","templateName":"Forward"})"));
}

TEST_F(FlashcardsProgram, ReviewSessionsOverTheViewAPI) {
  PutSpanishDeck();
  auto [status, started] = Call("StartSession", R"({"vault":"V1","deck":"words/Spanish.md"})");
  ASSERT_EQ(status, 200) << started.dump();
  const std::string run = started.value("run", "");
  EXPECT_EQ(run.size(), 26u) << started.dump();
  ASSERT_EQ(started["cards"].size(), 1u) << started.dump();
  const Json card = started["cards"][0];
  EXPECT_EQ(card["intervals"].size(), 4u) << card.dump();

  const std::string answer_body = AnswerBody(run, card);
  auto [good, recorded] = Call("RecordReview", answer_body + R"("good"})");
  EXPECT_EQ(good, 200) << recorded.dump();
  EXPECT_EQ(recorded.value("answer", "").size(), 26u) << recorded.dump();
  auto [capital, refused] = Call("RecordReview", answer_body + R"("Good"})");
  EXPECT_EQ(capital, 400) << refused.dump();
  EXPECT_EQ(refused.value("code", ""), "invalid_argument");

  // The answer is in the vault's review days; the deck's neighbour is the note it links to.
  auto [listed, days] = Call("ListReviewDays", R"({"vault":"V1"})");
  EXPECT_EQ(listed, 200) << days.dump();
  EXPECT_EQ(days.value("reviewed", -1), 1) << days.dump();
  auto [shown, hood] = Call("GetDeckNeighborhood", R"({"vault":"V1","deck":"words/Spanish.md"})");
  EXPECT_EQ(shown, 200) << hood.dump();
  ASSERT_EQ(hood["notes"].size(), 1u) << hood.dump();
  EXPECT_EQ(hood["notes"][0].value("path", ""), "words/x.md") << hood.dump();
  EXPECT_EQ(hood["notes"][0].value("title", ""), "Ex") << hood.dump();
  EXPECT_EQ(hood["notes"][0].value("isPointedAt", false), true) << hood.dump();

  // A second session takes the vault's run: answers to the first are refused.
  EXPECT_EQ(Call("StartSession", R"({"vault":"V1","deck":"words/Spanish.md"})").first, 200);
  auto [stale, stale_body] = Call("RecordReview", answer_body + R"("good"})");
  EXPECT_EQ(stale, 404);
  EXPECT_EQ(stale_body, Json({{"code", "not_found"}, {"message", "no run of that name is open: " + run}}));

  struct Case {
    const char* method;
    const char* body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"StartSession", R"({"vault":"V9"})", 404, "not_found"},
      {"StartSession", "[]", 400, "invalid_argument"},
      {"UndoReview", R"({"vault":"V1","run":"x","answer":""})", 404, "not_found"},
      {"RecordReview", R"({"vault":"V1","durationMs":"1500"})", 400, "invalid_argument"},
  };
  for (const Case& c : cases) {
    auto [got, body] = Call(c.method, c.body);
    EXPECT_EQ(got, c.status) << c.method << " " << c.body << " " << body.dump();
    EXPECT_EQ(body.value("code", ""), c.code) << c.method << " " << c.body;
  }
  // The review view names its vault: with none shown, an empty id is internal.
  host_.Show("");
  auto [unshown, unshown_body] = Call("StartSession", "{}");
  EXPECT_EQ(unshown, 500) << unshown_body.dump();
}

// The answers are kept in the host's store, the open run in the process:
// after a restart the review days still count the answer, and the run of
// the process that ended takes no more.
TEST_F(FlashcardsProgram, AnswersOutliveARestartTheRunDoesNot) {
  PutSpanishDeck();
  auto [status, started] = Call("StartSession", R"({"vault":"V1","deck":"words/Spanish.md"})");
  ASSERT_EQ(status, 200) << started.dump();
  ASSERT_EQ(started["cards"].size(), 1u) << started.dump();
  const std::string run = started.value("run", "");
  const std::string answer = AnswerBody(run, started["cards"][0]) + R"("good"})";
  ASSERT_EQ(Call("RecordReview", answer).first, 200);

  Restart();
  auto [listed, days] = Call("ListReviewDays", R"({"vault":"V1"})");
  EXPECT_EQ(listed, 200) << days.dump();
  EXPECT_EQ(days.value("reviewed", -1), 1) << days.dump();
  auto [refused, body] = Call("RecordReview", answer);
  EXPECT_EQ(refused, 404);
  EXPECT_EQ(body, Json({{"code", "not_found"}, {"message", "no run of that name is open: " + run}}));
}

// The host's cache only spares work: when it takes no entry, each call that
// would keep one still answers, and the program says once on standard error
// which entry of which vault it could not keep.
TEST_F(FlashcardsProgram, AFailedCacheWriteIsReportedAndTheCallAnswers) {
  PutSpanishDeck();
  host_.Program("HostVaultService/WriteCache", {.status = base::ErrorCode::kUnavailable, .message = "disk full"});
  auto [started, session] = Call("StartSession", R"({"vault":"V1","deck":"words/Spanish.md"})");
  EXPECT_EQ(started, 200) << session.dump();
  auto [listed, days] = Call("ListReviewDays", R"({"vault":"V1"})");
  EXPECT_EQ(listed, 200) << days.dump();
  EXPECT_FALSE(host_.Requests("HostVaultService/WriteCache").empty());

  const std::string err = Stop();
  EXPECT_NE(err.find("views-flashcards-studio: keep the schedules of V1: "), std::string::npos) << err;
  EXPECT_NE(err.find("views-flashcards-studio: keep the count of reviews of V1: "), std::string::npos) << err;
  EXPECT_NE(err.find("disk full"), std::string::npos) << err;
}

// The parts of an answer that change from run to run (the file times and
// the host's versions of them) written as placeholders.
std::string Steady(std::string text) {
  for (const std::string key : {"\"mtime\":\"", "\"version\":\""}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t from = at + key.size();
      const size_t to = text.find('"', from);
      if (to == std::string::npos) break;
      text.replace(from, to - from, "*");
    }
  }
  return text;
}

std::string Golden(const std::string& name, const std::string& text) {
  const auto path = std::filesystem::path(QUORL_SOURCE_DIR) /
                    "plugins/views-flashcards-studio/backend/testing/golden/api" / (name + ".json");
  if (std::getenv("QUORL_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return "";
  }
  if (!std::filesystem::exists(path)) return "no golden file " + path.string();
  const std::string want = ReadFile(path);
  return want == text ? "" : "differs from " + path.string() + ":\n" + text;
}

// The card and preset methods over a fixture vault of one card model, one
// deck of three cards and one preset; each answer as the view receives it.
TEST_F(FlashcardsProgram, CardsAndPresetsOverTheViewAPI) {
  const auto files = PutCardsFixture();

  const auto [read_status, read] = Call("ReadDeck", R"({"path":"decks/Words.md"})");
  ASSERT_EQ(read_status, 200) << read.dump();
  Json stale = {{"path", "decks/Words.md"}, {"cards", read["deck"]["cards"]}, {"sections", read["deck"]["sections"]},
                {"baseline", read["at"]}};
  stale["baseline"]["hash"] = "0000";

  struct Step {
    std::string name;
    std::string method;
    std::string body;
    int status;
  };
  const Step steps[] = {
      {"list_card_models_one", "ListCardModels", R"({"limit":1})", 200},
      {"list_card_models_all", "ListCardModels", R"({"limit":-5})", 200},
      {"create_deck", "CreateDeck", R"({"title":"Spanish"})", 200},
      {"create_deck_again", "CreateDeck", R"({"title":"Spanish"})", 200},
      {"create_card_model_without_fields", "CreateCardModel", R"({"title":"Bare"})", 400},
      {"read_deck", "ReadDeck", R"({"PATH":"decks/Words.md"})", 200},
      {"read_plain_as_deck", "ReadDeck", R"({"path":"notes/plain.md"})", 200},
      {"read_card_model", "ReadCardModel", R"({"path":"models/Vocabulary.md"})", 200},
      {"write_deck_stale", "WriteDeck", stale.dump(), 200},
      {"write_deck_bare_mtime", "WriteDeck", R"({"path":"decks/Words.md","baseline":{"mtime":5}})", 400},
      {"list_presets", "ListPresets", "", 200},
      {"list_presets_array", "ListPresets", "[]", 400},
      {"get_deck_preset", "GetDeckPreset", R"({"deck":"decks/Words.md"})", 200},
      {"read_preset_missing", "ReadPreset", R"({"path":"presets/None.md"})", 200},
      {"schedule_deck_not_a_preset", "ScheduleDeck", R"({"deck":"decks/Words.md","preset":"notes/plain.md"})", 200},
      {"write_preset_out_of_bounds", "WritePreset",
       R"({"path":"presets/Daily.md","settings":{"goal":"minutes_a_day","minutesADay":15,"newADay":4,
          "reviewsADay":200,"retention":2,"backlog":100,"interval":21,"counts":"cards","learned":"interval"}})",
       400},
      {"write_preset_bad_day", "WritePreset",
       R"({"path":"presets/Daily.md","settings":{"goal":"retention","counts":"cards","learned":"interval",
          "load":{"xyz":1}}})",
       400},
      {"write_preset_bad_goal", "WritePreset",
       R"({"path":"presets/Daily.md","settings":{"goal":"hours","counts":"cards","learned":"interval"}})", 400},
      {"get_vault_deck_preset", "GetVaultDeckPreset", R"({"vault":"V1","deck":"decks/Words.md"})", 200},
  };
  for (const Step& step : steps) {
    const auto [status, text] = CallText(step.method, step.body);
    EXPECT_EQ(status, step.status) << step.name << ": " << text;
    EXPECT_EQ(Golden(step.name, Steady(text)), "") << step.name;
  }
  EXPECT_EQ(ReadFile(VaultFile("decks/Words.md")), kDeckNote);
  EXPECT_EQ(ReadFile(VaultFile("presets/Daily.md")), kPresetNote);
  EXPECT_FALSE(std::filesystem::exists(VaultFile("Bare.md")));

  // A curve of settings never saved writes nothing.
  const auto [curve_status, curve] = Call(
      "ComputeCurve", R"({"path":"presets/Daily.md","settings":{"goal":"minutes_a_day","minutesADay":40,
        "newADay":4,"reviewsADay":200,"retention":0.9,"backlog":100,"interval":21}})");
  EXPECT_EQ(curve_status, 200) << curve.dump();
  EXPECT_TRUE(curve.contains("curve")) << curve.dump();
  for (const auto& [path, text] : files) EXPECT_EQ(ReadFile(VaultFile(path)), text) << path;

  // A save changes only the values it was given, byte for byte elsewhere.
  const auto [preset_status, preset] = Call("ReadPreset", R"({"path":"presets/Daily.md"})");
  ASSERT_EQ(preset_status, 200);
  Json save = {{"path", "presets/Daily.md"}, {"settings", preset["preset"]["settings"]}, {"baseline", preset["at"]}};
  save["settings"]["newADay"] = 6;
  const auto [saved_status, saved] = Call("WritePreset", save.dump());
  EXPECT_EQ(saved_status, 200) << saved.dump();
  EXPECT_FALSE(saved.contains("error")) << saved.dump();
  EXPECT_EQ(ReadFile(VaultFile("presets/Daily.md")),
            "---\ntype: preset\ngoal: minutes_a_day\nminutes_a_day: 15\nnew_a_day: 6\nload:\n  mon: 50  # busy\n---\n");
  // A changed value keeps the blanks before its comment.
  save["baseline"] = saved["at"];
  save["settings"]["load"]["mon"] = 60;
  const auto [load_status, load_saved] = Call("WritePreset", save.dump());
  EXPECT_EQ(load_status, 200) << load_saved.dump();
  EXPECT_EQ(ReadFile(VaultFile("presets/Daily.md")),
            "---\ntype: preset\ngoal: minutes_a_day\nminutes_a_day: 15\nnew_a_day: 6\nload:\n  mon: 60  # busy\n---\n");

  host_.Show("");
  const auto [unshown, unshown_body] = Call("ListPresets", "{}");
  EXPECT_EQ(unshown, 412);
  EXPECT_EQ(unshown_body, Json({{"code", "failed_precondition"}, {"message", "no vault is open"}}));
}

// Every method of the view API has its route: a request that is no JSON
// object is refused by each one's decoder, streams before their first event.
TEST_F(FlashcardsProgram, EveryMethodOfTheViewAPIIsServed) {
  const char* methods[] = {"ListCardModels", "CreateCardModel", "ReadCardModel",  "WriteCardModel",
                           "RenameCardModelField", "CreateDeck", "ReadDeck",      "WriteDeck",
                           "GetDeckPreset",  "ListPresets",     "CreatePreset",   "ScheduleDeck",
                           "ReadPreset",     "WritePreset",     "ComputeCurve",   "WatchCardsDue",
                           "StartSession",   "RecordReview",    "UndoReview",     "WatchReloads",
                           "ListReviewDays", "GetDeckNeighborhood", "GetVaultDeckPreset"};
  for (const char* method : methods) {
    const auto [status, body] = Call(method, "[]");
    EXPECT_EQ(status, 400) << method << " " << body.dump();
    EXPECT_EQ(body.value("code", ""), "invalid_argument") << method;
  }
  EXPECT_EQ(Call("NoSuchMethod", "{}").first, 404);
}

// The path of a program found on PATH; empty when there is none.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "" : path;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::filesystem::path dir(std::string(rest.substr(0, colon)));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    const auto candidate = dir / name;
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_regular_file(candidate, ec) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return "";
}

// The scripted curl session of the testing folder, against the program.
TEST_F(FlashcardsProgram, ScriptedCurlSessionAnswersAsTheViewExpects) {
  const std::string bash = OnPath("bash");
  if (bash.empty() || OnPath("curl").empty() || OnPath("jq").empty()) GTEST_SKIP() << "needs bash, curl and jq";
  (void)PutCardsFixture();
  platform::SpawnOptions options;
  options.program = bash;
  options.args = {std::string(QUORL_SOURCE_DIR) + "/plugins/views-flashcards-studio/backend/testing/view_api_session.sh",
                  plugin_->Url(), kToken};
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

// Reads the stream until text has arrived; false when it ends first.
bool ReadUntil(connect::HttpClientResponse& stream, std::string& seen, std::string_view text) {
  char buf[512];
  while (seen.find(text) == std::string::npos) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n || *n == 0) return false;
    seen.append(buf, *n);
  }
  return true;
}

TEST_F(FlashcardsProgram, WatchReloadsFollowsTheShownVaultsMoves) {
  for (const bool fails : {false, true}) {
    connect::HttpClientRequest request;
    request.url = plugin_->Url() + "/qx.quorl.views.flashcards.studio/WatchReloads";
    request.header.Add("Authorization", std::string("Bearer ") + kToken);
    auto stream = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
    ASSERT_TRUE(stream) << stream.error().Message();
    EXPECT_EQ((*stream)->status, 200);
    std::string seen;
    ASSERT_TRUE(ReadUntil(**stream, seen, "data: {\"reload\":false}\n\n")) << seen;
    // The watch has begun once its first event came: a move now reaches it.
    host_.SignalMoves();
    ASSERT_TRUE(ReadUntil(**stream, seen, "data: {\"reload\":true}\n\n")) << seen;
    if (fails) {
      host_.EndMoves(base::NewError("the index went away"));
      ASSERT_TRUE(ReadUntil(**stream, seen, "event: error\n")) << seen;
      ASSERT_TRUE(ReadUntil(**stream, seen, "\n\n")) << seen;
      EXPECT_NE(seen.find("\"code\":\"unavailable\""), std::string::npos) << seen;
    } else {
      host_.EndMoves();
      ASSERT_TRUE(ReadUntil(**stream, seen, "event: end\ndata: {}\n\n")) << seen;
    }
  }
}

// The threads of the program now.
size_t Threads(pid_t pid) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// A view that goes away ends its stream: the watch, its move feed and their
// threads are gone again, however long the view kept it open.
TEST_F(FlashcardsProgram, AViewGoingAwayEndsItsStreamAndItsThreads) {
  const auto open = [this] {
    connect::HttpClientRequest request;
    request.url = plugin_->Url() + "/qx.quorl.views.flashcards.studio/WatchReloads";
    request.header.Add("Authorization", std::string("Bearer ") + kToken);
    auto stream = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
    EXPECT_TRUE(stream) << stream.error().Message();
    std::string seen;
    if (stream) {
      EXPECT_TRUE(ReadUntil(**stream, seen, "data: {\"reload\":false}\n\n")) << seen;
    }
    return stream;
  };
  // Three views at once, then gone: each stream ends at its next heartbeat.
  const auto three_views = [&open] {
    std::vector<decltype(open())> streams;
    for (int i = 0; i < 3; ++i) streams.push_back(open());
  };
  const pid_t pid = plugin_->spawned.process->Pid();
  // The server keeps some of the threads it made for a first round: the
  // count falls until it settles there.
  three_views();
  size_t before = Threads(pid);
  for (size_t last = 0; last != before;) {
    last = before;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    before = Threads(pid);
  }
  // A second round of the same views leaves nothing of its own behind.
  three_views();
  EXPECT_TRUE(base::testing::Eventually([&] { return Threads(pid) <= before; })) << Threads(pid) << " " << before;
  // And the program still serves.
  EXPECT_EQ(Call("ListReviewDays", R"({"vault":"V1"})").first, 200);
}

TEST_F(FlashcardsProgram, WatchCardsDueSendsTheSummaryThenEachVault) {
  connect::HttpClientRequest request;
  request.url = plugin_->Url() + "/qx.quorl.views.flashcards.studio/WatchCardsDue";
  request.header.Add("Authorization", std::string("Bearer ") + kToken);
  auto stream = connect::NewCurlClient()->Do(Context::Background(), std::move(request));
  ASSERT_TRUE(stream) << stream.error().Message();
  std::string seen;
  ASSERT_TRUE(ReadUntil(**stream, seen, "event: end\ndata: {}\n\n")) << seen;
  // The first event is the summary: the one vault with zero counts and today's day.
  const size_t start = seen.find("data: ") + 6;
  const Json summary = Json::parse(seen.substr(start, seen.find("\n", start) - start));
  ASSERT_EQ(summary["vaults"].size(), 1u) << seen;
  EXPECT_EQ(summary["vaults"][0]["id"], "V1");
  EXPECT_EQ(summary["vaults"][0]["reviewCards"], 0);
  EXPECT_EQ(summary["day"].get<std::string>().size(), 10u) << seen;
  EXPECT_FALSE(summary.contains("counted"));
  EXPECT_NE(seen.find("\"counted\":{"), std::string::npos) << seen;
}

TEST(FlashcardsProgramStart, WithoutAHostPortItStopsWithTheReason) {
  Plugin plugin({});
  ASSERT_TRUE(plugin.spawned.process);
  (void)plugin.spawned.stdin_writer.WriteAll(std::string(kToken) + "\n");
  (void)plugin.spawned.stdin_writer.Close();
  EXPECT_EQ(plugin.Wait(), 1);
  EXPECT_NE(plugin.Stderr().find("host: QUORL_HOST_PORT is not set"), std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::main
