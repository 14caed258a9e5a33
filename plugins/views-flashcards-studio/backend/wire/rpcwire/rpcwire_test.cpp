/*
 * Mounts an echo method on a served API and posts raw bodies to it, so that the key matching is
 * checked together with the SDK's decoding and answer writing. Request reads itself through
 * IsRequestObject and ReadKey, the handler copies its fields into an Answer, and the reply is
 * compared as text. A last call without a token shows that the route is closed to anonymous
 * callers.
 */
#include "views-flashcards-studio/backend/wire/rpcwire/rpcwire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/sdk/server/api.h"
#include "plugin/sdk/server/server.h"
#include "plugin/sdk/server/testing/serving.h"

namespace quorl::plugins::views_flashcards_studio::wire::rpcwire {
namespace {

namespace server = plugin::sdk::server;
using plugin::sdk::server::testing::Bearer;
using plugin::sdk::server::testing::Serving;

struct Request {
  std::string path;
  std::vector<std::string> fields;
};

void from_json(const nlohmann::json& j, Request& r) {
  // Null returns here with r untouched, which is how it becomes the zero request.
  if (!IsRequestObject(j, "Request")) return;
  ReadKey(j, "path", r.path);
  ReadKey(j, "fields", r.fields);
}

struct Answer {
  std::string path;
  std::vector<std::string> fields;
  std::string text;
};

// The initializer order does not reach the wire: nlohmann sorts members, so the expected bodies
// read fields, path, text.
void to_json(nlohmann::json& j, const Answer& a) { j = {{"path", a.path}, {"fields", a.fields}, {"text", a.text}}; }

Serving::Mount Echo() {
  return [](server::Server& s) -> base::Result<void> {
    auto api = s.NewAPI("qx.test.echo");
    server::Handle<Request, Answer>(api, "Echo", [](const base::Context&, const Request& r) -> base::Result<Answer> {
      return Answer{r.path, r.fields, "</script>&"};
    });
    return api.Err();
  };
}

TEST(RpcWireTest, RequestsAsTheViewSendsThem) {
  Serving serving(Echo());
  ASSERT_TRUE(serving.Start());
  const std::string url = serving.BaseUrl() + "/qx.test.echo/Echo";
  struct Case {
    std::string body;
    int status;
    std::string answer;  // the whole body, or the code of a failure
  };
  const std::string zero = R"({"fields":[],"path":"","text":"\u003c/script\u003e\u0026"})";
  const std::vector<Case> cases = {
      {"", 200, zero},
      {"null", 200, zero},
      {"  null  ", 200, zero},
      {"{}", 200, zero},
      {"[]", 400, "invalid_argument"},
      {"\"path\"", 400, "invalid_argument"},
      {"{\"path\": 3}", 400, "invalid_argument"},
      {"{\"path\":", 400, "invalid_argument"},
      {R"({"PATH":"a"})", 200, R"({"fields":[],"path":"a","text":"\u003c/script\u003e\u0026"})"},
      {R"({"path":"a","PATH":"b"})", 200, R"({"fields":[],"path":"a","text":"\u003c/script\u003e\u0026"})"},
      {R"({"PATH":"b","path":"a"})", 200, R"({"fields":[],"path":"a","text":"\u003c/script\u003e\u0026"})"},
      {R"({"unknown":1,"Fields":["x"],"path":null})", 200,
       R"({"fields":["x"],"path":"","text":"\u003c/script\u003e\u0026"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = server::testing::Send("POST", url, c.body, {Bearer()});
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.contentType, "application/json");
    if (c.status == 200) {
      // The writer ends an answer with a newline, which the table leaves out.
      EXPECT_EQ(reply.body, c.answer + "\n");
    } else {
      const auto failure = nlohmann::json::parse(reply.body);
      EXPECT_EQ(failure.at("code"), c.answer);
      // The wording belongs to the decoder, so only its presence is checked.
      EXPECT_FALSE(failure.at("message").get<std::string>().empty());
    }
  }
  auto anonymous = server::testing::Send("POST", url, "{}", {});
  // "{}" is a valid body in the table above, so the missing token alone causes the 401.
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.body, "unauthorized\n");
}

}  // namespace
}  // namespace quorl::plugins::views_flashcards_studio::wire::rpcwire
