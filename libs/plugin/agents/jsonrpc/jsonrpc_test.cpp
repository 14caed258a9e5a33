/*
 * Pins down how one line of JSON-RPC is read and written. Parse is compared with exact strings,
 * because ids, params and results must come back as the raw JSON text of the line. The Write
 * functions take such raw text in turn, and their output is parsed again before it is compared, so
 * spacing and key order do not matter here.
 */
#include "plugin/agents/jsonrpc/jsonrpc.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/deep_json.h"

namespace quorl::plugin::agents::jsonrpc {
namespace {

using nlohmann::json;

TEST(ParseTest, KeepsIdsAndPayloadsAsWritten) {
  auto msg = Parse(R"({"jsonrpc":"2.0","id": 7 ,"result":{"a" : [1, 2]}})");
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->id, "7");
  EXPECT_EQ(msg->result, R"({"a" : [1, 2]})");
  EXPECT_TRUE(msg->IsResponse());

  auto quoted = Parse(R"({"jsonrpc":"2.0","id":"7","result":null})");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->id, R"("7")");  // not the call of id 7
}

// With a method, a non-null id makes a request, and an absent or null id makes a notification. An
// id without a method makes a response, whether it carries a result or an error.
TEST(ParseTest, TellsRequestsNotificationsAndResponsesApart) {
  struct Case {
    const char* line;
    bool request, notification, response;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":3,"method":"fs/read_text_file","params":{}})", true, false, false},
           {R"({"method":"session/update","params":{}})", false, true, false},
           {R"({"id":null,"method":"x"})", false, true, false},
           {R"({"id":3,"error":{"code":-1,"message":"no"}})", false, false, true},
       }) {
    auto msg = Parse(c.line);
    ASSERT_TRUE(msg) << c.line;
    EXPECT_EQ(msg->IsRequest(), c.request) << c.line;
    EXPECT_EQ(msg->IsNotification(), c.notification) << c.line;
    EXPECT_EQ(msg->IsResponse(), c.response) << c.line;
  }
  auto err = Parse(R"({"id":3,"error":{"code":-32601,"message":"no such method"}})");
  ASSERT_TRUE(err && err->error);
  EXPECT_EQ(err->error->code, -32601);
  EXPECT_EQ(err->error->message, "no such method");
}

TEST(ParseTest, RejectsWhatIsNoMessage) {
  // Valid JSON is not enough: text after the object, a number as method or a string as error also
  // make the whole line no message.
  for (const char* line : {"", "hello", "[1,2]", "42", R"({"id":1)", R"({"id":1} trailing)", R"({"method":5})",
                           R"({"id":1,"error":"bad"})"}) {
    EXPECT_FALSE(Parse(line)) << line;
  }
}

TEST(WriteTest, MessagesAreValidJsonRpc) {
  json call = json::parse(WriteCall(12, "session/prompt", R"({"sessionId":"s"})"));
  EXPECT_EQ(call, json::parse(R"({"jsonrpc":"2.0","id":12,"method":"session/prompt","params":{"sessionId":"s"}})"));
  json note = json::parse(WriteNotification("session/cancel", R"({"sessionId":"s"})"));
  EXPECT_FALSE(note.contains("id"));
  EXPECT_EQ(note["method"], "session/cancel");
  // The id goes in as raw JSON, so the string id abc is passed with its quotes, while the number 4
  // below is passed bare.
  json result = json::parse(WriteResult(R"("abc")", R"({"ok":true})"));
  EXPECT_EQ(result["id"], "abc");
  EXPECT_FALSE(result.contains("method"));
  // Unlike the id, the message is plain text: its quotes must be escaped on writing to come back
  // unchanged.
  json error = json::parse(WriteError("4", kMethodNotFound, "quorl serves no \"x\""));
  EXPECT_EQ(error["id"], 4);
  EXPECT_EQ(error["error"]["code"], -32601);
  EXPECT_EQ(error["error"]["message"], "quorl serves no \"x\"");
}

TEST(IdsTest, CountFromOne) {
  Ids ids;
  EXPECT_EQ(ids.Next(), 1);
  EXPECT_EQ(ids.Next(), 2);
  EXPECT_EQ(ids.Last(), 2);
}

TEST(ParseTest, ALineNestedTooDeeplyIsNoMessage) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    EXPECT_FALSE(Parse(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + c.Text() + "}")) << c.name;
    // The depth counts inside error data as well, not only in params.
    EXPECT_FALSE(Parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":1,"data":)" + c.Text() + "}}")) << c.name;
  }
  // The accepted side of the limit: this value still parses and is returned byte for byte.
  const std::string at_limit = base::testing::NestedJson(true, 255);
  auto got = Parse(R"({"jsonrpc":"2.0","id":1,"method":"m","params":)" + at_limit + "}");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->params, at_limit);
}

}  // namespace
}  // namespace quorl::plugin::agents::jsonrpc
