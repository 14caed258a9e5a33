/*
 * Scripts the frames a chat row answers with, drives the chat and connection adapters through a
 * real HTTP client, and checks both the value that comes back and the request the fake host
 * recorded. Small builders make the data frames and the closing done frame, and Fixture joins the
 * host to the adapters; a test that expects a streamed answer programs the host before it calls.
 * The model-list test also puts a mounted provider behind the host, so its query crosses two hops.
 * The DeriveToolCall tests call the function directly and need no host.
 */
#include "agents-quorl/backend/internal/adapter/hostchat/hostchat.h"

#include <gtest/gtest.h>

#include "base/testing/deep_json.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat {
namespace {

namespace fakehost = plugin::sdk::testing::fakehost;
using ::quorl::v1::HostConnectionServiceCallResponse;

// A chat frame travels as serialized bytes in the response's data field, so the receiving side has
// to decode a second message out of the first.
HostConnectionServiceCallResponse Data(const llm::pb::ChatFrame& frame) {
  HostConnectionServiceCallResponse out;
  out.set_data(frame.SerializeAsString());
  return out;
}
HostConnectionServiceCallResponse Text(std::string text) {
  llm::pb::ChatFrame frame;
  frame.set_text_delta(std::move(text));
  return Data(frame);
}
// The whole call comes in one frame, with its arguments as raw JSON text rather than a parsed
// object.
HostConnectionServiceCallResponse Call(std::string id, std::string name, std::string args) {
  llm::pb::ChatFrame frame;
  frame.mutable_tool_call()->set_id(std::move(id));
  frame.mutable_tool_call()->set_name(std::move(name));
  frame.mutable_tool_call()->set_arguments_json(std::move(args));
  return Data(frame);
}
// Without a reason the done payload is empty bytes, not an encoded ChatFinish, so a test can end a
// stream with no finish reason at all.
HostConnectionServiceCallResponse Done(std::optional<llm::pb::FinishReason> reason) {
  HostConnectionServiceCallResponse out;
  llm::pb::ChatFinish finish;
  if (reason) finish.set_reason(*reason);
  out.set_done(reason ? finish.SerializeAsString() : "");
  return out;
}

// The host is declared before the adapters, so it is destroyed after them and the client never
// outlives the server it points to.
struct Fixture {
  fakehost::ConnectionHost host;
  Adapters adapters;

  explicit Fixture(fakehost::ConnectionHostOptions options = {}) : host(std::move(options)) {
    // Listening comes first because the client below is built from the host's base URL.
    EXPECT_TRUE(host.Listen());
    adapters = Over(connection::NewClient(shared::protocol::connect::NewCurlClient(), host.BaseUrl(), "token-1"));
  }
};

// Holds an assistant message that makes call t0 and the tool message that answers it under the
// same id. The temperature 0.25 is exact in binary, so the tests can compare it without a
// tolerance.
conversation::Turn ATurn() {
  return {.Messages = {{.Role = "system", .Text = "Be brief."},
                       {.Role = "assistant", .ToolCalls = {{.ID = "t0", .Name = "note_read", .Arguments = "{}"}}},
                       {.Role = "tool", .Text = "body", .ToolCallID = "t0"}},
          .Tools = {{.Name = "note_read",
                     .Title = "Read",
                     .Description = "Reads.",
                     .Parameters = "{\"type\":\"object\"}",
                     .IsReadOnly = true,
                     .Instructions = {"not sent"}}},
          .Temperature = 0.25,
          .MaxTokens = 99,
          .Model = {.ConnectionID = "w|1", .Field = "model", .ID = "m1"}};
}

TEST(HostChatTest, StreamsOneTurnOnTheChosenRowAlone) {
  Fixture f;
  // The call sits between the two text frames, so the reply has to join "Hel" and "lo" across it
  // into "Hello" while the handler still gets two separate pieces.
  f.host.Program("llm.chat", {Text("Hel"), Call("c1", "note_read", R"({"file":"a.md","title":"T"})"), Text("lo"),
                              Done(llm::pb::FINISH_REASON_LENGTH)});
  std::vector<std::string> pieces;
  auto reply = f.adapters.chat->Stream(base::Context::Background(), ATurn(), [&](std::string_view piece) {
    pieces.emplace_back(piece);
    return base::Result<void>();
  });
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(reply->Message.Role, "assistant");
  EXPECT_EQ(reply->Message.Text, "Hello");
  ASSERT_EQ(reply->Message.ToolCalls.size(), 1u);
  // About and Path are not on the wire but derived from the arguments: the title gives "T" and the
  // file gives "a.md".
  EXPECT_EQ(reply->Message.ToolCalls[0], (conversation::ToolCall{.ID = "c1", .Name = "note_read",
                                                                 .Arguments = R"({"file":"a.md","title":"T"})",
                                                                 .About = "T", .Path = "a.md"}));
  // A finish for length marks the reply as cut; the text received so far is still returned.
  EXPECT_TRUE(reply->IsCut);

  auto calls = f.host.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation(), "llm.chat");
  EXPECT_EQ(calls[0].priority(), ::quorl::v1::PRIORITY_INTERACTIVE);
  // The row goes out as an exclusive preference, and the model id travels as a row option under
  // the key that the turn's Field names, here model = m1.
  EXPECT_EQ(calls[0].preferred().connection_id(), "w|1");
  EXPECT_TRUE(calls[0].preferred().is_exclusive());
  ASSERT_EQ(calls[0].preferred().options().size(), 1u);
  EXPECT_EQ(calls[0].preferred().options().at("model"), "m1");
  llm::pb::ChatRequest sent;
  ASSERT_TRUE(sent.ParseFromString(calls[0].payload()));
  ASSERT_EQ(sent.messages_size(), 3);
  EXPECT_EQ(sent.messages(1).tool_calls(0).id(), "t0");
  EXPECT_EQ(sent.messages(2).tool_call_id(), "t0");
  ASSERT_EQ(sent.tools_size(), 1);
  EXPECT_EQ(sent.tools(0).parameters_json(), "{\"type\":\"object\"}");
  EXPECT_EQ(sent.tools(0).description(), "Reads.");
  // Presence is checked apart from the value, because an unset temperature must stay
  // distinguishable from one of zero.
  EXPECT_TRUE(sent.has_temperature());
  EXPECT_EQ(sent.temperature(), 0.25);
  EXPECT_EQ(sent.max_tokens(), 99);
}

TEST(HostChatTest, TheFinishDecidesTheCutAndAFailedTextHandlerStops) {
  {
    Fixture f;
    f.host.Program("llm.chat", {Text("a"), Done(std::nullopt)});
    auto turn = ATurn();
    // With no temperature in the turn the request must leave the field out, not send a default.
    turn.Temperature.reset();
    auto reply = f.adapters.chat->Stream(base::Context::Background(), turn,
                                         [](std::string_view) { return base::Result<void>(); });
    ASSERT_TRUE(reply) << reply.error().Message();
    EXPECT_FALSE(reply->IsCut);
    llm::pb::ChatRequest sent;
    ASSERT_TRUE(sent.ParseFromString(f.host.Calls().at(0).payload()));
    EXPECT_FALSE(sent.has_temperature());
  }
  {
    Fixture f;
    f.host.Program("llm.chat", {Text("a"), Text("b"), Done(llm::pb::FINISH_REASON_STOP)});
    // Kept as a named value so that base::Is can recognise this very error in what Stream returns.
    const auto gone = base::NewError("the caller went away");
    int seen = 0;
    auto reply = f.adapters.chat->Stream(base::Context::Background(), ATurn(), [&](std::string_view) {
      ++seen;
      return base::Result<void>(base::Fail(gone));
    });
    ASSERT_FALSE(reply);
    EXPECT_TRUE(base::Is(reply.error(), gone));
    // The handler failed on "a", so "b" must not reach it.
    EXPECT_EQ(seen, 1);
  }
}

TEST(HostChatTest, TheHostsFailuresComeBackAsTheClientsErrors) {
  // No row serves the chat.
  Fixture f;
  // The host has no rows and no program here, so the failure starts on its side, crosses the wire
  // and must still match the client's own error value.
  auto reply = f.adapters.chat->Stream(base::Context::Background(), ATurn(),
                                       [](std::string_view) { return base::Result<void>(); });
  ASSERT_FALSE(reply);
  EXPECT_TRUE(base::Is(reply.error(), connection::ErrNoConnection())) << reply.error().Message();
}

TEST(HostChatTest, ListsTheRowsWithTheirModelFields) {
  fakehost::ConnectionHostOptions options;
  ::quorl::v1::CallRowField reasoning, model, other_model;
  reasoning.set_key("reasoning");
  reasoning.set_options_from("llm.reasoning");
  model.set_key("model");
  model.set_options_from("llm.models");
  other_model.set_key("second");
  other_model.set_options_from("llm.models");
  // Row a has two fields filled from llm.models; the first of them, "model", is expected, and
  // "reasoning" before it is passed over because its options come from elsewhere. Row b has no
  // such field and is still listed, with an empty one.
  options.rows["llm.chat"] = {{.id = "a", .name = "Alpha", .row_fields = {reasoning, model, other_model}},
                              {.id = "b", .name = "Beta", .row_fields = {reasoning}}};
  Fixture f(options);
  auto listed = f.adapters.connections->ListConnections(base::Context::Background());
  ASSERT_TRUE(listed) << listed.error().Message();
  EXPECT_EQ(*listed, (std::vector<conversation::ChatConnection>{{"a", "Alpha", "model"}, {"b", "Beta", ""}}));
}

// The provider of the row's model list records what it was asked.
class Lister final : public llm::ModelLister {
 public:
  // Public, so the test can read the recorded calls through its own shared pointer once the
  // adapter returns.
  std::vector<connection::Call> calls;
  base::Result<connection::ListedOptions> ListModels(const base::Context&, const connection::Call& call,
                                                     const connection::OptionsQuery&) override {
    calls.push_back(call);
    // m2 comes before m1 on purpose of the check: a sorted result would differ. The empty title
    // must also arrive empty, not replaced by the value.
    return connection::ListedOptions{.Options = {{.Value = "m2", .Title = ""}, {.Value = "m1", .Title = "Model One"}}};
  }
};

TEST(HostChatTest, ListsTheModelsOfARowInTheHostsOrder) {
  auto lister = std::make_shared<Lister>();
  plugin::sdk::testing::MountServer provider;
  connection::Mount(provider, llm::Provide({}, {.Models = lister}));
  // The provider has to be serving before the host options are filled, since they carry its URL.
  const std::string base = provider.Serve();
  fakehost::ConnectionHostOptions options{.provider_url = base,
                                          .provider_token = plugin::sdk::testing::kMountToken};
  ::quorl::v1::CallRowField model;
  model.set_key("model");
  model.set_options_from("llm.models");
  options.rows["llm.chat"] = {{.id = "w|1", .name = "Work", .row_fields = {model}}};
  Fixture f(options);
  auto models = f.adapters.connections->ListModels(base::Context::Background(), {"w|1", "Work", "model"});
  ASSERT_TRUE(models) << models.error().Message();
  EXPECT_EQ(*models, (std::vector<conversation::ModelOption>{{"m2", ""}, {"m1", "Model One"}}));
  ASSERT_EQ(lister->calls.size(), 1u);
  // The row id reaches the provider unchanged, bar included, after passing through the host.
  EXPECT_EQ(lister->calls[0].ConnectionID, "w|1");
}

TEST(HostChatTest, DerivesTheSubjectAndPathOfACall) {
  struct Case {
    std::string arguments, about, path;
  };
  // Read together, the cases fix an order for the subject: query before about, about before title,
  // title before the file or path. An empty or non-string value counts as absent, so
  // {"path":7,"file":"c.md"} gives c.md for both. An array or text that does not parse names
  // nothing.
  const Case cases[] = {
      {R"({"file":"a.md","title":"T"})", "T", "a.md"},
      {R"({"path":"","file":"b.md"})", "b.md", "b.md"},
      {R"({"path":"p.md","query":"q","about":"x"})", "q", "p.md"},
      {R"({"about":"x","title":"y"})", "x", ""},
      {R"(["path","a.md"])", "", ""},
      {R"({"path":7,"file":"c.md"})", "c.md", "c.md"},
      {"not json", "", ""},
  };
  for (const auto& c : cases) {
    llm::pb::ToolCall call;
    call.set_arguments_json(c.arguments);
    auto got = DeriveToolCall(call);
    EXPECT_EQ(got.About, c.about) << c.arguments;
    EXPECT_EQ(got.Path, c.path) << c.arguments;
  }
}

TEST(DeriveToolCallTest, ArgumentsNestedTooDeeplyNameNothing) {
  for (const auto& c : base::testing::DeepJsonCases()) {
    llm::pb::ToolCall call;
    // The path comes first and is well formed, yet it must not be used: the depth of a later
    // member rejects the arguments as a whole.
    call.set_arguments_json(R"({"path":"a.md","x":)" + c.Text() + "}");
    auto got = DeriveToolCall(call);
    EXPECT_EQ(got.Path, "") << c.name;
    // The raw arguments are kept as they came even when nothing can be derived from them.
    EXPECT_EQ(got.Arguments, call.arguments_json());
  }
  llm::pb::ToolCall call;
  // The other side of the limit: the outer object adds one level around the nested value, and the
  // path is still read.
  call.set_arguments_json(R"({"path":"a.md","x":)" + base::testing::NestedJson(true, 255) + "}");
  EXPECT_EQ(DeriveToolCall(call).Path, "a.md");
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend::internal::adapter::hostchat
