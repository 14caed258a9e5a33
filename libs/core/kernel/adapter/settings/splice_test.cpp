/*
 * Pins down the splice functions by comparing whole result texts, byte for byte, because layout is
 * part of what they promise. The table tests run ApplySetting over small documents: one for where
 * and how new members are laid out, one for the messages and kinds of refusals. The others cover
 * untouched bytes, nesting depth, repeated writes and GetIndent on its own.
 */
#include "core/kernel/adapter/settings/splice.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/testing/deep_json.h"

namespace quorl::core::kernel::adapter::settings {
namespace {

// Three names deep, so one path can exercise both descending into existing sections and creating
// the missing ones.
const std::vector<std::string> kTheme = {"app", "appearance", "theme"};

TEST(SpliceTest, NewMembersTakeTheLayoutOfTheirNeighbours) {
  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> path;
    std::string value;
    std::string want;
  };
  // In the one-line case "app" joins the line after ", " because the outer object has no indent.
  // "appearance" stays on that line too, but the object under it is opened at an indent of two,
  // which puts "theme" at four spaces and its closing brace at two.
  const Case cases[] = {
      {"a missing file", "{}\n", kTheme, "\"preset:x\"",
       "{\n  \"app\": {\n    \"appearance\": {\n      \"theme\": \"preset:x\"\n    }\n  }\n}\n"},
      {"a plugin's first setting in a two-space file",
       "{\n  \"v\": 1,\n  \"app\": {\n    \"editor\": {}\n  }\n}\n", {"org.example.tool", "model"}, "\"m\"",
       "{\n  \"v\": 1,\n  \"app\": {\n    \"editor\": {}\n  },\n  \"org.example.tool\": {\n    \"model\": \"m\"\n  }\n}\n"},
      {"a one-line file", "{\"v\":1}", kTheme, "\"t\"",
       "{\"v\":1, \"app\": {\"appearance\": {\n    \"theme\": \"t\"\n  }}}"},
      {"an empty object with a space", "{ }", {"v"}, "1", "{\n  \"v\": 1\n }"},
      {"a member added among tabs", "{\n\t\"app\": {\n\t\t\"x\": 1\n\t}\n}", {"app", "y"}, "2",
       "{\n\t\"app\": {\n\t\t\"x\": 1,\n\t\t\"y\": 2\n\t}\n}"},
      {"a member into an empty nested object", "{\n  \"app\": {}\n}", {"app", "editor", "fontSize"}, "20",
       "{\n  \"app\": {\n    \"editor\": {\n      \"fontSize\": 20\n    }\n  }\n}"},
      {"a text with markup characters", "{}", {"a"}, "\"<b>&</b>\"",
       "{\n  \"a\": \"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"\n}"},
      {"a raw value compacted", "{\"a\": 1}", {"a"}, " [ 1 , {\"b\" : 2} ] ", "{\"a\": [1,{\"b\":2}]}"},
  };
  for (const Case& c : cases) {
    auto got = ApplySetting(c.text, c.path, c.value);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(SpliceTest, AReplacedValueChangesOnlyItsOwnBytes) {
  const std::string text =
      "{\n"
      "    \"v\" :1,\n"
      "  \"app\":{ \"appearance\" : {\"theme\":   \"preset:quorl\" , \"mode\":\"dark\"},\n"
      "     \"unknown\": [1, 2,3]},\n"
      "  \"org.example.tool\": {\"x\": \"\\u00e9\"}\n"
      "}\n\n";
  auto got = ApplySetting(text, kTheme, "\"mine:Paper\"");
  ASSERT_TRUE(got);
  const size_t from = text.find("\"preset:quorl\"");
  const size_t to = from + std::string("\"preset:quorl\"").size();
  // The old value takes 14 bytes with its quotes and the new one 12. The tail is therefore
  // compared from from + 12 in the result and from to in the old text.
  EXPECT_EQ(got->substr(0, from), text.substr(0, from));
  EXPECT_EQ(got->substr(from, 12), "\"mine:Paper\"");
  EXPECT_EQ(got->substr(from + 12), text.substr(to));
}

// Each refusal is checked twice: the message must show the members passed on the way down, and
// base::Is must still find the error kind beneath that wrapping.
TEST(SpliceTest, RefusalsNameTheChainOfMembers) {
  struct Case {
    std::string text;
    std::vector<std::string> path;
    std::string want;
    const base::Error* kind;
  };
  // The repeated "editor" is not on the path to the theme, yet it refuses the change, since an
  // object on the path is read with all its members.
  const Case cases[] = {
      {"{\"app\": {\"appearance\": 5}}", kTheme,
       "\"app\": \"appearance\": not a JSON object; a setting cannot be written inside it", &ErrNotAnObject()},
      {"[1]", kTheme, "not a JSON object; a setting cannot be written inside it", &ErrNotAnObject()},
      {"{\"app\": {\"editor\": {}, \"editor\": {}, \"appearance\": {}}}", kTheme,
       "\"app\": \"editor\" appears more than once", &ErrAppearsMoreThanOnce()},
      {"{\"x\": 1, \"x\": 2}", {"y"}, "\"x\" appears more than once", &ErrAppearsMoreThanOnce()},
      {"{}", {}, "the setting path is empty", &ErrEmptySettingPath()},
      // Written out, the name would become another one (U+FFFD in its place).
      {"{\"app\": {}}", {"app", "a\xfb"}, "\"a\\xfb\" is not valid UTF-8", &ErrNameNotUTF8()},
  };
  for (const Case& c : cases) {
    auto got = ApplySetting(c.text, c.path, "1");
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.want);
    EXPECT_TRUE(base::Is(got.error(), *c.kind));
  }
  // Here the text and path are fine and the value is at fault: first it is no JSON at all, then a
  // JSON string holding a lone continuation byte.
  EXPECT_FALSE(ApplySetting("{}", {"a"}, "not json"));
  auto bad_bytes = ApplySetting("{}", {"a"}, "\"\x8b\"");
  ASSERT_FALSE(bad_bytes);
  EXPECT_EQ(bad_bytes.error().Message(), "the value is not valid UTF-8");
  // The members before the fault would splice well; the text as a whole is
  // still no JSON, and a write must not make it look like one.
  for (const char* text : {"{\"app\": {}}*", "{\"app\": {}} {}", "{\"app\": [}"}) {
    auto got = ApplySetting(text, {"app", "x"}, "1");
    ASSERT_FALSE(got) << text;
    EXPECT_NE(base::As<base::JsonSyntaxError>(got.error()), nullptr) << got.error().Message();
  }
}

// A file or a value nested past the reader's limit is refused whole; a value
// at the limit is written.
TEST(SpliceTest, DeepNestingIsRefused) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    // The deep value sits under "b" while the change is to "a", so this shows that the scan covers
    // parts the change would not touch.
    auto in_file = ApplySetting(R"({"a":1,"b":)" + c.Text() + "}", {"a"}, "2");
    ASSERT_FALSE(in_file) << c.name;
    EXPECT_NE(base::As<base::JsonSyntaxError>(in_file.error()), nullptr) << in_file.error().Message();
    auto as_value = ApplySetting(R"({"a":1})", {"a"}, c.Text());
    ASSERT_FALSE(as_value) << c.name;
    EXPECT_NE(base::As<base::JsonSyntaxError>(as_value.error()), nullptr) << as_value.error().Message();
  }
  const std::string at_limit = base::testing::NestedJson(true, 255);
  auto written = ApplySetting(R"({"a":1})", {"a"}, at_limit);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, R"({"a":)" + at_limit + "}");
  // The written text holds the value one object deeper. It must still be accepted as a text to
  // change, or a permitted write would leave a file that no later write could alter.
  EXPECT_TRUE(ApplySetting(*written, {"b"}, "2"));
}

// The first write lays the empty object out over lines; the second replaces only the "1", so that
// layout stays and no second "a" appears.
TEST(SpliceTest, TheLaterOfTwoWritesOfOnePathWins) {
  auto once = ApplySetting("{}", {"a"}, "1");
  ASSERT_TRUE(once);
  auto twice = ApplySetting(*once, {"a"}, "2");
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, "{\n  \"a\": 2\n}");
}

TEST(IndentTest, IndentAtAnOffset) {
  EXPECT_EQ(GetIndent("{\"a\": 1}", 1), "");
  EXPECT_EQ(GetIndent("{\n  \t\"a\"", 5), "  \t");
  // Offset 4 falls inside the run of four spaces, and only the two before the offset are returned.
  EXPECT_EQ(GetIndent("{\n    x", 4), "  ");
}

}  // namespace
}  // namespace quorl::core::kernel::adapter::settings
