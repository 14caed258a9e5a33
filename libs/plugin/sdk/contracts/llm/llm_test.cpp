/*
 * Checks the llm contract from both ends. Model plays the provider in every role and records what
 * it receives. The first tests call the operation table that Provide builds directly, through
 * RunOp, to see its names, its decode failures and what reaches each role. The later ones use
 * Through, where a caller's client reaches a mounted provider by way of a fake connection host, so
 * requests, frames and finishes cross the real encoding twice. The last test has no provider
 * operations: it scripts the host's replies to show how broken answers and failures surface to the
 * caller.
 */
#include "plugin/sdk/contracts/llm/llm.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/testing/mount/mount.h"
#include "quorl/v1/settings.pb.h"
#include "shared/protocol/connect/curl_client.h"

namespace quorl::plugin::sdk::contracts::llm {
namespace {

namespace connect = shared::protocol::connect;
using connection::Priority;
using sdk::testing::MountServer;
using sdk::testing::fakehost::ConnectionHost;
using sdk::testing::fakehost::ConnectionHostOptions;
using sdk::testing::fakehost::ConnectionRow;

// A provider of every role that keeps what it was asked.
struct Model final : Completer, Chatter, Embedder, Reranker, Profiler, ModelLister, ReasoningLister {
  // The text carries the connection's ID so that a test can tell which host row ran the call; the
  // stored request shows which fields were really set on arrival.
  base::Result<pb::CompleteResult> Complete(const base::Context&, const Call& call,
                                            const pb::CompleteRequest& request) override {
    completes.push_back(request);
    pb::CompleteResult result;
    result.set_text("done by " + call.ConnectionID);
    return result;
  }
  // Frames go out through emit while the finish is the return value, so the reason never travels
  // as a frame. A failed emit ends the chat at once, without a finish.
  base::Result<pb::ChatFinish> Chat(const base::Context&, const Call&, const pb::ChatRequest&,
                                    const EmitChat& emit) override {
    for (const char* piece : {"Hel", "lo", "!"}) {
      pb::ChatFrame frame;
      frame.set_text_delta(piece);
      QUORL_RETURN_IF_ERROR(emit(frame));
    }
    pb::ChatFrame call;
    call.mutable_tool_call()->set_id("t1");
    call.mutable_tool_call()->set_name("note_read");
    call.mutable_tool_call()->set_arguments_json(R"({"path":"a.md"})");
    QUORL_RETURN_IF_ERROR(emit(call));
    pb::ChatFinish finish;
    finish.set_reason(pb::FINISH_REASON_TOOL_CALLS);
    return finish;
  }
  // One text gives max(1, 0) = 1 vector, which matches; two give max(1, 1) = 1, which does not. No
  // texts would still give one vector, so an empty answer to an empty request cannot have come
  // from here.
  base::Result<pb::EmbedResult> Embed(const base::Context&, const Call&, const pb::EmbedRequest& request) override {
    pb::EmbedResult result;
    // One vector short when asked for more than one: a faulty provider.
    for (int i = 0; i < std::max(1, request.texts_size() - 1); ++i) result.add_vectors()->add_values(float(i));
    return result;
  }
  base::Result<::quorl::rerank::RerankResult> Rerank(const base::Context&, const Call&,
                                                     const ::quorl::rerank::RerankRequest& request) override {
    ::quorl::rerank::RerankResult result;
    for (int i = 0; i < request.documents_size(); ++i) result.add_scores(1.0f / float(i + 1));
    return result;
  }
  base::Result<pb::Profile> GetProfile(const base::Context&, const Call&) override {
    ++profiles;
    pb::Profile profile;
    profile.set_model("mini");
    profile.set_width(384);
    return profile;
  }
  // The trailing true marks the list as partial, which the list test expects to find again in the
  // encoded options.
  base::Result<connection::ListedOptions> ListModels(const base::Context&, const Call&,
                                                     const connection::OptionsQuery& query) override {
    model_queries.push_back(query);
    return connection::ListedOptions{{{"m1", "Model One", ""}}, true};
  }
  // Takes no query and has no partial flag to return, unlike ListModels.
  base::Result<std::vector<connection::Option>> ListReasoningLevels(const base::Context&, const Call&) override {
    return std::vector<connection::Option>{{"low", "Low", ""}, {"high", "High", ""}};
  }

  std::vector<pb::CompleteRequest> completes;
  std::vector<connection::OptionsQuery> model_queries;
  int profiles = 0;
};

// One object fills all seven roles, so whatever operation runs, its traces end up in the same
// Model.
Roles AllRoles(const std::shared_ptr<Model>& m) { return Roles{m, m, m, m, m, m, m}; }

// Keeps the table's own iteration order; the expected lists below are written in name order and
// compare equal only while the table iterates that way.
std::vector<std::string> Names(const connection::Provider& table) {
  std::vector<std::string> names;
  for (const auto& [name, op] : table) names.push_back(name);
  return names;
}

// Calls the handler in process, with a default Call and no host between. Frames the handler sends
// are copied into sent, or dropped when sent is null; the returned string is the encoded final
// answer.
base::Result<std::string> RunOp(const connection::Provider& table, const std::string& name, std::string_view payload,
                                std::vector<std::string>* sent = nullptr) {
  connection::Send send = [sent](std::string_view bytes) -> base::Result<void> {
    if (sent) sent->emplace_back(bytes);
    return base::Ok();
  };
  return table.at(name)(base::Context::Background(), Call{}, payload, send);
}

TEST(ModelContractTest, ProvideAddsOneOperationPerRole) {
  auto m = std::make_shared<Model>();
  EXPECT_EQ(Names(Provide({}, Roles{.Completer = m, .Models = m, .Reasoning = m})),
            (std::vector<std::string>{"llm.complete", "llm.models", "llm.reasoning"}));
  EXPECT_TRUE(Provide({}, Roles{}).empty());
  // Null handlers serve as markers: after Provide, a callable entry must have been put there by it
  // and a null one must be the original.
  connection::Provider table{{"acp.task", nullptr}, {"llm.embed", nullptr}};
  auto all = Provide(table, AllRoles(m));
  EXPECT_EQ(Names(all), (std::vector<std::string>{"acp.task", "llm.chat", "llm.complete", "llm.embed", "llm.models",
                                                  "llm.profile", "llm.reasoning", "llm.rerank"}));
  EXPECT_TRUE(all.at("llm.embed"));  // replaced
  EXPECT_FALSE(all.at("acp.task"));  // kept as it was
  // A table given with no roles comes back with the same names, so Provide can be chained over
  // other contracts' operations.
  EXPECT_EQ(Names(Provide(table, Roles{})), Names(table));
}

// A payload that cannot be decoded must fail as a stop with the invalid request reason, before the
// role runs or a frame is sent.
TEST(ModelContractTest, UndecodablePayloadsAreStopFailures) {
  auto m = std::make_shared<Model>();
  auto table = Provide({}, AllRoles(m));
  for (const char* name : {"llm.complete", "llm.chat", "llm.embed", "llm.rerank", "llm.profile", "llm.models",
                           "llm.reasoning"}) {
    std::vector<std::string> sent;
    auto answer = RunOp(table, name, "\x0a\xff\xff", &sent);
    ASSERT_FALSE(answer) << name;
    EXPECT_TRUE(connection::IsStop(answer.error())) << name;
    EXPECT_EQ(connection::WriteFailure(answer.error()).reason(), v1::FAILURE_REASON_INVALID_REQUEST) << name;
    EXPECT_TRUE(sent.empty()) << name;
  }
  // An empty profile request decodes: it has no fields.
  auto profile = RunOp(table, "llm.profile", "");
  ASSERT_TRUE(profile);
  // Two profile calls were made, the undecodable one in the loop and the empty one here. A count
  // of 1 shows that the first never reached the role.
  EXPECT_EQ(m->profiles, 1);
}

// Both list operations get the same encoded request, but only the models role is handed the query,
// hence a single recorded entry after two calls.
TEST(ModelContractTest, ListsPassWhatEachRoleTakes) {
  auto m = std::make_shared<Model>();
  auto table = Provide({}, AllRoles(m));
  v1::OptionsRequest request;
  request.add_operations("llm.chat");
  request.set_is_fresh(true);
  for (const char* name : {"llm.models", "llm.reasoning"}) {
    auto answer = RunOp(table, name, request.SerializeAsString());
    ASSERT_TRUE(answer) << name;
    v1::Options options;
    ASSERT_TRUE(options.ParseFromString(*answer));
    EXPECT_EQ(options.is_partial(), std::string(name) == "llm.models") << name;
    EXPECT_EQ(options.options(0).value(), std::string(name) == "llm.models" ? "m1" : "low");
  }
  ASSERT_EQ(m->model_queries.size(), 1u);
  EXPECT_EQ(m->model_queries[0].Operations, std::vector<std::string>{"llm.chat"});
  EXPECT_TRUE(m->model_queries[0].IsFresh);
}

// A provider plugin's table served, and a caller plugin's client of the host
// that runs it on one row.
struct Through {
  // The provider is mounted and served inside the initializer of host, because the host's options
  // need its URL and are fixed at construction. The default operations are the five that callers
  // run here; the two list operations get no row unless named.
  explicit Through(connection::Provider table, std::vector<std::string> operations = {kComplete, kChat, kEmbed,
                                                                                      kRerank, kProfile})
      : host(([&] {
          connection::Mount(provider, std::move(table));
          provider.Serve();
          ConnectionHostOptions options{.provider_url = provider.BaseUrl(),
                                        .provider_token = sdk::testing::kMountToken};
          // Every operation gets the same single row, which is why a completion answers "done by
          // c1".
          for (const auto& op : operations) options.rows[op] = {ConnectionRow{.id = "c1", .name = "Local"}};
          return options;
        })()) {
    // EXPECT rather than ASSERT: a fatal assertion returns from the function, which a constructor
    // does not allow.
    EXPECT_TRUE(host.Listen());
    client = connection::NewClient(connect::NewCurlClient(), host.BaseUrl(), "token-1");
  }
  // Must stay declared before host: members are initialized in this order, and host's initializer
  // already uses provider. Destruction runs the other way, so client and host go before the server
  // they talk to.
  MountServer provider;
  ConnectionHost host;
  std::unique_ptr<connection::Client> client;
};

TEST(ModelContractTest, CallersRunTheOperationsThroughTheHost) {
  auto m = std::make_shared<Model>();
  Through t(Provide({}, AllRoles(m)));
  const auto ctx = base::Context::Background();

  pb::CompleteRequest request;
  request.add_messages()->set_text("hi");
  auto completed = Complete(ctx, *t.client, request, Priority::kInteractive);
  ASSERT_TRUE(completed) << completed.error().Message();
  EXPECT_EQ(completed->text(), "done by c1");
  // Setting the field to its zero value still marks it as present. The second request must arrive
  // with a temperature of 0 and not look like the first, which left it unset.
  request.set_temperature(0);
  ASSERT_TRUE(Complete(ctx, *t.client, request, Priority::kInteractive));
  ASSERT_EQ(m->completes.size(), 2u);
  EXPECT_FALSE(m->completes[0].has_temperature());  // the provider's default
  EXPECT_TRUE(m->completes[1].has_temperature());   // asks for 0
  EXPECT_EQ(m->completes[1].temperature(), 0);

  auto stream = Chat(ctx, *t.client, pb::ChatRequest(), Priority::kInteractive);
  ASSERT_TRUE(stream) << stream.error().Message();
  std::string text;
  std::vector<std::string> calls;
  // The bar after each delta makes frame borders visible: three separate frames give "Hel|lo|!|",
  // while merged ones would give "Hello!|".
  while (stream->Next()) {
    if (stream->Frame().has_tool_call()) calls.push_back(stream->Frame().tool_call().name());
    else text += stream->Frame().text_delta() + "|";
  }
  // Next returns false both at the end and on an error, so Err has to be checked before the
  // collected text means anything.
  ASSERT_FALSE(stream->Err()) << stream->Err().Message();
  EXPECT_EQ(text, "Hel|lo|!|");
  EXPECT_EQ(calls, std::vector<std::string>{"note_read"});
  auto finish = stream->Finish();
  ASSERT_TRUE(finish);
  EXPECT_EQ(finish->reason(), pb::FINISH_REASON_TOOL_CALLS);
  EXPECT_TRUE(stream->Close());

  pb::EmbedRequest one;
  one.add_texts("a");
  auto embedded = Embed(ctx, *t.client, one, Priority::kBackground);
  ASSERT_TRUE(embedded) << embedded.error().Message();
  EXPECT_EQ(embedded->vectors_size(), 1);
  pb::EmbedRequest two;
  two.add_texts("a");
  two.add_texts("b");
  // The provider's single vector for two texts is a valid message, so the mismatch is caught by
  // the count check on the caller's side and not by decoding.
  auto short_answer = Embed(ctx, *t.client, two, Priority::kBackground);
  ASSERT_FALSE(short_answer);
  EXPECT_EQ(short_answer.error().Message(), "llm: llm.embed answered 1 vectors for 2 texts");

  auto profile = GetProfile(ctx, *t.client);
  ASSERT_TRUE(profile) << profile.error().Message();
  EXPECT_EQ(profile->model(), "mini");
  EXPECT_EQ(profile->width(), 384);

  // Taken just before the empty request; an unchanged count afterwards shows that Embed answered
  // by itself.
  const size_t before = t.host.Calls().size();
  auto none = Embed(ctx, *t.client, pb::EmbedRequest(), Priority::kBackground);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->vectors_size(), 0);
  EXPECT_EQ(t.host.Calls().size(), before);  // no call for no texts
  // GetProfile takes no priority argument, yet its call arrives as background. It is the last one
  // recorded because the empty Embed added none.
  EXPECT_EQ(t.host.Calls().back().priority(), v1::PRIORITY_BACKGROUND);  // the profile's
}

// The mounted table is empty; every reply comes from what Program was given for the operation.
TEST(ModelContractTest, BrokenAnswersAndFailuresReachTheCaller) {
  using Reply = v1::HostConnectionServiceCallResponse;
  auto reply = [](auto set) {
    Reply r;
    set(r);
    return r;
  };
  Through t({});
  t.host.Program(kChat, {reply([](Reply& r) {
                   r.mutable_failure()->set_error(v1::CALL_ERROR_CODE_ALL_FAILED);
                   auto* f = r.mutable_failure()->add_failures();
                   f->set_connection_name("a");
                   f->set_reason("rate limited");
                 })});
  const auto ctx = base::Context::Background();
  auto stream = Chat(ctx, *t.client, pb::ChatRequest(), Priority::kInteractive);
  // Opening the stream succeeds even though the host answers with a failure; the error shows only
  // once Next has been called, and Finish fails with it.
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->Next());
  EXPECT_NE(base::As<connection::AllFailedError>(stream->Err()), nullptr);
  EXPECT_FALSE(stream->Finish());

  t.host.Program(kChat, {reply([](Reply& r) { r.set_data("\x0a\xff"); })});
  stream = Chat(ctx, *t.client, pb::ChatRequest(), Priority::kInteractive);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->Next());
  // A second Next after the bad frame stays false and the decode error remains readable through
  // Err.
  EXPECT_FALSE(stream->Next());
  EXPECT_TRUE(stream->Err().Message().starts_with("llm: decode a frame of llm.chat: ")) << stream->Err().Message();
  EXPECT_FALSE(stream->Finish());

  t.host.Program(kChat, {reply([](Reply& r) { r.set_done("\x08"); })});
  stream = Chat(ctx, *t.client, pb::ChatRequest(), Priority::kInteractive);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->Next());
  // The frames ended normally, so Err is still empty. The finish is decoded only by Finish, which
  // fails and leaves its error in Err as well; the order of these checks matters.
  EXPECT_FALSE(stream->Err());
  EXPECT_FALSE(stream->Finish());
  EXPECT_TRUE(stream->Err().Message().starts_with("llm: decode the finish of llm.chat: ")) << stream->Err().Message();

  // The literal is in two pieces because a hex escape takes in every hex digit that follows, and a
  // and b are hex digits. Complete has no stream, so the decode error is the call's own result.
  t.host.Program(kComplete, {reply([](Reply& r) { r.set_done("\x0a\x05" "ab"); })});
  auto completed = Complete(ctx, *t.client, pb::CompleteRequest(), Priority::kInteractive);
  ASSERT_FALSE(completed);
  EXPECT_TRUE(completed.error().Message().starts_with("llm: decode llm.complete: ")) << completed.error().Message();

  t.host.Program(kProfile, {reply([](Reply& r) { r.mutable_failure()->set_error(v1::CALL_ERROR_CODE_NO_CONNECTION); })});
  auto profile = GetProfile(ctx, *t.client);
  ASSERT_FALSE(profile);
  // Compared with the shared error value, so callers can tell a missing connection from other
  // failures without reading the message.
  EXPECT_EQ(profile.error(), connection::ErrNoConnection());
}

}  // namespace
}  // namespace quorl::plugin::sdk::contracts::llm
