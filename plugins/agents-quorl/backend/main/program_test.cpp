// The assistant's program as the host runs it: started with its token on
// standard input, its tasks answered through a stand-in host whose
// connection service hands "llm.chat" to the model connection plugin's
// program (talking to a scripted model service) and whose tool service
// offers a "note_read" tool.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/io.h"
#include "platform/process.h"
#include "platform/testing/plugin_program.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/server/hostcall/hostcall.h"
#include "plugin/sdk/server/testing/serving.h"
#include "plugin/sdk/testing/fakehost/connections.h"
#include "plugin/sdk/tools/tools.h"
#include "quorl/v1/provider.pb.h"
#include "quorl/v1/quorlv1connect/provider.connect.h"
#include "shared/protocol/connect/auth.h"
#include "shared/protocol/connect/curl_client.h"
#include "shared/protocol/connect/http.h"
#include "shared/protocol/connect/loopback_server.h"

namespace quorl::plugins::agents_quorl::backend {
namespace {

namespace serving = plugin::sdk::server::testing;
namespace fakehost = plugin::sdk::testing::fakehost;
namespace connect = shared::protocol::connect;
namespace pb = ::quorl::acp;
using nlohmann::json;

// Fixes the child environment and the token, so the programs under test differ only in their path
// and extra variables.
struct Program : platform::testing::PluginProgram {
  Program(const char* path, std::vector<std::string> env)
      : PluginProgram(path, plugin::sdk::server::hostcall::GetChildEnvironment(), std::move(env)) {}
  bool Start() { return PluginProgram::Start(serving::kToken); }
};

// A model service that answers each chat request with the next scripted
// answer: a status and a body of server-sent events.
class ScriptedModels {
 public:
  // The defaults let a test write only what matters: {.events = ...} is a successful stream and
  // {.status = 401} a refusal without events.
  struct Answer {
    int status = 200;
    std::vector<std::string> events;  // JSON objects; empty with an error status
  };

  // The handler captures this, so the object must stay at one address while the server runs; Road
  // holds it as a direct member.
  ScriptedModels() {
    auto started = connect::LoopbackServer::Start(connect::HandlerFunc([this](auto& request, auto& response) {
      Serve(request, response);
    }));
    EXPECT_TRUE(started);
    if (started) server_ = std::move(*started);
  }
  // Serve does not look at the path, so any request to this server takes the next scripted answer.
  std::string BaseUrl() const { return server_->BaseUrl() + "/v1"; }
  // Push one answer for each model request a task is expected to make, before the task starts.
  void Push(Answer answer) {
    std::lock_guard lock(mu_);
    script_.push_back(std::move(answer));
  }
  // Returns a copy made under the lock, because the server may be adding a request at the same
  // time.
  std::vector<json> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve(connect::HttpRequest& request, connect::ResponseWriter& response) {
    // The body is read before the lock is taken, so a slow sender does not hold up Push or
    // Requests.
    std::string body = request.body ? base::ReadAll(*request.body).value_or("") : "";
    // The answer when the script has run out: one request too many shows up as a failure rather
    // than a wait.
    Answer answer{.status = 500};
    {
      std::lock_guard lock(mu_);
      // Parsing without exceptions turns a bad body into a discarded value, and the request is
      // still recorded, so the count stays right.
      requests_.push_back(json::parse(body, nullptr, false));
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (answer.status != 200) {
      // Headers are set before WriteHeader, which sends the status line with them.
      response.header().Set("Content-Type", "application/json");
      response.WriteHeader(answer.status);
      (void)response.Write(R"({"error":{"message":"scripted failure"}})");
      return;
    }
    response.header().Set("Content-Type", "text/event-stream");
    response.WriteHeader(200);
    // Each event is a data line closed by a blank line, and [DONE] tells the client that the
    // stream is over. The lock is already released here, as the answer was moved out of the
    // script.
    for (const auto& event : answer.events) (void)response.Write("data: " + event + "\n\n");
    (void)response.Write("data: [DONE]\n\n");
  }

  // Guards the script and the recorded requests, which the server's handler and the test both use.
  mutable std::mutex mu_;
  std::deque<Answer> script_;
  std::vector<json> requests_;
  // Declared last, so it is destroyed first: the handler can no longer run once the mutex and the
  // script go away.
  std::unique_ptr<connect::LoopbackServer> server_;
};

std::string TextEvent(std::string text) {
  json chunk;
  // Indexing a null value creates the object or array on the way, so this builds
  // {"choices":[{"delta":{"content":"..."}}]}.
  chunk["choices"][0]["delta"]["content"] = std::move(text);
  return chunk.dump();
}
std::string CallEvent(std::string id, std::string name, std::string arguments) {
  json chunk;
  // The whole call fits in one chunk. Its arguments stay a JSON string inside the JSON, so they
  // are escaped once more when dumped.
  chunk["choices"][0]["delta"]["tool_calls"][0] = {
      {"index", 0}, {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
  return chunk.dump();
}
std::string FinishEvent(std::string reason) {
  json chunk;
  // The delta is an empty object rather than missing, and the reason comes in a chunk of its own
  // after the content.
  chunk["choices"][0]["delta"] = json::object();
  chunk["choices"][0]["finish_reason"] = std::move(reason);
  return chunk.dump();
}

// Fields ties the member to its JSON name, which is how {"path":"a.md"} ends up in path.
struct NoteReadArgs {
  std::string path;
  static constexpr auto Fields() {
    return std::tuple{plugin::sdk::tools::Describe(&NoteReadArgs::path, "path", "the note to read")};
  }
};
struct NoteReadResult {
  std::string text;
  static constexpr auto Fields() {
    return std::tuple{plugin::sdk::tools::Describe(&NoteReadResult::text, "text", "the text of the note")};
  }
};

// The stand-in host, the model plugin and the assistant, wired as the
// desktop program wires them.
struct Road {
  // The members stand in order of dependence, and destruction runs the other way: the assistant
  // goes first and the scripted models last.
  ScriptedModels models;
  std::unique_ptr<Program> llm;
  std::unique_ptr<fakehost::ConnectionHost> connections;
  std::unique_ptr<connect::LoopbackServer> host;
  std::unique_ptr<Program> assistant;

  Road() {
    // The model plugin starts first because its URL is needed for the host's options, and the host
    // must listen before the assistant can be given its port.
    llm = std::make_unique<Program>(QUORL_CONNECTIONS_LLM, std::vector<std::string>{});
    EXPECT_TRUE(llm->Start());
    ::quorl::v1::CallRowField model_field;
    // This field makes the row's model selectable, and the option "model" of a task ends up in it.
    model_field.set_key("model");
    model_field.set_options_from("llm.models");
    fakehost::ConnectionHostOptions options{
        .token = serving::kToken, .provider_url = llm->Url(), .provider_token = serving::kToken};
    // The row's base URL leads the model plugin to the scripted service. Its id holds a bar on
    // purpose of the encoding that Task has to use.
    options.rows["llm.chat"] = {{.id = "w|1",
                                 .name = "Work",
                                 .type = "openai-compatible",
                                 .fields = {{"baseUrl", models.BaseUrl()}},
                                 .secrets = {{"apiKey", "sk-test"}},
                                 .row_fields = {model_field}}};
    connections = std::make_unique<fakehost::ConnectionHost>(options);

    auto registry = std::make_shared<plugin::sdk::tools::Registry>();
    auto added = plugin::sdk::tools::Add<NoteReadArgs>(
        *registry,
        {.Name = "note_read", .Title = "Read note", .Description = "Reads a note.",
         .Effect = plugin::sdk::tools::Effect::kReadOnly, .Instructions = {"Read before you answer."}},
        [](const base::Context&, const NoteReadArgs& args) -> base::Result<NoteReadResult> {
          return NoteReadResult{.text = "the text of " + args.path};
        });
    EXPECT_TRUE(added);
    // Both services share one server, since the assistant is told only a single port.
    auto router = std::make_shared<connect::Router>();
    router->Mount("/quorl.v1.HostConnectionService/", connections->Handler());
    // The tool service checks the bearer token itself, so a call by the assistant without the
    // right one would be turned away.
    router->Mount(plugin::sdk::tools::NewHandler(
        registry, {connect::WithInterceptors({connect::NewBearerTokenCheck(serving::kToken, "wrong token")})}));
    auto started = connect::LoopbackServer::Start(router);
    EXPECT_TRUE(started);
    host = std::move(*started);
    const std::string port = host->BaseUrl().substr(host->BaseUrl().rfind(':') + 1);
    // The host hands the token both in the environment and on standard input.
    assistant = std::make_unique<Program>(
        QUORL_AGENTS_QUORL,
        std::vector<std::string>{"QUORL_HOST_PORT=" + port, std::string("QUORL_PLUGIN_TOKEN=") + serving::kToken});
    EXPECT_TRUE(assistant->Start());
  }
  ~Road() {
    // A test may stop the assistant itself and reset the pointer, so it can be null here. It is
    // stopped before the model plugin it depends on, and both must exit with 0.
    if (assistant) {
      EXPECT_EQ(assistant->Stop().code, 0);
    }
    if (llm) {
      EXPECT_EQ(llm->Stop().code, 0);
    }
  }

  // Both optionals stay empty when the call cannot be opened, so a test checks them before it
  // reads them.
  struct Outcome {
    std::vector<pb::TaskFrame> frames;
    std::optional<pb::TaskDone> done;
    std::optional<::quorl::v1::ProviderFailure> failure;
  };

  // One "acp.task" call of the assistant, as the host makes it.
  Outcome Task(const pb::TaskRequest& request, std::string model = "w%7C1|m1") {
    // The client talks to the assistant's own server and sends the token with the call.
    auto client = ::quorl::v1::quorlv1connect::NewProviderServiceClient(
        connect::NewCurlClient(), assistant->Url(),
        {connect::WithInterceptors({connect::NewBearerTokenSender(serving::kToken)})});
    connect::Request<::quorl::v1::ProviderServiceCallRequest> call;
    call.mutable_msg()->set_operation("acp.task");
    call.mutable_msg()->set_payload(request.SerializeAsString());
    call.mutable_msg()->mutable_call()->set_connection_id("assistant");
    // An empty model leaves the option out altogether. The default w%7C1|m1 means row w|1 and
    // model m1: the bar within the id is percent-encoded, so the plain bar can only be the
    // separator.
    if (!model.empty()) (*call.mutable_msg()->mutable_call()->mutable_options())["model"] = model;
    Outcome out;
    auto frames = client->Call(base::Context::Background(), call);
    EXPECT_TRUE(frames) << frames.error().Message();
    if (!frames) return out;
    // Reads until the stream ends, keeping the data frames in order; done and failure are stored
    // apart from them.
    while ((*frames)->Receive()) {
      const auto& frame = (*frames)->Msg();
      if (frame.has_data()) {
        out.frames.emplace_back().ParseFromString(frame.data());
      } else if (frame.has_done()) {
        out.done.emplace().ParseFromString(frame.done());
      } else if (frame.has_failure()) {
        out.failure = frame.failure();
      }
    }
    return out;
  }
};

pb::TaskRequest Prompt(std::string text) {
  pb::TaskRequest request;
  request.set_prompt(std::move(text));
  return request;
}

TEST(ProgramTest, AnswersATaskWithAToolCallThroughTheHost) {
  Road road;
  // The same marker goes into the prompt, the attached note and the model's answer, so a leak from
  // any of the three can be found in the standard error below.
  const std::string marker = "MARKER-5f1d-private";
  // One task takes two model requests: the first answer asks for the tool, and the second, given
  // its result, ends the turn.
  road.models.Push({.events = {CallEvent("call_1", "note_read", R"({"path":"a.md"})"), FinishEvent("tool_calls")}});
  road.models.Push({.events = {TextEvent("It says "), TextEvent(marker), FinishEvent("stop")}});
  auto request = Prompt("What does a.md say? " + marker);
  auto* note = request.add_context_notes();
  note->set_path("b.md");
  note->set_title("B");
  note->set_text("attached " + marker);

  auto outcome = road.Task(request);
  ASSERT_FALSE(outcome.failure) << outcome.failure->DebugString();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.done->stop_reason(), pb::STOP_REASON_END_TURN);
  // Only a minimum is checked, because the text may come in a varying number of chunks: frame 0 is
  // the call, frame 1 its update, and the rest is text.
  ASSERT_GE(outcome.frames.size(), 3u);
  const auto& call = outcome.frames[0].tool_call();
  EXPECT_EQ(call.tool_call_id(), "call_1");
  EXPECT_EQ(call.kind(), pb::TOOL_KIND_READ);
  EXPECT_EQ(call.status(), pb::TOOL_CALL_STATUS_IN_PROGRESS);
  // The title shown is the one registered with the tool, not its name.
  EXPECT_EQ(call.title(), "Read note");
  EXPECT_EQ(outcome.frames[1].tool_call_update().status(), pb::TOOL_CALL_STATUS_COMPLETED);
  std::string text;
  for (size_t i = 2; i < outcome.frames.size(); ++i) {
    ASSERT_TRUE(outcome.frames[i].has_agent_message_chunk());
    // The chunks must share one message id, so that the receiver can join them into a single
    // message.
    EXPECT_EQ(outcome.frames[i].agent_message_chunk().message_id(), "message-2");
    text += outcome.frames[i].agent_message_chunk().text();
  }
  EXPECT_EQ(text, "It says " + marker);

  auto requests = road.models.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["model"], "m1");
  EXPECT_EQ(requests[0]["messages"][0]["role"], "system");
  // The system message here is the tool's own instruction, which has travelled from the registry
  // through the host's listing.
  EXPECT_EQ(requests[0]["messages"][0]["content"], "Read before you answer.");
  EXPECT_EQ(requests[0]["tools"][0]["function"]["name"], "note_read");
  // The second request must end with the tool's result under the id of the call it answers. Its
  // content is searched rather than compared, as the text may be wrapped.
  const auto& last = requests[1]["messages"].back();
  EXPECT_EQ(last["role"], "tool");
  EXPECT_EQ(last["tool_call_id"], "call_1");
  EXPECT_NE(last["content"].get<std::string>().find("the text of a.md"), std::string::npos) << last.dump();

  // Nothing of the conversation reaches the plugin's standard error.
  const auto ended = road.assistant->Stop();
  EXPECT_EQ(ended.code, 0);
  const std::string& err = ended.stderr_text;
  EXPECT_EQ(err.find(marker), std::string::npos) << err;
  // Already stopped above; clearing the pointer keeps the destructor from stopping it again.
  road.assistant.reset();
}

TEST(ProgramTest, FailuresReachTheHostAsTheirReasons) {
  Road road;
  {
    // No model chosen.
    auto outcome = road.Task(Prompt("hi"), "");
    // The task fails as an invalid request, but one message frame still comes with it to tell the
    // user what to do.
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), ::quorl::v1::FAILURE_KIND_STOP);
    EXPECT_EQ(outcome.failure->reason(), ::quorl::v1::FAILURE_REASON_INVALID_REQUEST);
    ASSERT_EQ(outcome.frames.size(), 1u);
    EXPECT_EQ(outcome.frames[0].agent_message_chunk().text(), "Choose a model.");
  }
  {
    // The model service refuses the key: the row fails, and its reason stops the task.
    road.models.Push({.status = 401});
    // The 401 passes through the model plugin and the host, and must still arrive as a rejected
    // key and not as a general failure.
    auto outcome = road.Task(Prompt("hi"));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), ::quorl::v1::FAILURE_KIND_STOP);
    EXPECT_EQ(outcome.failure->reason(), ::quorl::v1::FAILURE_REASON_REJECTED_KEY);
  }
}

TEST(ProgramTest, FollowsTheSettingsPushAndTellsTheModelOfAnUnknownTool) {
  Road road;
  shared::protocol::connect::Request<::quorl::v1::ConfigureRequest> push;
  (*push.mutable_msg()->mutable_values())["maxSteps"] = "2";
  // The settings go to the running assistant before the task starts, so the limit of two steps
  // applies to it.
  auto configured = serving::Lifecycle(road.assistant->Url())->Configure(base::Context::Background(), push);
  ASSERT_TRUE(configured) << configured.error().Message();
  // No tool named nope is registered. The failure must go back to the model as text and let the
  // task continue with the next answer.
  road.models.Push({.events = {CallEvent("c1", "nope", "{}"), FinishEvent("tool_calls")}});
  road.models.Push({.events = {CallEvent("c2", "note_read", R"({"path":"x.md"})"), FinishEvent("tool_calls")}});
  // The limit is reached after two requests, so this answer stays in the script.
  road.models.Push({.events = {TextEvent("never asked"), FinishEvent("stop")}});

  auto outcome = road.Task(Prompt("loop"));
  ASSERT_FALSE(outcome.failure) << outcome.failure->DebugString();
  ASSERT_TRUE(outcome.done);
  EXPECT_EQ(outcome.done->stop_reason(), pb::STOP_REASON_MAX_TURN_REQUESTS);
  // Each of the two calls gives a start frame and an update: 0 and 1 belong to c1, 2 and 3 to c2.
  ASSERT_EQ(outcome.frames.size(), 4u);
  EXPECT_EQ(outcome.frames[0].tool_call().kind(), pb::TOOL_KIND_OTHER);
  EXPECT_EQ(outcome.frames[1].tool_call_update().status(), pb::TOOL_CALL_STATUS_FAILED);
  EXPECT_EQ(outcome.frames[3].tool_call_update().status(), pb::TOOL_CALL_STATUS_COMPLETED);
  auto requests = road.models.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["messages"].back()["content"], R"(error: there is no tool "nope")");
}

TEST(ProgramTest, DoesNotStartWithoutAHostEndpoint) {
  // The process is spawned by the constructor, without a host port in its extra variables, so it
  // exists before Start is tried.
  Program program(QUORL_AGENTS_QUORL, {});
  ASSERT_TRUE(program.spawned.process);
  EXPECT_FALSE(program.Start());
  (void)program.spawned.stdin_writer.Close();
  auto status = program.spawned.process->Wait(base::Context::Background());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  // The message has to name the missing variable, so that the exit code 1 can be explained from
  // the standard error alone.
  EXPECT_NE(program.spawned.stderr_reader.ReadAll().value_or("").find("QUORL_HOST_PORT is not set"),
            std::string::npos);
}

}  // namespace
}  // namespace quorl::plugins::agents_quorl::backend
