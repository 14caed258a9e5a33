/*
 * Exercises Execute and ChooseMany with in-memory fakes for the plugin list, the content types and
 * the settings, and with the real condition compiler. The fixture owns all four, and each call
 * builds a new Choose over them, so what carries over from one call to the next lives in the
 * fixture. Tests edit the list of kinds or the settings between calls, then check the chosen id or
 * the counters.
 */
#include "core/kernel/usecase/tabkind/tabkind.h"

#include <gtest/gtest.h>

#include <atomic>

namespace quorl::core::kernel::usecase::tabkind {
namespace {

namespace yaml = shared::note::yaml;
using shared::note::domain::HandlerRank;

class Kinds final : public PluginTabKinds {
 public:
  std::vector<TabKindEntry> ListTabKinds() const override { return list; }
  std::vector<TabKindEntry> list;
};

class Types final : public port::command::ContentTypeTable {
 public:
  std::string GetContentType(std::string_view name) const override {
    // The match is case-sensitive, so both spellings are listed; "a.Md" would fall through to the
    // last type.
    if (name.ends_with(".md") || name.ends_with(".MD")) return "text/markdown";
    if (name.ends_with(".pdf")) return "application/pdf";
    return "application/octet-stream";
  }
  std::vector<std::string> ListExtensions(const std::string&) const override { return {}; }
};

class Config final : public port::command::WhenConfig {
 public:
  nlohmann::json GetWhenConfig() const override {
    // Counts the calls, which lets a test tell one shared read from a read per note.
    ++reads;
    return {{"cards", {{"enabled", enabled}}}};
  }
  mutable std::atomic<int> reads{0};
  bool enabled = true;
};

TabKindEntry Kind(std::string plugin, std::string kind, std::string when, std::string rank = "default") {
  return TabKindEntry{std::move(plugin), manifest::TabKind{std::move(kind), "T", "", std::move(when),
                                                           HandlerRank(std::move(rank)), true}};
}

class TabKindTest : public ::testing::Test {
 protected:
  // Only pointers to the fixture's members are passed, so edits to kinds_ or config_ reach the
  // next call.
  Choose Chooser() { return Choose(Ports{&kinds_, &types_, &config_, &conditions_}); }
  std::string One(const std::string& path, const std::string& type, Values values = {}) {
    return Chooser().Execute(path, NoteType(type), values);
  }

  Kinds kinds_;
  Types types_;
  Config config_;
  when::Conditions conditions_;
};

TEST_F(TabKindTest, RankThenPluginIdThenKindIdDecide) {
  const std::string deck = "target.noteType == \"deck\"";
  struct Case {
    std::string name;
    std::vector<TabKindEntry> kinds;
    std::string chosen;
  };
  // The rows with two kinds list the loser first where ids decide, so taking the first match would
  // fail: "zed.cards" comes before "acme.cards", yet "a" must win.
  const Case cases[] = {
      {"two defaults: the smaller plugin id", {Kind("zed.cards", "z", deck), Kind("acme.cards", "a", deck)}, "a"},
      {"one plugin, two defaults: the smaller kind id", {Kind("acme.cards", "y", deck), Kind("acme.cards", "b", deck)}, "b"},
      {"default beats alternate whatever the ids",
       {Kind("aaa.cards", "alt", deck, "alternate"), Kind("zzz.cards", "main", deck)}, "main"},
      {"an alternate alone is chosen", {Kind("acme.cards", "alt", deck, "alternate")}, "alt"},
      {"no condition is never chosen", {Kind("acme.cards", "bare", "")}, ""},
      {"an uncompilable one is never chosen", {Kind("acme.cards", "bad", "target.noteType ==")}, ""},
      {"an unknown variable is never chosen", {Kind("acme.cards", "odd", "target.nothing == 1")}, ""},
      {"a condition that does not hold", {Kind("acme.cards", "map", "target.noteType == \"map\"")}, ""},
  };
  for (const auto& c : cases) {
    kinds_.list = c.kinds;
    EXPECT_EQ(One("decks/one.md", "deck"), c.chosen) << c.name;
  }
}

TEST_F(TabKindTest, NotesSeeTheirTypeAndPropertiesAndOtherFilesNone) {
  // The frontmatter below holds the integer 3 while this condition compares with 3.0, so a match
  // also shows that the two number forms are equal.
  kinds_.list = {Kind("acme.notes", "note", "target.isNote && target.properties.level == 3.0"),
                 Kind("acme.files", "file", "!target.isNote && target.noteType == \"\" && size(target.properties) == 0"),
                 Kind("acme.pdf", "pdf", "target.contentType == \"application/pdf\"")};
  const Values level{{"level", yaml::Value::Int(3)}};
  EXPECT_EQ(One("a.md", "", level), "note");
  EXPECT_EQ(One("A.MD", "", level), "note") << "the extension in any case";
  EXPECT_EQ(One("a.md", "", {}), "");
  // A type and a property are passed in, yet the "file" condition demands that both be empty,
  // which proves they are withheld from a file that is not a note.
  EXPECT_EQ(One("data.csv", "deck", level), "file");
  EXPECT_EQ(One("paper.pdf", "", {}), "file") << "the smaller plugin id of two that hold";
}

TEST_F(TabKindTest, SettingsAreReadOncePerCallAndOnlyWhenAConditionNamesThem) {
  kinds_.list = {Kind("acme.cards", "deck", "target.noteType == \"deck\"")};
  std::map<std::string, NoteHead> heads;
  for (int i = 0; i < 5; ++i) heads["d" + std::to_string(i) + ".md"] = NoteHead{NoteType("deck"), {}};
  heads["other.md"] = NoteHead{NoteType("map"), {}};
  auto chosen = Chooser().ChooseMany(heads);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->size(), 5u) << "a path no kind fits is absent";
  EXPECT_EQ(chosen->count("other.md"), 0u);
  // No condition names "config" so far, so six notes cause no read at all.
  EXPECT_EQ(config_.reads, 0);

  // The settings are fetched before the condition is evaluated, so the first deck note already
  // triggers the read and "other.md" reuses it.
  kinds_.list.push_back(Kind("acme.config", "cfg", "config.cards.enabled && target.noteType == \"map\""));
  chosen = Chooser().ChooseMany(heads);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->at("other.md"), "cfg");
  EXPECT_EQ(config_.reads, 1) << "once for every note of the call";
  config_.enabled = false;
  // A new call starts without settings, so it reads again and sees the changed value: one read
  // before, two now.
  EXPECT_EQ(One("other.md", "map"), "");
  EXPECT_EQ(config_.reads, 2);

  EXPECT_TRUE(Chooser().ChooseMany({})->empty());
  kinds_.list = {Kind("acme.cards", "bare", "")};
  EXPECT_TRUE(Chooser().ChooseMany(heads)->empty());
}

TEST_F(TabKindTest, ConditionsCompileOnceAcrossCalls) {
  kinds_.list = {Kind("acme.cards", "deck", "target.noteType == \"deck\""),
                 Kind("acme.bad", "bad", "target.noteType ==")};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(One("a.md", "deck"), "deck");
  // Three calls ask for two conditions each, six requests in all, but only two compilations
  // happen; the one that fails is remembered too.
  EXPECT_EQ(conditions_.CompileCountForTesting(), 2);
}

}  // namespace
}  // namespace quorl::core::kernel::usecase::tabkind
