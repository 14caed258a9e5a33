/*
 * Feeds literal output lines to Parse through an in-memory reader and compares the sink calls and
 * the failure reason with expected strings. Recorder turns sink calls into text, and ParseText is
 * the short way in for tests that need neither a session recorder nor a context of their own. The
 * two naming helpers are checked by tables of input and wanted output. The last test builds lines
 * of an exact byte length to probe the limit on both sides.
 */
#include "agents-claude/backend/internal/adapter/stream/stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorl::plugins::agents_claude::backend::stream {
namespace {

// Flattens each sink call to one string, so a whole run compares as one vector with the order
// included. Every call succeeds, so Parse meets no sink failure in these tests.
class Recorder final : public Sink {
 public:
  std::vector<std::string> got;
  base::Result<void> SendText(std::string_view t) override { return Add("text " + std::string(t)); }
  base::Result<void> SendThought(std::string_view t) override { return Add("thought " + std::string(t)); }
  base::Result<void> SendToolCall(std::string_view id, std::string_view name, std::string_view input) override {
    return Add("call " + std::string(id) + " " + std::string(name) + " " + std::string(input));
  }
  base::Result<void> SendToolInput(std::string_view id, std::string_view, std::string_view partial) override {
    return Add("input " + std::string(id) + " " + std::string(partial));
  }
  // An empty id still leaves its space: a failed result without an id is recorded as "result
  // error", with two spaces.
  base::Result<void> SendToolResult(std::string_view id, bool err) override {
    return Add("result " + std::string(id) + (err ? " error" : ""));
  }

 private:
  base::Result<void> Add(std::string s) {
    got.push_back(std::move(s));
    return base::Ok();
  }
};

// Runs under a background context with Record left empty, so session ids in the output go nowhere.
Parsed ParseText(const std::string& output, Recorder& sink, bool expects_vault = false) {
  base::StringReader reader(output);
  return Parse(base::Context::Background(), reader, sink, {.ExpectsVault = expects_vault});
}

TEST(ParseTest, Reasons) {
  struct Case {
    std::string name, output;
    bool expects_vault;
    std::string want;
  };
  // An init line that passes the vault check, put before other lines to show what a later line
  // changes.
  const std::string ok_init = R"({"type":"system","subtype":"init","mcp_servers":[{"name":"quorl","status":"connected"}]})";
  // When the result text only repeats the subtype, the subtype's words are used: "rate_limit"
  // twice gives "the rate limit was reached", while a differing text is trimmed and used as it is.
  // An init line without "mcp_servers" proves nothing and gives no reason, but an empty list does
  // when the vault is expected. In "init reason kept" the second init sets the reason, and the
  // later overloaded error does not replace it.
  const std::vector<Case> cases = {
      {"max turns", R"({"type":"result","is_error":true,"subtype":"error_max_turns","result":""})", false,
       "the agent reached the limit of steps without finishing"},
      {"unlisted subtype", R"({"type":"result","is_error":true,"subtype":"error_during_execution"})", false,
       "during execution"},
      {"result equal to subtype", R"({"type":"result","is_error":true,"subtype":"rate_limit","result":"rate_limit"})",
       false, "the rate limit was reached"},
      {"result text", R"({"type":"result","is_error":true,"subtype":"x","result":"  Credit balance is too low \n"})",
       false, "Credit balance is too low"},
      {"nothing at all", R"({"type":"result","is_error":true})", false, "the agent stopped without finishing"},
      {"not an error", R"({"type":"result","is_error":false,"subtype":"error_x"})", false, ""},
      {"no server lists", R"({"type":"system","subtype":"init"})", true, ""},
      {"empty server list", R"({"type":"system","subtype":"init","mcp_servers":[]})", true,
       "the agent was started without this vault"},
      {"not expected", R"({"type":"system","subtype":"init","mcp_servers":[]})", false, ""},
      {"server error wins",
       R"({"type":"system","subtype":"init","mcp_servers":[{"name":"quorl","status":"failed"}],"mcp_server_errors":[{"name":"quorl","message":"401 unauthorized"}]})",
       true, "the agent was not given this vault: 401 unauthorized"},
      {"init reason kept", ok_init.substr(0, ok_init.size() - 0) + "\n" +
                               R"({"type":"system","subtype":"init","mcp_servers":[{"name":"other"}]})" + "\n" +
                               R"({"type":"result","is_error":true,"subtype":"error_overloaded"})",
       true, "the agent was started without this vault"},
      {"connected then failure", ok_init + "\n" + R"({"type":"result","is_error":true,"subtype":"error_auth"})", true,
       "authentication with the model failed"},
      {"wrongly typed line ignored", R"({"type":"result","is_error":"yes","subtype":"error_x"})", false, ""},
  };
  for (const auto& c : cases) {
    Recorder sink;
    EXPECT_EQ(ParseText(c.output, sink, c.expects_vault).reason, c.want) << c.name;
    // Init and result lines only shape the reason; even a result's text must not reach the sink.
    EXPECT_TRUE(sink.got.empty()) << c.name;
  }
}

// The same assistant line comes before and after a text delta. The first copy yields three calls
// and the second none, since after streaming has begun a full message would show the same content
// twice. The image block yields no call.
TEST(ParseTest, AssistantLinesOnlyUntilStreaming) {
  const std::string assistant =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"hi"},{"type":"thinking","thinking":"t"},{"type":"tool_use","id":"u1","name":"mcp__quorl__search","input":{"query":"q"}},{"type":"image"}]}})";
  const std::string delta =
      R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":"d"}}})";
  Recorder sink;
  ParseText(assistant + "\n" + delta + "\n" + assistant + "\n", sink);
  EXPECT_EQ(sink.got, (std::vector<std::string>{"text hi", "thought t", R"(call u1 search {"query":"q"})", "text d"}));
}

// A tool result without an id is sent with an empty one, but an id of the wrong type, here 5,
// drops that block alone. The bare string and the text block are passed over. Of the sessions,
// only a string id on an init line is recorded.
TEST(ParseTest, ToolResultsAndSessions) {
  Recorder sink;
  std::vector<std::string> sessions;
  const std::string output =
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a"},{"type":"tool_result","tool_use_id":5},{"type":"tool_result","is_error":true},"text",{"type":"text"}]}})"
      "\n"
      R"({"type":"system","subtype":"init","session_id":12})"
      "\n"
      R"({"type":"system","subtype":"other","session_id":"no"})"
      "\n"
      R"({"type":"system","subtype":"init","session_id":"yes"})";  // a last line without "\n"
  base::StringReader reader(output);
  Parse(base::Context::Background(), reader, sink, {.Record = [&](const std::string& s) { sessions.push_back(s); }});
  EXPECT_EQ(sink.got, (std::vector<std::string>{"result a", "result  error"}));
  EXPECT_EQ(sessions, std::vector<std::string>{"yes"});
}

// Read normally, this line would give "the agent stopped without finishing", so "canceled" shows
// that the context is checked before the first line is taken.
TEST(ParseTest, CancelledBeforeReading) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  Recorder sink;
  base::StringReader reader(R"({"type":"result","is_error":true})");
  EXPECT_EQ(Parse(ctx, reader, sink, {}).reason, "canceled");
}

TEST(StripServerPrefixTest, Table) {
  // Only the first server part is cut, so "read__all" keeps its own double underscore. "mcp__x"
  // has no second separator and stays whole, while "mcp__quorl__" leaves an empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mcp__quorl__search", "search"}, {"mcp__files__read__all", "read__all"}, {"mcp__x", "mcp__x"},
      {"mcp__quorl__", ""},             {"WebSearch", "WebSearch"},             {"mcp__a__b", "b"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(StripServerPrefix(in), want) << in;
}

TEST(FormatSubtypeTest, Table) {
  // The "error_" prefix is optional for known subtypes. An unknown one loses the prefix and has
  // its underscores turned into spaces: "error_some_new_thing" becomes "some new thing".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"max_turns", "the agent reached the limit of steps without finishing"},
      {"error_authentication", "authentication with the model failed"},
      {"overloaded", "the model is overloaded"},
      {"error_canceled", "the agent was interrupted"},
      {"context_length_exceeded", "the conversation is too long for the model"},
      {"error_some_new_thing", "some new thing"},
      {"success", "success"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(FormatSubtype(in), want) << in;
}

constexpr std::string_view kHead =
    R"({"type":"stream_event","event":{"type":"content_block_delta","delta":{"type":"text_delta","text":")";
constexpr std::string_view kTail = "\"}}}\n";
// The length of a line with empty text, and so the least that TextLine can be asked for: below it,
// the unsigned subtraction there would wrap.
constexpr size_t kFrame = kHead.size() + kTail.size();

// A text delta line of exactly length bytes with its line feed.
std::string TextLine(size_t length, char fill) {
  return std::string(kHead) + std::string(length - kFrame, fill) + std::string(kTail);
}

// A line that fills the bound of every adapter with its line feed is read
// whole; one a byte longer is skipped without being held, and the next read.
TEST(ParseTest, LongLine) {
  // The limit is defined elsewhere; a change to it stops the build here.
  static_assert(kLineLimit == 4 * 1024 * 1024);
  Recorder whole;
  ParseText(TextLine(kLineLimit, 'z'), whole);
  ASSERT_EQ(whole.got.size(), 1u);
  EXPECT_EQ(whole.got[0], "text " + std::string(kLineLimit - kFrame, 'z'));
  Recorder skipped;
  // The two fill letters tell the lines apart: a single "text zzz" shows that no remainder of the
  // long line was taken for a line of its own.
  ParseText(TextLine(kLineLimit + 1, 'y') + TextLine(kFrame + 3, 'z'), skipped);
  EXPECT_EQ(skipped.got, std::vector<std::string>{"text zzz"});
}

}  // namespace
}  // namespace quorl::plugins::agents_claude::backend::stream
