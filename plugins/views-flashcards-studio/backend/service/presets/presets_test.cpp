// The preset methods over the fixture vault in memory: reads with their
// bounds, projections that write nothing, saves refused or written, and
// decks pointed at presets.
#include "views-flashcards-studio/backend/service/presets/presets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/fake_clock.h"
#include "plugin/sdk/host/domain/errors.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/fixture.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::service::presets {
namespace {

using Json = nlohmann::json;
using namespace usecase;
using ports::testing::MemoryLogStores;
using ports::testing::MemoryNotes;
using ports::testing::MemoryScheduleStore;
using ports::testing::MemoryVault;
using shared::note::domain::Vault;
using shared::note::domain::VaultID;
namespace server = plugin::sdk::server;

// Splits an error into code and message, so that one comparison covers both. An error of another
// type gets a text no method uses as its code, so the comparison fails and shows the message.
std::pair<std::string, std::string> Failed(const base::Error& err) {
  const auto* api = base::As<server::APIError>(err);
  if (api == nullptr) return {"not an APIError", err.Message()};
  return {api->code(), api->message()};
}

// Gives the answer as JSON, so the tests check field names and left-out fields as the view gets
// them. A failed call is recorded as a test failure and yields null. An error code inside a
// response is still a success here.
template <typename T>
Json Answer(const base::Result<T>& got) {
  EXPECT_TRUE(got) << got.error().Message();
  return got ? Json(*got) : Json();
}

// Wires a real handler, session and use-case set over stores in memory. Each test gets a new
// fixture object, so what one test writes is not seen by the next.
class PresetsHandlerTest : public ::testing::Test {
 protected:
  PresetsHandlerTest() {
    ports::testing::LoadVaultFolder(std::filesystem::path(QUORL_SOURCE_DIR) /
                                        "plugins/views-flashcards-studio/backend/testing/flashcards-vault",
                                    vault_, &logs_, "V1");
    // A note that is not a preset, for the cases answered with not_a_preset.
    vault_.Put("notes/plain.md", "# plain\n");
    auto zone = domain::review::LocateZone("UTC");
    EXPECT_TRUE(zone);
    config_.Readers = &vault_.readers();
    config_.Types = &vault_.types();
    config_.Notes = &index_;
    config_.Cards = &reader_;
    // The writer is built with the updater passed in, not with the one in cards_config_, so its
    // index updates take the route the set chose.
    config_.NewDeckWriter = [this](ports::IndexUpdater index) -> std::unique_ptr<const reviewcards::DeckWriter> {
      return std::make_unique<usecases::OwnedDeckWriter>(cards::NewDeckWriter(cards_config_, std::move(index)));
    };
    config_.Index = vault_.Updater();
    config_.Logs = &logs_;
    config_.Schedules = &schedules_;
    config_.DayCounts = &days_;
    config_.Day = domain::review::Day{std::chrono::hours(4), zone ? *zone : nullptr};
    config_.Now = &clock_;
    config_.Entropy = &entropy_;
    // Builds the preset use cases for a set from that set's updater and review day. Save and the
    // link writer both get this updater, which is how their writes reach the set's cache.
    flash_ = std::make_unique<usecases::Current>(config_, [this](ports::IndexUpdater index,
                                                                 const domain::review::Day& day) {
      usecases::PresetSet set;
      set.List = usecase::presets::List{&vault_.types(), &vault_.notes()};
      set.Save = usecase::presets::Save{&vault_.readers(), &vault_.writers(), index};
      // A copy, so that cards_config_ keeps the plain vault updater that create_ was built with.
      cards::Config links = cards_config_;
      links.Index = index;
      set.LinkWriter = std::make_unique<cards::Write>(links);
      const schedules::PresetConfig read{&vault_.readers(), &vault_.links(), day, &clock_};
      // Point keeps a bare pointer to the link writer, so the writer is made first. It lives on
      // the heap, so the pointer still holds when set is moved out.
      set.Point = usecase::presets::Point{&vault_.names(), read, set.LinkWriter.get()};
      set.Reads = std::make_unique<schedules::NotePresets>(read);
      return set;
    });
    // Reads shown_ at each call, so a test can close the vault after the handler is built.
    const commands::CurrentVault shown = [this](const base::Context&) -> base::Result<Vault> {
      if (!shown_) return base::Fail(plugin::sdk::host::domain::ErrNoVault());
      return v1_;
    };
    // Turns the host's error into the API error the view gets, here failed_precondition with "no
    // vault is open".
    session_.Current = [shown](const base::Context& ctx) -> base::Result<Vault> {
      auto v = shown(ctx);
      if (!v) return base::Fail(commands::NewCurrentVaultError(v.error()));
      return *v;
    };
    session_.Create = commands::NewCreateNote(shown);
    // The prefix shows which titles came through the titler: "presets/Daily.md" becomes
    // "T:presets/Daily.md", while a listed title has no prefix.
    session_.Title = [](const base::Context&, const VaultID&, const std::string& path) {
      return path.empty() ? std::string() : "T:" + path;
    };
    // The handler keeps references to all three, which are declared before it and so are destroyed
    // after it.
    handler_ = std::make_unique<PresetsHandler>(session_, create_, *flash_);
  }

  // Runs as the initializer of cards_config_, before the constructor's body, so it may use only
  // members declared above that field: vault_ and entropy_.
  cards::Config MakeCards() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Writers = &vault_.writers();
    c.Notes = &vault_.types();
    c.CardModels = &vault_.card_models();
    c.Links = &vault_.links();
    c.Index = vault_.Updater();
    c.Now = std::make_shared<base::testing::FakeClock>();
    c.Entropy = &entropy_;
    return c;
  }

  // Every file of the vault, to see that nothing changed.
  std::map<std::string, std::string> Files() {
    // Maps each path to the file's whole bytes, for decks, presets and card models. A failed
    // lookup is recorded and counts as no paths.
    std::map<std::string, std::string> out;
    for (const auto& type : {"deck", "preset", "card-model"}) {
      auto paths = vault_.types().GetPathsOfType(ctx_, v1_.ID, shared::note::domain::NoteType(type));
      EXPECT_TRUE(paths);
      for (const auto& p : paths.value_or(std::vector<std::string>{})) out[p] = vault_.Bytes(p);
    }
    return out;
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("V1"), "One", "/v"};
  bool shown_ = true;
  MemoryVault vault_;
  ports::testing::CountingEntropy entropy_;
  // The order matters from here on: read_ and create_ are built from this configuration, and
  // reader_ from read_.
  cards::Config cards_config_ = MakeCards();
  cards::Read read_{cards_config_};
  cards::Create create_{cards_config_};
  reviewcards::CardsReader reader_{read_};
  MemoryNotes index_;
  MemoryLogStores logs_;
  MemoryScheduleStore schedules_, days_;
  // Noon is eight hours past the 04:00 day start set above, so the review day is 1 January itself.
  base::testing::FakeClock clock_{base::Time::FromUnixMillis(1735732800000)};  // 2025-01-01 12:00 UTC
  usecases::Config config_;
  std::unique_ptr<usecases::Current> flash_;
  vaultsession::VaultSession session_;
  std::unique_ptr<PresetsHandler> handler_;
};

TEST_F(PresetsHandlerTest, WithoutAShownVaultEveryMethodFails) {
  shown_ = false;
  // The calls run while the list is built. Some requests carry no settings, yet the vault's error
  // is expected, since the vault is asked for first.
  const std::vector<std::pair<const char*, base::Error>> calls = {
      {"GetDeckPreset", handler_->GetDeckPreset(ctx_, {"decks/Spanish.md"}).error()},
      {"ListPresets", handler_->ListPresets(ctx_, {}).error()},
      {"ReadPreset", handler_->ReadPreset(ctx_, {"presets/Daily.md"}).error()},
      {"ComputeCurve", handler_->ComputeCurve(ctx_, {"presets/Daily.md", std::nullopt}).error()},
      {"CreatePreset", handler_->CreatePreset(ctx_, {"New", "", {}}).error()},
      {"ScheduleDeck", handler_->ScheduleDeck(ctx_, {"decks/Spanish.md", "presets/Exam.md", {}}).error()},
      {"WritePreset", handler_->WritePreset(ctx_, {"presets/Daily.md", std::nullopt, {}}).error()},
  };
  for (const auto& [method, err] : calls) {
    EXPECT_EQ(Failed(err), std::make_pair(std::string("failed_precondition"), std::string("no vault is open")))
        << method;
  }
}

TEST_F(PresetsHandlerTest, ReadsCarryTheSettingsTheTitleAndTheBounds) {
  const Json listed = Answer(handler_->ListPresets(ctx_, {}));
  ASSERT_EQ(listed["presets"].size(), 4u);
  EXPECT_EQ(listed["presets"][0], Json::parse(R"({"path":"presets/Daily.md","title":"Daily"})"));

  const Json deck = Answer(handler_->GetDeckPreset(ctx_, {"decks/Spanish.md"}));
  EXPECT_EQ(deck["preset"]["path"], "presets/Daily.md");
  EXPECT_EQ(deck["preset"]["title"], "T:presets/Daily.md");
  EXPECT_EQ(deck["preset"]["settings"]["minutesADay"], 15);
  // Saturday's 150 lies outside what a preset holds: left out, and told.
  EXPECT_EQ(deck["preset"]["settings"]["load"], Json::parse(R"({"sun":50})"));
  EXPECT_FALSE(deck["preset"]["problems"].empty());
  // The stat is that of the preset and not of the deck asked for, so it can serve as the baseline
  // of a later WritePreset.
  EXPECT_EQ(deck["at"]["path"], "presets/Daily.md");
  EXPECT_EQ(deck["bounds"]["retention"], Json::parse(R"({"min":0.7,"max":0.99})"));

  // A missing preset is a code, and the bounds still come.
  const Json missing = Answer(handler_->ReadPreset(ctx_, {"presets/None.md"}));
  // The code sits in a successful response, so Answer passes; a failed call could not carry the
  // bounds.
  EXPECT_EQ(missing["error"], "not_found");
  EXPECT_TRUE(missing.contains("bounds"));
  EXPECT_FALSE(missing.contains("preset"));
}

TEST_F(PresetsHandlerTest, ComputeCurveProjectsUnsavedSettingsAndWritesNothing) {
  const auto before = Files();
  // Two empty maps would be equal, so the comparison below proves something only if files were
  // found.
  ASSERT_FALSE(before.empty());
  const Json daily = Answer(handler_->ReadPreset(ctx_, {"presets/Daily.md"}));
  auto settings = daily["preset"]["settings"].get<presetwire::Settings>();
  // The saved preset has 15 minutes, so 45 exists only in the request.
  settings.MinutesADay = 45;
  const Json curve = Answer(handler_->ComputeCurve(ctx_, {"presets/Daily.md", settings}));
  ASSERT_TRUE(curve.contains("curve"));
  EXPECT_EQ(curve["curve"]["goal"], "minutes_a_day");
  EXPECT_FALSE(curve["curve"]["grid"].empty());
  EXPECT_EQ(Files(), before);
  EXPECT_TRUE(vault_.Writes().empty());

  // Unlike a missing preset, a bad load key fails the call itself, and the converter's message
  // comes through unchanged.
  settings.Load = {{"xyz", 1}};
  auto refused = handler_->ComputeCurve(ctx_, {"presets/Daily.md", settings});
  ASSERT_FALSE(refused);
  EXPECT_EQ(Failed(refused.error()),
            std::make_pair(std::string("invalid_argument"), std::string("xyz is not a day of the week")));
}

TEST_F(PresetsHandlerTest, WritePresetRefusesBeforeWritingAndSavesOtherwise) {
  const Json daily = Answer(handler_->ReadPreset(ctx_, {"presets/Daily.md"}));
  const auto at = daily["at"].get<presetwire::FileStat>();
  auto settings = daily["preset"]["settings"].get<presetwire::Settings>();
  settings.Load.clear();
  const std::string before = vault_.Bytes("presets/Daily.md");

  struct Case {
    const char* what;
    std::function<void(presetwire::Settings&)> change;
  };
  const Case refusals[] = {
      {"retention", [](presetwire::Settings& s) { s.Retention = 2; }},
      {"load key", [](presetwire::Settings& s) { s.Load = {{"xyz", 1}}; }},
      {"date", [](presetwire::Settings& s) { s.ByDate = "soon"; }},
  };
  for (const Case& c : refusals) {
    // A fresh copy for each case, so that a refusal is due to its one change alone.
    presetwire::Settings bad = settings;
    c.change(bad);
    auto got = handler_->WritePreset(ctx_, {"presets/Daily.md", bad, at});
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(Failed(got.error()).first, "invalid_argument") << c.what;
    EXPECT_EQ(vault_.Bytes("presets/Daily.md"), before) << c.what;
  }

  settings.MinutesADay = 30;
  // The stat read at the start is still good here, because none of the refusals wrote the file.
  const Json written = Answer(handler_->WritePreset(ctx_, {"presets/Daily.md", settings, at}));
  EXPECT_FALSE(written.contains("error"));
  EXPECT_NE(vault_.Bytes("presets/Daily.md").find("minutes_a_day: 30"), std::string::npos);
  // The stat the view read is stale now.
  EXPECT_EQ(Answer(handler_->WritePreset(ctx_, {"presets/Daily.md", settings, at}))["error"], "conflict");
  // No baseline is sent, so the refusal comes from the kind of note and not from a stale stat.
  EXPECT_EQ(Answer(handler_->WritePreset(ctx_, {"notes/plain.md", settings, std::nullopt}))["error"], "not_a_preset");
}

TEST_F(PresetsHandlerTest, ScheduleDeckPointsTheDeckOrAnswersTheCode) {
  const Json pointed = Answer(handler_->ScheduleDeck(ctx_, {"decks/Spanish.md", "presets/Exam.md", std::nullopt}));
  EXPECT_FALSE(pointed.contains("error"));
  // Pointing rewrites the deck note, so the stat returned is the deck's and not the preset's.
  EXPECT_EQ(pointed["at"]["path"], "decks/Spanish.md");
  // The link in the deck names the preset by its title, not by the path that was sent.
  EXPECT_NE(vault_.Bytes("decks/Spanish.md").find("to: Exam"), std::string::npos);

  // Comparing the whole object also shows that a refused request returns no stat.
  EXPECT_EQ(Answer(handler_->ScheduleDeck(ctx_, {"decks/Spanish.md", "notes/plain.md", std::nullopt})),
            Json::parse(R"({"error":"not_a_preset","isIndexOutdated":false})"));
}

TEST_F(PresetsHandlerTest, CreatePresetMakesThePresetNote) {
  // Title "Weekend" in folder "presets" gives "presets/Weekend.md".
  EXPECT_EQ(Answer(handler_->CreatePreset(ctx_, {"Weekend", "presets", {}})),
            Json::parse(R"({"path":"presets/Weekend.md","isIndexOutdated":false})"));
  EXPECT_EQ(Answer(handler_->ReadPreset(ctx_, {"presets/Weekend.md"}))["preset"]["stops"], "nothing");
  // A taken name is answered with a code; no second note is made under another name.
  EXPECT_EQ(Answer(handler_->CreatePreset(ctx_, {"Weekend", "presets", {}}))["error"], "already_exists");
}

// A new preset schedules nothing yet: its create leaves the active set's
// review cards and their epoch alone, where a write through the set drops
// what it wrote and raises the epoch.
TEST_F(PresetsHandlerTest, CreatePresetLeavesTheSetsReviewCardsAlone) {
  // Held to the end, so every check below looks at the cache of one and the same set.
  const auto set = flash_->Get();
  // Fills the cache first; with nothing cached, an unchanged total would prove nothing.
  ASSERT_TRUE(set->reviews().ReviewCards.Execute(ctx_, v1_));
  const int64_t cached = set->cache().Total();
  ASSERT_GT(cached, 0);
  const uint64_t epoch = set->cache().Begin();
  EXPECT_EQ(Answer(handler_->CreatePreset(ctx_, {"Weekend", "presets", {}}))["path"], "presets/Weekend.md");
  // create_ uses the vault's plain updater, so the set is not told of the new note.
  EXPECT_EQ(set->cache().Begin(), epoch);
  EXPECT_EQ(set->cache().Total(), cached);

  const Json daily = Answer(handler_->ReadPreset(ctx_, {"presets/Daily.md"}));
  auto settings = daily["preset"]["settings"].get<presetwire::Settings>();
  settings.MinutesADay = 30;
  const Json written =
      Answer(handler_->WritePreset(ctx_, {"presets/Daily.md", settings, daily["at"].get<presetwire::FileStat>()}));
  ASSERT_FALSE(written.contains("error")) << written.dump();
  // Save was built with the set's own updater, so this write does raise the epoch.
  EXPECT_GT(set->cache().Begin(), epoch);
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::service::presets
