/*
 * Checks both readers against tables of inputs, then two properties: each cut of a sample text
 * reads as a prefix of its full value, and arguments nested too deeply give an empty Subject.
 */
#include "plugin/agents/toolcall/toolcall.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/deep_json.h"

namespace quorl::plugin::agents::toolcall {
namespace {

TEST(ReadSubjectTest, Table) {
  struct Case {
    std::string_view arguments;
    Subject want;
  };
  // The wanted subject comes before the path, so {"river", "a.md"} means that the query won as
  // subject while the path was kept.
  const std::vector<Case> cases = {
      {R"({"file":"a.md"})", {"a.md", "a.md"}},
      {R"({"path":"a.md","query":"river"})", {"river", "a.md"}},
      {R"({"path":"","file":"b.md"})", {"b.md", "b.md"}},
      {R"({"path":"a.md","about":"x","title":"y"})", {"x", "a.md"}},
      {R"({"path":"a.md","query":"","title":"y"})", {"y", "a.md"}},
      {R"({"path":"a.md","query":7})", {"a.md", "a.md"}},
      {R"({"path":3,"file":"c.md"})", {"c.md", "c.md"}},
      {R"({"title":"t"})", {"t", ""}},
      {R"({})", {"", ""}},
      {R"(["path"])", {"", ""}},
      {R"("path")", {"", ""}},
      {R"({"path":)", {"", ""}},
      {"", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadSubject(c.arguments), c.want) << c.arguments;
}

TEST(ReadPartialTextTest, Table) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::string want;
  };
  // Raw literals leave escapes such as \n for the reader to decode, while the cut \xC3 needs an
  // ordinary literal to put the byte itself in the text. The wanted value ending in "c" is split
  // because the hex escape before it would take the c as another digit.
  const std::vector<Case> cases = {
      {R"({"path":"a.md","text":"hello"})", "text", "hello"},
      {R"({"path":"a.md","text":"hel)", "text", "hel"},
      {R"({"text" :  "a\nb)", "text", "a\nb"},
      {R"({"text":"ab\u00)", "text", "ab"},
      {R"({"text":"ab\)", "text", "ab"},
      {R"({"text":"ab\u00e9c)", "text", "ab\xC3\xA9" "c"},
      {"{\"text\":\"ab\xC3", "text", "ab"},                      // a cut two-byte character
      {R"({"text":"x\"y\"z","path":"p")", "text", "x\"y\"z"},
      {R"({"text":"\ud83d\ude00!)", "text", "\xF0\x9F\x98\x80!"},
      {R"({"text":"a\ud83d)", "text", "a"},                        // a cut surrogate pair
      {R"({"text":)", "text", ""},
      {R"({"text": 5})", "text", ""},
      {R"({"title":"path","path":"a.md"})", "path", ""},        // only the first occurrence is tried
      {R"({"q":"say \"path\" now","path":"a.md"})", "path", "a.md"},
      {R"({"path")", "path", ""},
      {R"({"other":"x"})", "path", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadPartialText(c.text, c.key), c.want) << c.text;
}

// Every cut of a whole text reads as a prefix of the whole value.
TEST(ReadPartialTextTest, EveryCutIsAPrefix) {
  // Simple escapes, raw two-byte characters and a surrogate pair are mixed so that cuts fall
  // inside each of them.
  const std::string text = R"({"path":"n.md","text":"line one\nünïcode \"quoted\" \ud83d\ude00 tab\t end"})";
  const std::string whole = ReadPartialText(text, "text");
  // The full value is pinned first, since the prefix check alone would also pass if every read
  // came back empty.
  ASSERT_EQ(whole, "line one\nünïcode \"quoted\" \xF0\x9F\x98\x80 tab\t end");
  for (size_t n = 0; n <= text.size(); ++n) {
    const std::string part = ReadPartialText(std::string_view(text).substr(0, n), "text");
    EXPECT_TRUE(whole.starts_with(part)) << n << ": " << part;
  }
}

TEST(ReadSubjectTest, ArgumentsNestedTooDeeplyGiveNone) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    // The path stands before the deep value and is readable by itself, yet the failed parse
    // discards it too.
    EXPECT_EQ(ReadSubject(R"({"path":"a.md","x":)" + c.Text() + "}"), Subject{}) << c.name;
  }
  // This is the accepted side of the depth limit: the same shape with 255 still parses.
  EXPECT_EQ(ReadSubject(R"({"path":"a.md","x":)" + base::testing::NestedJson(false, 255) + "}"),
            (Subject{"a.md", "a.md"}));
}

}  // namespace
}  // namespace quorl::plugin::agents::toolcall
