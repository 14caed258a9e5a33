/*
 * Runs the settings store over a real quorl.json in a temporary folder and checks what its reads
 * keep, drop and report. A store test writes the text first, then builds a Store from the folder's
 * app declaration, with plugin declarations and option lists passed in as callbacks. The checked
 * read is set against the unchecked one, which creates the file. Stores made by the folder point
 * at its Files value, so the folder has to outlive them. The last test needs no folder: it feeds
 * rows straight to BuildWhenConfig.
 */
#include "core/kernel/adapter/settings/store.h"

#include <gtest/gtest.h>

#include "core/kernel/adapter/settings/testing/fixture.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using testing::SettingsFolder;

const base::Context kStoreCtx = base::Context::Background();

// Answers for the list "themes" alone; nullopt for other names means the list is unknown, which
// differs from a known list with no entries. The names are captured by value, so the callback
// outlives the argument.
domain::settings::Registries Themes(std::vector<std::string> names) {
  return [names](std::string_view list) -> std::optional<std::vector<std::string>> {
    if (list == "themes") return names;
    return std::nullopt;
  };
}

Declared Rows(std::string key) {
  Declared s;
  s.Key = std::move(key);
  s.Type = "connections";
  return s;
}

TEST(CheckedReadTest, DropsWhatTheChecksRefuseWithNotices) {
  SettingsFolder folder;
  // One refusal of each kind beside valid neighbours: c0000000a is the only connection, so the
  // rows naming b and z go; the theme is outside the list; org.example.gone has no declaration;
  // and model is a number where a string is declared.
  const std::string text =
      "{\"v\": 1,\n"
      " \"connections\": [{\"id\": \"c0000000a\", \"type\": \"org.x/llm\", \"name\": \"A\", \"revision\": 1}],\n"
      " \"app\": {\"appearance\": {\"theme\": \"mine:Gone\", \"mode\": \"system\"},\n"
      "         \"search\": {\"reranking\": [{\"connection\": \"c0000000a\"}, {\"connection\": \"c0000000b\"}, "
      "{\"connection\": \"c0000000a\", \"model\": \"m\"}]}},\n"
      " \"org.example.gone\": {\"x\": 1},\n"
      " \"org.example.tool\": {\"agents\": [{\"connection\": \"c0000000z\"}], \"model\": 3, \"enabled\": true}}\n";
  folder.Write(text);
  Declared model;
  model.Key = "model";
  model.Type = "string";
  Store store = folder.MakeStore(folder.Declared({{"org.example.tool", {Rows("agents"), model}}}),
                                 Themes({"preset:quorl", "mine:Paper"}));
  auto got = store.ReadCheckedFile(kStoreCtx);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Appearance.Theme, "preset:quorl");
  // Row 2 goes and rows 1 and 3 keep their order. Naming one connection twice is accepted, here
  // with and without a model.
  EXPECT_EQ(got->Search.Reranking,
            (std::vector<Value>{Value::parse(R"({"connection":"c0000000a"})"),
                                Value::parse(R"({"connection":"c0000000a","model":"m"})")}));
  EXPECT_FALSE(got->Plugins.contains("org.example.gone"));
  // A refused row leaves its list behind, empty if need be, while a refused plain value loses its
  // key. The undeclared "enabled" stays and brings no notice.
  EXPECT_EQ(got->Plugins.at("org.example.tool"), Value::parse(R"({"agents":[],"enabled":true})"));
  // Vectors compare in order, so this fixes the sequence of notices as well as their wording. Rows
  // are counted from 1.
  const std::vector<std::string> want = {
      "quorl.json: app.search.reranking row 2: \"c0000000b\" is not one of the options the connections; the row is "
      "ignored",
      "quorl.json: \"app.appearance.theme\": \"mine:Gone\" is not one of the options listed in themes; the default "
      "preset:quorl applies",
      "quorl.json: no installed plugin org.example.gone; its settings are ignored",
      "quorl.json: org.example.tool.agents row 1: \"c0000000z\" is not one of the options the connections; the row is "
      "ignored",
      "quorl.json: \"org.example.tool.model\": wrong type: expected a string; the value is ignored",
  };
  EXPECT_EQ(got->Notices, want);
  EXPECT_EQ(folder.Read(), text) << "a checked read writes nothing";

  // A splice write afterwards keeps what the read left out of the record.
  ASSERT_TRUE(store.Write(kStoreCtx, {{{"app", "appearance", "mode"}, "\"dark\""}}));
  EXPECT_NE(folder.Read().find("\"org.example.gone\": {\"x\": 1}"), std::string::npos);
}

// The default theme passes even against an empty list. Without a registry the list is unknown, so
// "mine:Any" passes too.
TEST(CheckedReadTest, ADefaultThemeIsNotCheckedAndAnUnknownListLetsAnyThemePass) {
  SettingsFolder folder;
  folder.Write("{\"app\": {\"appearance\": {\"theme\": \"preset:quorl\"}}}");
  auto got = folder.MakeStore(folder.Declared(), Themes({})).ReadCheckedFile(kStoreCtx);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Notices.empty());
  folder.Write("{\"app\": {\"appearance\": {\"theme\": \"mine:Any\"}}}");
  got = folder.MakeStore(folder.Declared(), nullptr).ReadCheckedFile(kStoreCtx);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Appearance.Theme, "mine:Any");
  EXPECT_TRUE(got->Notices.empty());
}

TEST(CheckedReadTest, WithoutAFileTheDefaultsAndNothingIsCreated) {
  SettingsFolder folder;
  // Starts from a level other than the default, so that kInfo below proves the read applied a
  // level although there is no file.
  folder.files().SetLogLevel(domain::logs::Level::kError);
  auto got = folder.MakeStore(folder.Declared()).ReadCheckedFile(kStoreCtx);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Notices.empty());
  EXPECT_FALSE(folder.Exists());
  EXPECT_EQ(folder.files().GetLogLevel(), domain::logs::Level::kInfo);
  auto unchecked = folder.MakeStore().ReadUnchecked(kStoreCtx);
  ASSERT_TRUE(unchecked);
  EXPECT_TRUE(folder.Exists()) << "the unchecked read creates the file";
}

TEST(ViewsTest, ValuesByPathLimitsLevelsAndConnectionIds) {
  SettingsFolder folder;
  folder.Write("{\"app\": {\"logging\": {\"level\": \"Warn \"}}, \"connections\": {\"not\": \"a list\"}, "
               "\"org.example.tool\": {\"model\": \"m\"}}");
  Store store = folder.MakeStore();
  auto file = store.ReadUncheckedFile(kStoreCtx);
  ASSERT_TRUE(file);
  const AppSettings& app = folder.app();
  EXPECT_EQ(GetValue(*file, {"app", "editor", "fontSize"}, app), Value(14.0));
  // search.reranking is declared without a default, so an unset one gives nothing, unlike
  // fontSize, which falls back to its declared 14.
  EXPECT_EQ(GetValue(*file, {"app", "search", "reranking"}, app), std::nullopt);
  EXPECT_EQ(GetValue(*file, {"app"}, app), std::nullopt);
  EXPECT_EQ(GetValue(*file, {"org.example.none", "model"}, app), std::nullopt);
  EXPECT_EQ(GetValue(*file, {"org.example.tool", "model"}, app), Value("m"));
  EXPECT_EQ(file->LogLevel(), domain::logs::Level::kInfo) << "the read refused the level";
  // Sets the level past the read's checks: LogLevel itself takes "Warn " as a warning and falls
  // back to info for an unknown word.
  File levelled = *file;
  levelled.Logging.Level = "Warn ";
  EXPECT_EQ(levelled.LogLevel(), domain::logs::Level::kWarning);
  levelled.Logging.Level = "loud";
  EXPECT_EQ(levelled.LogLevel(), domain::logs::Level::kInfo);
  EXPECT_TRUE(file->Sync());
  auto ids = store.ListConnectionIDs(kStoreCtx);
  ASSERT_TRUE(ids);
  EXPECT_TRUE(ids->empty());

  const SearchLimits limits = DefaultFile(app).Search.GetLimits();
  domain::searchquery::Limits want;
  // Ties the declared defaults to those of the domain's Limits: changing one side alone fails
  // here.
  EXPECT_EQ(limits.Query, want);
  EXPECT_EQ(limits.Query.DefaultLimit, 20);
  EXPECT_EQ(limits.Query.MaxQueryBytes, 16384);
  EXPECT_EQ(limits.Stage.RerankWindow, 60);
  EXPECT_EQ(limits.Stage.MaxReranked, 300);
  EXPECT_EQ(limits.Stage.MaxRerankedBytes, 4096);
  Search cut;
  cut.Numbers = {{"maxLimit", 49.9}};
  // The fraction is cut, not rounded: 49.9 gives 49.
  EXPECT_EQ(cut.GetLimits().Query.MaxLimit, 49);
  EXPECT_EQ(cut.GetLimits().Query.DefaultLimit, 0) << "a missing number counts as 0";
  EXPECT_EQ(cut.GetLimits().Query.MaxDepth, 32) << "limits the file does not hold keep their defaults";
}

// Each row holds a key, a value and a default, both as JSON text. The value wins over the default,
// an empty value yields to it, and a row with neither, or with the unreadable "{", is left out.
// Dots in keys and in plugin ids both become nesting.
TEST(WhenConfigTest, SettingsNestUnderTheSegmentsOfTheirOwners) {
  const Value config = BuildWhenConfig(
      {{"appearance.theme", "\"mine:Paper\"", "\"preset:quorl\""}, {"editor.softWrap", "", "true"},
       {"search.reranking", "", ""}},
      {{"qx.quorl.readers", {{"enabled", "", "true"}, {"broken", "{", ""}}}});
  EXPECT_EQ(config, Value::parse(R"({"app":{"appearance":{"theme":"mine:Paper"},"editor":{"softWrap":true}},
                                     "qx":{"quorl":{"readers":{"enabled":true}}}})"));
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
