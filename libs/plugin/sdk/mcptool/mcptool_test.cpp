/*
 * Checks the translation rules directly, without a server or a client. Tables of cases feed
 * declarations and answers to the functions and compare whole outputs, since spacing and member
 * order are part of what is promised. The last test covers nesting depth, where a schema that is
 * too deep must fall back just as an unreadable one does.
 */
#include "plugin/sdk/mcptool/mcptool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/deep_json.h"

namespace quorl::plugin::sdk::mcptool {
namespace {

TEST(ReadInputSchema, AlwaysGivesAnObjectSchema) {
  struct Case {
    std::string in, want;
  };
  // The first seven are no readable object, among them a bare string "object" and an object with
  // bytes after it, and all fall back to the bare schema.
  const std::vector<Case> cases = {
      {"", R"({"type":"object"})"},
      {"null", R"({"type":"object"})"},
      {"[]", R"({"type":"object"})"},
      {"\"object\"", R"({"type":"object"})"},
      {"{\"type\":", R"({"type":"object"})"},
      {"\xff\xfe", R"({"type":"object"})"},
      {R"({"type":"object"} x)", R"({"type":"object"})"},
      // Already an object schema: byte for byte, spacing and order kept.
      {R"({ "type" : "object" })", R"({ "type" : "object" })"},
      {R"({"properties":{},  "type":"object"})", R"({"properties":{},  "type":"object"})"},
      {R"({"type":"obj\u0065ct"})", R"({"type":"obj\u0065ct"})"},
      // Otherwise "type" set and the members written by name.
      {R"({"type":"array","items":{}})", R"({"items":{},"type":"object"})"},
      {R"({"properties":{"a":{"type":"string"}}})", R"({"properties":{"a":{"type":"string"}},"type":"object"})"},
      {R"({"type":["object","null"], "b": [1, 2], "a" : true})", R"({"a":true,"b":[1,2],"type":"object"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadInputSchema(c.in), c.want) << c.in;
}

TEST(NewTool, AnnotationsFollowTheEffectAndLinkOpening) {
  struct Case {
    tools::Effect effect;
    std::vector<std::string> requires_;
    shared::mcp::ToolAnnotations want;
  };
  // "link:open" has to match a whole entry: it is found in second place in one case, while
  // "link:opened" in the next doesn't count. The unspecified effect leaves the annotations at
  // their defaults.
  const std::vector<Case> cases = {
      {tools::Effect::kReadOnly, {}, {.read_only = true, .idempotent = true, .destructive = false, .open_world = false}},
      {tools::Effect::kReadWrite, {"vault:read", "link:open"}, {.destructive = true, .open_world = true}},
      {tools::Effect::kUnspecified, {"link:opened"}, {}},
  };
  for (const auto& c : cases) {
    tools::ToolInfo info{.Name = "t", .Effect = c.effect, .Requires = c.requires_};
    EXPECT_EQ(NewTool(info).annotations, c.want) << static_cast<int>(c.effect);
  }
}

TEST(NewTool, KeepsOnlyObjectOutputSchemasAsGiven) {
  struct Case {
    std::string in, want;
  };
  // A missing "type" drops the schema here, where ReadInputSchema would have added it.
  const std::vector<Case> cases = {
      {R"({"type":"object"})", R"({"type":"object"})"},
      {R"({ "properties":{}, "type" : "object" })", R"({ "properties":{}, "type" : "object" })"},
      {R"({"type":"array"})", ""},
      {R"({"properties":{}})", ""},
      {R"({"type":1})", ""},
      {"[]", ""},
      {"nope", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    tools::ToolInfo info{.Name = "t", .Title = "T", .Description = "D", .OutputSchema = c.in};
    auto tool = NewTool(info);
    EXPECT_EQ(tool.output_schema, c.want) << c.in;
    EXPECT_EQ(tool.name, "t");
    EXPECT_EQ(tool.title, "T");
    EXPECT_EQ(tool.description, "D");
    // No input schema was given, so the bare one stands in whatever becomes of the output schema.
    EXPECT_EQ(tool.input_schema, R"({"type":"object"})");
  }
}

TEST(NewResult, MapsCodesAndAnswers) {
  const ErrorTexts texts{.bad_arguments = "invalid tool arguments"};
  using R = tools::CallResponse;
  struct Case {
    const char* what;
    // Empty stands for a call without a response and is passed on as a null pointer, which differs
    // from a response that has no result.
    std::optional<R> response;
    std::vector<std::string> texts;
    std::string structured;
    bool is_error;
  };
  // In the first case the text "x" must not appear, because the code wins over the result. A
  // result with structured content only shows it twice, as text and as structured; with text "one"
  // beside it, the text stays "one".
  const std::vector<Case> cases = {
      {"unknown tool", R{.Result = tools::CallResult{.Text = "x"}, .Error = tools::ErrorCode::kUnknownTool},
       {"unknown tool: note_read"}, "", true},
      {"bad arguments", R{.Error = tools::ErrorCode::kBadArguments}, {"invalid tool arguments"}, "", true},
      {"structured only", R{.Result = tools::CallResult{.Structured = R"({"n":1})"}}, {R"({"n":1})"}, R"({"n":1})",
       false},
      {"text and structured", R{.Result = tools::CallResult{.Text = "one", .Structured = R"({"n":1})"}}, {"one"},
       R"({"n":1})", false},
      {"empty error", R{.Result = tools::CallResult{.IsError = true}}, {}, "", true},
      {"no result", R{}, {}, "", false},
      {"no response", std::nullopt, {}, "", false},
  };
  for (const auto& c : cases) {
    auto result = NewResult("note_read", c.response ? &*c.response : nullptr, texts);
    EXPECT_EQ(result.texts, c.texts) << c.what;
    EXPECT_EQ(result.structured, c.structured) << c.what;
    // Kept apart from the texts: the "empty error" case is an error with nothing to read.
    EXPECT_EQ(result.is_error, c.is_error) << c.what;
  }
}

TEST(ReadInputSchema, ASchemaNestedTooDeeplyIsTheBareObjectSchema) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    // The outer "type" is already "object", so a shallow value here would return the input
    // unchanged; the bare schema shows that depth was refused.
    EXPECT_EQ(ReadInputSchema(R"({"type":"object","properties":)" + c.Text() + "}"), R"({"type":"object"})")
        << c.name;
    // Under "type" two ways meet in one answer: a refused object gives the bare schema, and so
    // does overwriting the only member.
    EXPECT_EQ(ReadInputSchema(R"({"type":)" + c.Text() + "}"), R"({"type":"object"})") << c.name;
  }
  const std::string at_limit = R"({"type":"object","properties":)" + base::testing::NestedJson(false, 255) + "}";
  // At the accepted depth the bytes come back untouched, so the fallback above is due to the
  // nesting and not to the shape of the schema.
  EXPECT_EQ(ReadInputSchema(at_limit), at_limit);
}

}  // namespace
}  // namespace quorl::plugin::sdk::mcptool
