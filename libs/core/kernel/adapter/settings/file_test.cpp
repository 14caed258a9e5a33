/*
 * Tests reading, creating and encoding the settings file through real files in a temporary-style
 * folder that the fixture owns. Nearly every test writes a text, reads it with ReadAt and checks
 * either the error or the resulting record together with its notices. The split that the tests
 * hold to is that a broken text, a wrong "v" or too deep nesting fails the read, while a bad
 * single value costs one notice and leaves the default in place. The expected defaults and bounds
 * come from the fixture's application declaration, so a change there changes the literals here.
 */
#include "core/kernel/adapter/settings/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/deep_json.h"
#include "core/kernel/adapter/settings/testing/fixture.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

using testing::SettingsFolder;

// The record must hold the defaults before OpenAt runs, because decoding only overwrites what the
// text supplies validly. On failure the partly filled record is dropped and only the error comes
// back.
base::Result<File> ReadAt(SettingsFolder& folder) {
  File file = DefaultFile(folder.app());
  QUORL_RETURN_IF_ERROR(folder.files().OpenAt(base::Context::Background(), folder.Path(), file, folder.app()));
  return file;
}

TEST(ReadTest, WhatFailsTheWholeRead) {
  struct Case {
    std::string text;
    std::string want;  // after the path and ": "; empty: reads
    // When set, the error is matched by kind and by one fixed message, and want is not consulted.
    // When null, the message must be the path followed by want.
    const base::Error* kind;
  };
  // Offsets count from 0: in {"v": 1,} the comma is byte 7, so the brace found where a key should
  // stand is byte 8. For [1] the reported byte 3 equals the length of the text.
  const Case cases[] = {
      {"null", "", &ErrSettingsUnreadable()},
      {"", "invalid JSON at byte 0: unexpected end", nullptr},
      {"{\"v\": 1,}", "invalid JSON at byte 8: expected a key", nullptr},
      {"{} x", "invalid JSON at byte 3: unexpected data after the value", nullptr},
      {"[1]", "a value has the wrong type at byte 3: the settings must be a JSON object", nullptr},
      {"{\"v\": \"2\"}", "v has the wrong type at byte 3: \"2\" is not a whole number", nullptr},
      {"{\"v\": 1.5}", "v has the wrong type at byte 3: 1.5 is not a whole number", nullptr},
  };
  for (const Case& c : cases) {
    SettingsFolder folder;
    folder.Write(c.text);
    auto got = ReadAt(folder);
    ASSERT_FALSE(got) << c.text;
    if (c.kind) {
      EXPECT_TRUE(base::Is(got.error(), *c.kind));
      EXPECT_EQ(got.error().Message(),
                "the settings cannot be read out of that value: quorl.json: the file is not a JSON object");
    } else {
      // Compares the whole message, so the path prefix, the offset and the wording are all fixed
      // by the table.
      EXPECT_EQ(got.error().Message(), folder.Path() + ": " + c.want);
    }
    EXPECT_EQ(folder.Read(), c.text) << "a failed read leaves the file alone";
  }
}

// Nesting past the reader's limit fails the read where it opens, leaving the
// file alone; a value at the limit reads.
TEST(ReadTest, DeepNestingFailsTheWholeRead) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    SettingsFolder folder;
    const std::string text = R"({"v":1,"x":)" + c.Text() + "}";
    folder.Write(text);
    auto got = ReadAt(folder);
    ASSERT_FALSE(got) << c.name;
    // The prefix {"v":1,"x": is 11 bytes long and its object is already level 1, so the nested
    // value may open 255 more levels and fails on its 256th. An array level takes 1 byte and an
    // object level 5, which puts the error at 11 + 255 = 266 or 11 + 1275 = 1286.
    EXPECT_EQ(got.error().Message(), folder.Path() + ": invalid JSON at byte " +
                                         std::to_string(11 + 255 * (c.arrays ? 1 : 5)) +
                                         ": nests deeper than 256 levels")
        << c.name;
    EXPECT_TRUE(folder.Read() == text) << c.name;
  }
  // 255 levels inside the outer object make exactly 256, the deepest nesting that still reads.
  for (const bool arrays : {true, false}) {
    SettingsFolder folder;
    folder.Write(R"({"v":1,"x":)" + base::testing::NestedJson(arrays, 255) + "}");
    auto got = ReadAt(folder);
    EXPECT_TRUE(got) << got.error().Message();
  }
  // DecodeValue gets the value without an outer object, so here the full 256 levels belong to the
  // value itself, as the last check of this test shows.
  for (const auto& c : base::testing::DeepJsonCases()) {
    auto got = DecodeValue(c.Text());
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(base::As<base::JsonSyntaxError>(got.error()), nullptr) << got.error().Message();
  }
  EXPECT_TRUE(DecodeValue(base::testing::NestedJson(false, 256)));
}

TEST(ReadTest, VersionsAndNotices) {
  struct Case {
    std::string text;
    int64_t version;
    std::vector<std::string> notices;
  };
  // A "v" of 0, -3 or null reads as version 1 without a notice, while 7 is kept. A null under a
  // declared key also stays silent, but a null plugin object does not. Notices are compared as a
  // list, so their order counts too.
  const Case cases[] = {
      {"{}", 1, {}},
      {"{\"v\": 0}", 1, {}},
      {"{\"v\": -3}", 1, {}},
      {"{\"v\": 7}", 7, {}},
      {"{\"v\": null}", 1, {}},
      {"{\"app\": []}", 1, {"quorl.json: app is not a JSON object; its settings are ignored"}},
      {"{\"app\": {\"appearance\": 5}}", 1, {"quorl.json: \"app.appearance\": no such setting; the value is ignored"}},
      {"{\"app\": {\"appearance\": {\"theme\": null}}}", 1, {}},
      {"{\"app\": {\"editor\": {\"fontSize\": 20, \"fontWeight\": 700}}}", 1,
       {"quorl.json: \"app.editor.fontWeight\": no such setting; the value is ignored"}},
      {"{\"app\": {\"editor\": {\"fontSize\": 40}, \"logging\": {\"level\": \"loud\"}}}", 1,
       {"quorl.json: \"app.editor.fontSize\": 40 is out of range 10..32; the value is ignored",
        "quorl.json: \"app.logging.level\": \"loud\" is not one of the options; the value is ignored"}},
      {"{\"Notes\": {}, \"org.example.a\": 3, \"org.example.b\": null, \"org.example.c\": {\"x\": 1}}", 1,
       {"quorl.json: Notes is not a valid plugin id; its settings are ignored",
        "quorl.json: org.example.a is not a JSON object; its settings are ignored",
        "quorl.json: org.example.b is not a JSON object; its settings are ignored"}},
  };
  for (const Case& c : cases) {
    SettingsFolder folder;
    folder.Write(c.text);
    auto got = ReadAt(folder);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(got) << c.text << ": " << got.error().Message();
    EXPECT_EQ(got->Version, c.version) << c.text;
    EXPECT_EQ(got->Notices, c.notices) << c.text;
  }
  SettingsFolder folder;
  folder.Write("{\"app\": {\"editor\": {\"fontSize\": 20, \"fontWeight\": 700}}, \"org.example.c\": {\"x\": 1}}");
  auto got = ReadAt(folder);
  ASSERT_TRUE(got);
  // One object mixes the three outcomes: fontSize comes from the text, lineHeight is absent there
  // and keeps its default, and the undeclared fontWeight never enters the record.
  EXPECT_EQ(got->Editor.at("fontSize"), 20);
  EXPECT_EQ(got->Editor.at("lineHeight"), 1.6);
  EXPECT_FALSE(got->Editor.contains("fontWeight"));
  EXPECT_EQ(got->Plugins.at("org.example.c"), Value::parse("{\"x\": 1}"));
}

TEST(ReadTest, TheInterfaceScaleComesFromTheFileElseFromTheDesktop) {
  struct Case {
    std::string text;
    std::optional<std::string> desktop;
    double want;
    size_t notices;
  };
  // The declared bounds are 0.8 to 2. A 3 in the file is refused with a notice and the desktop's
  // 1.5 applies; a 3 from the desktop is refused silently and the declared default 1 applies.
  const Case cases[] = {
      {"{}", "1.5", 1.5, 0},
      {"{\"app\": {\"appearance\": {\"interfaceScale\": 1.2}}}", "1.5", 1.2, 0},
      {"{\"app\": {\"appearance\": {\"interfaceScale\": 3}}}", "1.5", 1.5, 1},
      {"{}", "3", 1, 0},
      {"{}", "letters", 1, 0},
      {"{\"app\": []}", "1.5", 1.5, 1},
  };
  for (const Case& c : cases) {
    SettingsFolder folder;
    folder.SetDesktopScale(c.desktop);
    folder.Write(c.text);
    auto got = ReadAt(folder);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Appearance.InterfaceScale, c.want) << c.text;
    EXPECT_EQ(got->Notices.size(), c.notices) << c.text;
  }
}

TEST(ReadTest, AMissingFileIsCreatedIndentedWithTheDesktopScale) {
  SettingsFolder folder;
  folder.SetDesktopScale("1.5");
  auto got = ReadAt(folder);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Notices.empty());
  // The new file has no "connections" member since there are none, and no "reranking" since that
  // setting declares no default.
  const std::string want =
      "{\n"
      "  \"v\": 1,\n"
      "  \"app\": {\n"
      "    \"appearance\": {\n"
      "      \"interfaceScale\": 1.5,\n"
      "      \"textScale\": 1,\n"
      "      \"mode\": \"system\",\n"
      "      \"theme\": \"preset:quorl\"\n"
      "    },\n"
      "    \"naming\": {\n"
      "      \"syncTitleAndFilename\": true\n"
      "    },\n"
      "    \"editor\": {\n"
      "      \"fontFamily\": \"\",\n"
      "      \"fontSize\": 14,\n"
      "      \"highlightActiveLine\": false,\n"
      "      \"lineHeight\": 1.6,\n"
      "      \"lineNumbers\": false,\n"
      "      \"softWrap\": true\n"
      "    },\n"
      "    \"performance\": {\n"
      "      \"profile\": \"balanced\"\n"
      "    },\n"
      "    \"search\": {\n"
      "      \"rerankWindow\": 60,\n"
      "      \"maxReranked\": 300,\n"
      "      \"maxRerankedBytes\": 4096,\n"
      "      \"defaultLimit\": 20,\n"
      "      \"maxLimit\": 100,\n"
      "      \"candidatesPerCondition\": 300,\n"
      "      \"maxCandidates\": 1000,\n"
      "      \"maxPathPrefixes\": 8,\n"
      "      \"mergeGapBytes\": 200,\n"
      "      \"maxQueryBytes\": 16384\n"
      "    },\n"
      "    \"logging\": {\n"
      "      \"level\": \"info\"\n"
      "    }\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(folder.Read(), want);
  struct stat st {};
  ASSERT_EQ(::stat(folder.Path().c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Needs jq on the PATH; a zero status means a second parser accepts the file as well.
  EXPECT_EQ(std::system(("jq . '" + folder.Path() + "' > /dev/null").c_str()), 0);
}

TEST(ReadTest, AReadOnlyFolderGivesTheDefaultsWithoutANotice) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  SettingsFolder folder;
  // Mode 0500 lets the folder be listed and entered but no file be created in it. The mode is
  // restored before the next ASSERT, since a failed ASSERT leaves the test at once and would keep
  // the folder read-only.
  ASSERT_EQ(::chmod(folder.tree().Path().c_str(), 0500), 0);
  auto got = ReadAt(folder);
  ::chmod(folder.tree().Path().c_str(), 0700);
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Notices.empty());
  EXPECT_FALSE(folder.Exists());
}

TEST(MarshalTest, TheFixedOrderCompactWithoutUndeclaredValues) {
  SettingsFolder folder;
  folder.SetDesktopScale("1.25");
  // The members stand in scrambled order on purpose: encoding must put "v" and "app" first, then
  // the connections, then the plugins by id. Keys inside a plugin object and inside "fields" come
  // out sorted, "<" is written as an escape, maxLimit 50 replaces the default 100, and the missing
  // interface scale becomes the desktop's 1.25.
  folder.Write(
      "{ \"org.b.plugin\": {\"z\": 1, \"a\": \"<\"},\n"
      "  \"connections\": [{\"fields\": {\"url\": \"u\", \"model\": \"m\"}, \"revision\": 2, \"name\": \"Work\", "
      "\"type\": \"org.x/llm\", \"id\": \"c0000000a\"}],\n"
      "  \"app\": {\"search\": {\"reranking\": [{\"connection\": \"c0000000a\"}], \"maxLimit\": 50}, \"extra\": 1},\n"
      "  \"org.a.plugin\": {},\n"
      "  \"v\": 1 }");
  auto got = ReadAt(folder);
  ASSERT_TRUE(got);
  auto text = MarshalJSON(*got);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\"v\":1,\"app\":{\"appearance\":{\"interfaceScale\":1.25,\"textScale\":1,\"mode\":\"system\","
            "\"theme\":\"preset:quorl\"},\"naming\":{\"syncTitleAndFilename\":true},\"editor\":{\"fontFamily\":\"\","
            "\"fontSize\":14,\"highlightActiveLine\":false,\"lineHeight\":1.6,\"lineNumbers\":false,\"softWrap\":true},"
            "\"performance\":{\"profile\":\"balanced\"},\"search\":{\"reranking\":[{\"connection\":\"c0000000a\"}],"
            "\"rerankWindow\":60,\"maxReranked\":300,\"maxRerankedBytes\":4096,\"defaultLimit\":20,\"maxLimit\":50,"
            "\"candidatesPerCondition\":300,\"maxCandidates\":1000,\"maxPathPrefixes\":8,\"mergeGapBytes\":200,"
            "\"maxQueryBytes\":16384},\"logging\":{\"level\":\"info\"}},\"connections\":[{\"id\":\"c0000000a\","
            "\"type\":\"org.x/llm\",\"name\":\"Work\",\"revision\":2,\"fields\":{\"model\":\"m\",\"url\":\"u\"}}],"
            "\"org.a.plugin\":{},\"org.b.plugin\":{\"a\":\"\\u003c\",\"z\":1}}");
  EXPECT_EQ(got->Notices, std::vector<std::string>{"quorl.json: \"app.extra\": no such setting; the value is ignored"});
}

TEST(DeclarationTest, DefaultsAndBounds) {
  const AppSettings app = testing::AppDeclaration();
  // Only a full key matches, with its case: a section name alone is no setting.
  EXPECT_EQ(FindAppSetting(app, "appearance"), nullptr);
  EXPECT_EQ(FindAppSetting(app, "Appearance.Theme"), nullptr);
  // A setting without bounds yields 0 and 0, so the lower 0 of mergeGapBytes on the next line
  // cannot be told apart from an absent bound.
  EXPECT_EQ(GetAppBounds(app, "appearance.mode"), std::make_pair(0.0, 0.0));
  EXPECT_EQ(GetAppBounds(app, "search.mergeGapBytes"), std::make_pair(0.0, 4096.0));
  EXPECT_EQ(GetAppBounds(app, "appearance.interfaceScale"), std::make_pair(0.8, 2.0));
  EXPECT_EQ(GetAppBounds(app, "appearance.textScale"), std::make_pair(0.8, 1.75));
  // Asserted first because the next line dereferences the pointer.
  ASSERT_NE(FindAppSetting(app, "search.reranking"), nullptr);
  EXPECT_FALSE(FindAppSetting(app, "search.reranking")->Default.has_value());
  // The default of a number setting is held as floating point even when it is whole, like 14.
  EXPECT_TRUE(domain::settings::DefaultValue(*FindAppSetting(app, "editor.fontSize"))->is_number_float());
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
