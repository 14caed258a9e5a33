/*
 * Tests writes against real files in temporary folders, comparing the resulting bytes and the
 * version count. Most cases write through a store made by SettingsFolder; one calls Files directly
 * to choose its own path. They cover files that are missing, present or reached through links,
 * refused writes that must leave no trace, and the answer a JSON write gives.
 */
#include "core/kernel/adapter/settings/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/kernel/adapter/settings/splice.h"
#include "core/kernel/adapter/settings/testing/fixture.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using domain::settings::Setting;
using testing::SettingsFolder;

// Makes a new store for each call, while the version is read from folder.files(), which stays the
// same for the whole test.
base::Result<void> Write(SettingsFolder& folder, std::vector<Setting> settings) {
  return folder.MakeStore().Write(base::Context::Background(), settings);
}

// Lets a second parser judge the text. It needs jq on the PATH, and the path must hold no single
// quote because it is quoted for the shell.
void ExpectJq(const std::string& path) {
  EXPECT_EQ(std::system(("jq . '" + path + "' > /dev/null 2>&1").c_str()), 0) << path;
}

// Starts from no file at all, so the missing parents "app" and "appearance" have to be created by
// the splice, each two spaces further in.
TEST(WriteTest, TheThemeIntoAMissingFile) {
  SettingsFolder folder;
  ASSERT_TRUE(Write(folder, {{{"app", "appearance", "theme"}, "\"mine:Paper\""}}));
  EXPECT_EQ(folder.Read(), "{\n  \"app\": {\n    \"appearance\": {\n      \"theme\": \"mine:Paper\"\n    }\n  }\n}\n");
  EXPECT_EQ(folder.files().GetVersion(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folder.Path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.Path() + ".lock").c_str(), &st), 0) << "the lock file stays";
  ExpectJq(folder.Path());
  auto read = folder.MakeStore().ReadCheckedFile(base::Context::Background());
  ASSERT_TRUE(read);
  // The text holds no "v", yet the version reads as 1.
  EXPECT_EQ(read->Version, 1);
  EXPECT_EQ(read->Appearance.Theme, "mine:Paper");
}

TEST(WriteTest, OnlyTheWrittenValuesChange) {
  // The uneven spaces and the unknown "mystery" member would be lost if the document were rendered
  // anew, so they show that the rest is carried over byte for byte.
  const std::string text =
      "{\n"
      "  \"v\": 1,\n"
      "  \"app\": {\n"
      "    \"appearance\": { \"theme\": \"preset:quorl\",   \"mode\": \"dark\" },\n"
      "    \"mystery\": [1, 2, 3]\n"
      "  },\n"
      "  \"org.example.tool\": {\n"
      "    \"model\": \"small\"\n"
      "  }\n"
      "}\n";
  SettingsFolder folder;
  folder.Write(text);
  ASSERT_TRUE(Write(folder, {{{"app", "appearance", "mode"}, "\"light\""},
                             {{"org.example.tool", "model"}, "\"large\""},
                             {{"org.example.tool", "enabled"}, "false"}}));
  std::string want = text;
  // The lengths include the quotes: 6 for "dark" and 7 for "small". The new member follows the
  // last one of its object and takes over its indentation.
  want.replace(want.find("\"dark\""), 6, "\"light\"");
  want.replace(want.find("\"small\""), 7, "\"large\",\n    \"enabled\": false");
  EXPECT_EQ(folder.Read(), want);
  ExpectJq(folder.Path());
}

// Each case must fail with its exact message and leave both the text and the count untouched.
TEST(WriteTest, RefusedWritesLeaveTheFileAndTheVersion) {
  struct Case {
    std::string text;
    std::vector<Setting> settings;
    std::string want;  // after the path and ": "
    const base::Error* kind;
  };
  // The scale of 3 splices well and is refused only by the check of the finished text, which shows
  // that the check comes before the replacement. The unclosed object is 10 characters long, so its
  // error lies at offset 10, the end of the text.
  const Case cases[] = {
      {"{\"app\": {\"appearance\": {\"theme\": \"a\"}, \"appearance\": {}}}",
       {{{"app", "appearance", "theme"}, "\"b\""}}, "\"app\": \"appearance\" appears more than once",
       &ErrAppearsMoreThanOnce()},
      {"{\"x\": 1, \"x\": 2, \"app\": {}}", {{{"app", "editor", "fontSize"}, "12"}}, "\"x\" appears more than once",
       &ErrAppearsMoreThanOnce()},
      {"{\"app\": {\"appearance\": 5}}", {{{"app", "appearance", "theme"}, "\"b\""}},
       "\"app\": \"appearance\": not a JSON object; a setting cannot be written inside it", &ErrNotAnObject()},
      {"{\"app\": {}}", {{{"app", "appearance", "interfaceScale"}, "3"}},
       "the settings cannot be read out of that value: \"app.appearance.interfaceScale\": 3 is out of range 0.8..2",
       &ErrSettingsUnreadable()},
      {"{\"app\": {}", {{{"app", "editor", "fontSize"}, "12"}}, "invalid JSON at offset 10: expected ',' or '}'", nullptr},
      {"{}", {{{}, "1"}}, "the setting path is empty", &ErrEmptySettingPath()},
  };
  for (const Case& c : cases) {
    SettingsFolder folder;
    folder.Write(c.text);
    auto got = Write(folder, c.settings);
    ASSERT_FALSE(got) << c.text;
    // The message names the resolved path, which differs from folder.Path() when the temporary
    // folder is itself reached through a link.
    EXPECT_EQ(got.error().Message(), ResolvePath(folder.Path()) + ": " + c.want);
    if (c.kind) {
      EXPECT_TRUE(base::Is(got.error(), *c.kind));
    }
    EXPECT_EQ(folder.Read(), c.text);
    EXPECT_EQ(folder.files().GetVersion(), 0u);
  }
}

// Replacing the file at the link's own path would turn the link into a plain file. The link must
// survive, with the new text and the lock file both at the target.
TEST(WriteTest, ASymlinkedFileIsReplacedAtItsTarget) {
  SettingsFolder folder;
  base::testing::TempTree real({base::testing::File("config/quorl.json", "{\"v\": 1}\n")});
  std::filesystem::create_symlink(real.Path("config/quorl.json"), folder.Path());
  ASSERT_TRUE(Write(folder, {{{"v"}, "2"}}));
  EXPECT_TRUE(std::filesystem::is_symlink(folder.Path()));
  EXPECT_EQ(real.Read("config/quorl.json"), "{\"v\": 2}\n");
  EXPECT_TRUE(std::filesystem::exists(real.Path("config/quorl.json.lock")));
}

// The first half has a real folder behind a link but no file in it, so the folder alone is
// resolved. The second half has neither folder, so the write must make both before it can lock.
TEST(WriteTest, AMissingFolderIsMadeAndAMissingFileLandsInTheRealFolder) {
  SettingsFolder folder;
  base::testing::TempTree real({base::testing::Folder("real")});
  std::filesystem::create_symlink(real.Path("real"), folder.tree().Path("link"));
  const std::string through_link = folder.tree().Path("link/quorl.json").string();
  EXPECT_EQ(ResolvePath(through_link), std::filesystem::canonical(real.Path("real")).string() + "/quorl.json");
  Files& files = folder.files();
  File doc = DefaultFile(folder.app());
  auto version = files.SaveVersioned(base::Context::Background(), folder.tree().Path("deep/er/quorl.json").string(),
                                     doc, {{{"v"}, "1"}}, folder.app());
  ASSERT_TRUE(version) << version.error().Message();
  EXPECT_EQ(folder.tree().Read("deep/er/quorl.json"), "{\n  \"v\": 1\n}\n");
}

// The answer must match a later read in text and version, and that read must not raise the count.
TEST(WriteJSONTest, AnswersTheFileAsReadAndCheckedWithTheNewVersion) {
  SettingsFolder folder;
  Store store = folder.MakeStore(folder.Declared());
  auto answered = store.WriteJSON(base::Context::Background(), {{{"app", "editor", "fontSize"}, "18"}});
  ASSERT_TRUE(answered) << answered.error().Message();
  EXPECT_EQ(answered->second, 1u);
  EXPECT_NE(answered->first.find("\"fontSize\":18"), std::string::npos);
  EXPECT_TRUE(answered->first.starts_with("{\"v\":1,"));
  auto read = store.ReadJSON(base::Context::Background());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->version, 1u);
  EXPECT_EQ(read->text, answered->first);
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
