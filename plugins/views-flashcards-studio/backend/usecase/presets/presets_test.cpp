/*
 * Checks saving, bounds, pointing and the bytes a save leaves behind, against an in-memory vault.
 * Most tests put a note in, take the settings our reader finds there, change a few, save, and
 * compare the whole note with the expected text, so a stray edit anywhere in it shows. The vault
 * also records locks, reads, writes and index updates, which the tests use to see what a refused
 * save did. Where Python has a YAML module, some results are read by it too, as a second opinion
 * on the mapping.
 */
#include "views-flashcards-studio/backend/usecase/presets/presets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/fake_clock.h"
#include "shared/note/edit/errors.h"
#include "shared/note/markdown/parse.h"
#include "views-flashcards-studio/backend/ports/testing/fakes.h"
#include "views-flashcards-studio/backend/ports/testing/vault.h"

namespace quorl::plugins::views_flashcards_studio::usecase::presets {
namespace {

namespace edit = shared::note::edit;
using ports::testing::MemoryVault;
using shared::note::domain::VaultID;

const std::filesystem::path kData =
    std::filesystem::path(QUORL_SOURCE_DIR) / "plugins/views-flashcards-studio/backend/testing";

std::string ReadFile(const std::filesystem::path& p) {
  // Binary mode keeps line endings as they are for the byte comparisons. A file that cannot be
  // opened gives an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The preset our own reader makes of a note's bytes.
review::Preset ReadBack(const std::string& bytes) {
  const auto parsed = shared::note::markdown::Parse(bytes, {});
  return review::ReadPreset(parsed.Frontmatter).Settings;
}

// What PyYAML reads from the bytes, as sorted JSON; nullopt without python3-yaml.
std::optional<std::string> ReadWithPyYAML(const std::string& bytes) {
  // Without the module the callers skip the outside check and the test still passes on its other
  // expectations.
  if (std::system("python3 -c 'import yaml' >/dev/null 2>&1") != 0) return std::nullopt;
  // The process id keeps test runs side by side from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("preset-" + std::to_string(::getpid()) + ".md");
  // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
  // before Python opens the file.
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string cmd = "python3 " + (kData.parent_path() / "usecase/presets/read_yaml.py").string() + " " +
                          file.string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // Replaces whatever was printed, so the comparison fails with a text that names the cause.
    if (::pclose(p) != 0) out = "python3 failed";
  }
  std::filesystem::remove(file);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Finds notes by file name without folder or extension: "Daily" gives presets/Daily.md. Point
// needs this to work out how a preset is written in a link.
class Names final : public edit::NameQueries {
 public:
  base::Result<std::vector<std::string>> GetNamedPaths(const base::Context&, const VaultID&,
                                                       std::string_view name) override {
    std::vector<std::string> out;
    for (const std::string& p : paths) {
      const std::string stem = std::filesystem::path(p).stem().string();
      if (stem == name) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> paths;
};

// save_ holds pointers into vault_, so the two have to live together in the fixture.
class PresetsTest : public ::testing::Test {
 protected:
  PresetsTest() {
    save_.Readers = &vault_.readers();
    save_.Writers = &vault_.writers();
    save_.Index = vault_.Updater();
  }

  cards::Config MakeConfig() {
    cards::Config c;
    c.Readers = &vault_.readers();
    c.Writers = &vault_.writers();
    c.Notes = &vault_.types();
    c.CardModels = &vault_.card_models();
    c.Links = &vault_.links();
    c.Index = vault_.Updater();
    c.Now = std::make_shared<base::testing::FakeClock>();
    // Borrowed from the fixture, so a config must not outlive the test that made it.
    c.Entropy = &entropy_;
    return c;
  }

  // The settings as the note holds them now, changed by change.
  template <typename F>
  review::Preset Edited(const std::string& path, F change) {
    // Starting from what the note holds means that just the fields changed here differ, and so
    // just those keys should be written.
    review::Preset p = ReadBack(vault_.Bytes(path));
    change(p);
    return p;
  }

  base::Context ctx_ = base::Context::Background();
  Vault v1_{VaultID("v1"), "Vault", "/v"};
  MemoryVault vault_;
  ports::testing::CountingEntropy entropy_;
  Save save_;
};

TEST_F(PresetsTest, SavingChangesOnlyTheChangedKeys) {
  const std::string fixture = ReadFile(kData / "presets/commented.md");
  vault_.Put("presets/Spring.md", fixture);
  const review::Preset now = Edited("presets/Spring.md", [](review::Preset& p) {
    p.Retention = 0.8;
    // Emptied first, so a day the fixture had and the next lines do not set again has to leave the
    // mapping.
    p.Load = {};
    p.Load[1] = 60;   // mon
    p.Load[3] = 100;  // wed
  });
  bool locked_while_writing = false;
  // The hook runs when the write is about to happen, the one moment at which the lock can be seen
  // held; afterwards it must be free.
  vault_.BeforeWrite([&](const std::string&) { locked_while_writing = vault_.Locked(); });
  auto saved = save_.Execute(ctx_, v1_, "presets/Spring.md", now, vault_.Stat("presets/Spring.md"));
  ASSERT_TRUE(saved.ok()) << saved.Err.Message();
  const std::string got = vault_.Bytes("presets/Spring.md");
  EXPECT_EQ(got, ReadFile(kData / "golden/presets/commented_saved.md"));
  EXPECT_EQ(saved.Value, vault_.Stat("presets/Spring.md"));
  EXPECT_TRUE(locked_while_writing);
  EXPECT_FALSE(vault_.Locked());
  EXPECT_EQ(vault_.IndexCalls(), (std::vector<std::vector<std::string>>{{"presets/Spring.md"}}));

  // Both our reader and a strict outside one read the mapping we meant.
  const review::Preset back = ReadBack(got);
  EXPECT_EQ(back.Retention, 0.8);
  EXPECT_EQ(back.Load, now.Load);
  if (auto py = ReadWithPyYAML(got)) {
    // "Mon" keeps the user's spelling and "wed" is new. "tue" stays with its refused value because
    // the new load sets no Tuesday.
    EXPECT_EQ(*py,
              R"({"goal": "retention", "load": {"Mon": 60, "tue": "x", "wed": 100}, "new_a_day": 15, )"
              R"("retention": 0.8, "title": "Spring", "type": "preset"})");
  }
}

TEST_F(PresetsTest, ARefusedEntryTakesTheNewValueOfItsDay) {
  vault_.Put("presets/P.md", "---\ntype: preset\nload:\n  Mon: 50\n  tue: x\n---\n");
  // Tuesday has no share yet, as the reader refused "x". Giving it 30 must change that entry and
  // not add a second tue.
  const review::Preset now = Edited("presets/P.md", [](review::Preset& p) { p.Load[2] = 30; });
  auto saved = save_.Execute(ctx_, v1_, "presets/P.md", now, {});
  ASSERT_TRUE(saved.ok()) << saved.Err.Message();
  const std::string got = vault_.Bytes("presets/P.md");
  EXPECT_EQ(got, "---\ntype: preset\nload:\n  Mon: 50\n  tue: 30\n---\n");
  EXPECT_EQ(ReadBack(got).Load, now.Load);
  if (auto py = ReadWithPyYAML(got)) {
    EXPECT_EQ(*py, R"({"load": {"Mon": 50, "tue": 30}, "type": "preset"})");
  }
}

TEST_F(PresetsTest, LoadEntries) {
  struct Case {
    std::string name, before;
    std::array<std::optional<int64_t>, 7> load;
    std::string after;
  };
  // Builds a load from pairs of weekday and share, where 0 is Sunday; days not named stay without
  // a share.
  const auto load = [](std::initializer_list<std::pair<int, int64_t>> days) {
    std::array<std::optional<int64_t>, 7> l{};
    for (auto [d, v] : days) l[d] = v;
    return l;
  };
  // Each case gives the frontmatter lines before the save, the whole new load and the lines after
  // it. In the case of two spellings the old load counts Monday once, so "Mon" leaves and "mon"
  // takes the 20. In the last case the save succeeds although the load cannot be written.
  const std::vector<Case> cases = {
      {"a new day goes after the entries", "load:\n  fri: 80\n", load({{5, 80}, {0, 10}}),
       "load:\n  fri: 80\n  sun: 10\n"},
      {"a removed day leaves", "load:\n  fri: 80\n  Sat: 5\n", load({{5, 80}}), "load:\n  fri: 80\n"},
      {"the last day removes the key", "goal: retention\nload:\n  fri: 80\n", load({}), "goal: retention\n"},
      {"a spelling of the day stays", "load:\n  MON: 10\n", load({{1, 20}}), "load:\n  MON: 20\n"},
      {"of two spellings the greater stays", "load:\n  Mon: 10\n  mon: 30\n", load({{1, 20}}), "load:\n  mon: 20\n"},
      {"no load yet: appended, Monday first", "goal: retention\n", load({{0, 5}, {1, 50}}),
       "goal: retention\nload:\n  mon: 50\n  sun: 5\n"},
      {"a load that is no mapping stays", "load: busy\n", load({{1, 50}}), "load: busy\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is filled afresh for each case, so nothing carries over.
    vault_.Put("presets/L.md", "---\ntype: preset\n" + c.before + "---\n");
    const review::Preset now = Edited("presets/L.md", [&](review::Preset& p) { p.Load = c.load; });
    auto saved = save_.Execute(ctx_, v1_, "presets/L.md", now, {});
    ASSERT_TRUE(saved.ok()) << saved.Err.Message();
    EXPECT_EQ(vault_.Bytes("presets/L.md"), "---\ntype: preset\n" + c.after + "---\n");
  }
}

TEST_F(PresetsTest, NewKeysArriveInTheFixedOrder) {
  vault_.Put("presets/P.md", "---\ntype: preset\n---\nbody\n");
  // Set in another order than the keys appear below, which shows that the order in the note comes
  // from the table in WriteSettings.
  const review::Preset now = Edited("presets/P.md", [](review::Preset& p) {
    p.Interval = 30;
    p.IsEvenLoad = false;
    p.Goal = review::Goal::kRetention;
    p.MinutesADay = 45;
  });
  auto saved = save_.Execute(ctx_, v1_, "presets/P.md", now, {});
  ASSERT_TRUE(saved.ok()) << saved.Err.Message();
  EXPECT_EQ(vault_.Bytes("presets/P.md"),
            "---\ntype: preset\ngoal: retention\nminutes_a_day: 45\ninterval: 30\neven_load: false\n---\nbody\n");

  // Unchanged settings change no byte, and still write and update the index.
  const auto writes = vault_.Writes().size();
  auto again = save_.Execute(ctx_, v1_, "presets/P.md", now, {});
  ASSERT_TRUE(again.ok()) << again.Err.Message();
  EXPECT_EQ(vault_.Writes().size(), writes + 1);
  EXPECT_EQ(vault_.IndexCalls().size(), 2u);
}

TEST_F(PresetsTest, TheTargetDayIsWrittenAndCleared) {
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  // West of Greenwich midnight UTC lies on the evening before.
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // Saved under New York time: the date written must be June 1, although midnight UTC is still May
  // 31 there.
  const review::Preset dated = Edited("presets/P.md", [](review::Preset& p) {
    p.Goal = review::Goal::kByDate;
    p.By = base::Time::FromUnixMillis(1748736000000);  // 2025-06-01 00:00 UTC
  });
  auto saved = save_.Execute(ctx_, v1_, "presets/P.md", dated, {});
  ::unsetenv("TZ");
  ::tzset();
  // The zone is put back before this line because a failed ASSERT leaves the test at once and
  // would pass the changed zone on to later tests.
  ASSERT_TRUE(saved.ok()) << saved.Err.Message();
  EXPECT_EQ(vault_.Bytes("presets/P.md"), "---\ntype: preset\nby_date: 2025-06-01\ngoal: by_date\n---\n");
  // Reading the day back gives midnight UTC again, so the noon used for writing does not leak into
  // the setting.
  EXPECT_EQ(ReadBack(vault_.Bytes("presets/P.md")).By, dated.By);

  // A zero day takes by_date out of the note and does not leave an empty key.
  const review::Preset cleared = Edited("presets/P.md", [](review::Preset& p) {
    p.Goal = review::Goal::kRetention;
    p.By = {};
  });
  ASSERT_TRUE(save_.Execute(ctx_, v1_, "presets/P.md", cleared, {}).ok());
  EXPECT_EQ(vault_.Bytes("presets/P.md"), "---\ntype: preset\ngoal: retention\n---\n");
}

TEST_F(PresetsTest, BoundsRefuseBeforeAnythingIsRead) {
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  const review::Preset base = ReadBack(vault_.Bytes("presets/P.md"));
  struct Case {
    std::function<void(review::Preset&)> change;
    std::string message;
  };
  const std::string outside = "this setting is outside what a preset may hold: ";
  // The values lie just past a limit, apart from NaN, which no comparison accepts. With Sunday at
  // 101 and Saturday at -1 the message names sat, as the week is checked from Monday and Sunday
  // comes last.
  const std::vector<Case> cases = {
      {[](review::Preset& p) { p.Retention = 0.995; }, outside + "retention 0.995 is outside 0.7 to 0.99"},
      {[](review::Preset& p) { p.Retention = std::nan(""); }, outside + "retention NaN is outside 0.7 to 0.99"},
      {[](review::Preset& p) { p.MinutesADay = 1441; }, outside + "minutes_a_day 1441 is outside 0 to 1440"},
      {[](review::Preset& p) { p.NewADay = -1; }, outside + "new_a_day -1 is outside 0 to 9999"},
      {[](review::Preset& p) { p.Interval = 0; }, outside + "interval 0 is outside 1 to 365"},
      {[](review::Preset& p) { p.Backlog = 101; }, outside + "backlog 101 is outside 0 to 100"},
      {[](review::Preset& p) { p.Load[0] = 101; p.Load[6] = -1; }, outside + "the load of sat, -1, is outside 0 to 100"},
      {[](review::Preset& p) { p.Goal = review::Goal::kByDate; }, outside + "a preset targeting a day requires the day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh copy each time, so one case's bad value cannot cause the next refusal.
    review::Preset p = base;
    c.change(p);
    auto saved = save_.Execute(ctx_, v1_, "presets/P.md", p, {});
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(base::Is(saved.Err, ErrOutOfBounds()));
    EXPECT_EQ(saved.Err.Message(), c.message);
  }
  // No lock and no read: the refusal came from the settings alone.
  EXPECT_EQ(vault_.Locks(), 0);
  EXPECT_TRUE(vault_.Writes().empty());
  EXPECT_EQ(vault_.Reads("presets/P.md"), 0);
}

TEST_F(PresetsTest, RefusedWritesLeaveTheNote) {
  vault_.Put("presets/P.md", "---\ntype: preset\n---\n");
  vault_.Put("notes/plain.md", "---\ntype: note\n---\n");
  // Taken before the note is replaced on the next line, so it describes a version that is gone and
  // the save has to be refused as changed.
  const FileStat read = vault_.Stat("presets/P.md");
  vault_.Put("presets/P.md", "---\ntype: preset\nnew_a_day: 3\n---\n");  // changed since read
  review::Preset p = review::Defaults();
  p.NewADay = 12;
  auto stale = save_.Execute(ctx_, v1_, "presets/P.md", p, read);
  ASSERT_FALSE(stale.ok());
  EXPECT_TRUE(base::Is(stale.Err, edit::ErrChanged()));
  EXPECT_EQ(vault_.Bytes("presets/P.md"), "---\ntype: preset\nnew_a_day: 3\n---\n");
  EXPECT_FALSE(vault_.Locked());

  // A zero baseline takes staleness out of the picture, so the type of the note is what refuses.
  auto plain = save_.Execute(ctx_, v1_, "notes/plain.md", p, {});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.Err.Message(), "this note is not a preset: notes/plain.md is a note");
  auto missing = save_.Execute(ctx_, v1_, "presets/None.md", p, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.Err, edit::ErrNoNote()));
  // Covers all three refusals above, as the vault has recorded no write since the test began.
  EXPECT_TRUE(vault_.Writes().empty());
  EXPECT_FALSE(vault_.Locked());

  // Written, but the index lags: the new stat and the index-outdated error.
  vault_.SetIndexFault(base::NewError("index down"));
  // The one result here with both an error and a value: the note holds 12 new cards a day although
  // the save reports an error.
  auto lagging = save_.Execute(ctx_, v1_, "presets/P.md", p, {});
  EXPECT_TRUE(base::Is(lagging.Err, edit::ErrIndexOutdated()));
  EXPECT_EQ(lagging.Value, vault_.Stat("presets/P.md"));
  EXPECT_EQ(ReadBack(vault_.Bytes("presets/P.md")).NewADay, 12);
}

TEST_F(PresetsTest, PointingADeck) {
  vault_.Put("presets/Daily.md", "---\ntype: preset\n---\n");
  vault_.Put("presets/Exam.md", "---\ntype: preset\n---\n");
  vault_.Put("notes/plain.md", "---\ntype: note\n---\n");
  vault_.Put("decks/a.md", "---\ntype: deck\n---\n");
  Names names;
  names.paths = {"presets/Daily.md", "presets/Exam.md", "notes/plain.md", "decks/a.md"};
  const cards::Config config = MakeConfig();
  const cards::Write links(config);
  // Lent to the point below, so it is declared first.
  base::testing::FakeClock clock;
  Point point{&names, schedules::PresetConfig{&vault_.readers(), &vault_.links(), {}, &clock}, &links};

  auto first = point.Execute(ctx_, v1_, "decks/a.md", "presets/Daily.md", {});
  ASSERT_TRUE(first.ok()) << first.Err.Message();
  // Parses the deck anew on each call, so the checks see the bytes now in the vault.
  const auto links_of = [&]() { return shared::note::markdown::Parse(vault_.Bytes("decks/a.md"), {}).Links; };
  ASSERT_EQ(links_of().size(), 1u);
  EXPECT_EQ(links_of()[0].Type, "preset");
  // The link holds the note's name and not its path.
  EXPECT_EQ(links_of()[0].Target.GetWritten(), "Daily");
  EXPECT_EQ(links_of()[0].Role.str(), "ref");

  // The first call changed the deck, so its returned stat is the baseline that still fits.
  auto second = point.Execute(ctx_, v1_, "decks/a.md", "presets/Exam.md", first.Value);
  ASSERT_TRUE(second.ok()) << second.Err.Message();
  // Still one link: the new preset took the place of Daily and was not added beside it.
  ASSERT_EQ(links_of().size(), 1u);
  EXPECT_EQ(links_of()[0].Target.GetWritten(), "Exam");

  auto plain = point.Execute(ctx_, v1_, "decks/a.md", "notes/plain.md", {});
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.Err.Message(), "this note is not a preset: notes/plain.md");
  auto missing = point.Execute(ctx_, v1_, "decks/a.md", "presets/None.md", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(base::Is(missing.Err, edit::ErrNoNote()));

  // An empty preset path needs no preset note, and the links of the deck are gone afterwards.
  auto removed = point.Execute(ctx_, v1_, "decks/a.md", "", second.Value);
  ASSERT_TRUE(removed.ok()) << removed.Err.Message();
  EXPECT_TRUE(links_of().empty());

  // Links is set here, so the refusal can only come from the missing name queries.
  const Point without{nullptr, {}, &links};
  auto none = without.Execute(ctx_, v1_, "decks/a.md", "presets/Daily.md", {});
  EXPECT_TRUE(base::Is(none.Err, ErrNoPresets()));
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::usecase::presets
