// A plugin serving what the host's bridges call, with answers that show
// what reached it:
//   search source: described as "SDK source"/"sdk-v1", width 3, chunk tokens
//     128, no minimum length, concurrency 0, floor hint 0.25; each text's
//     vector is {its length, 1, 0}, each query's {its length, 0, 1}; a search
//     answers "q:<text>" scored 0.5 and "p:<path prefix>" scored the limit.
//   search functions: "hasWord" matches the offered paths that hold the
//     text argument "word" (and names "not-offered.md" too, which the SDK
//     drops), finds a.md to e.md estimating 3, and refuses a call without
//     a text "word" as invalid arguments.
//   connection operations: "llm.complete" answers "echo <last text>
//     model=<row option model>"; "llm.models" lists m1 and m2; "acp.task"
//     streams one answer chunk and ends with END_TURN, or stops with a
//     rejected key for the prompt "refuse"; "connections.detected" finds
//     one connection under the home folder.
//   as a caller: POST /sdk/complete {"text", "model"} runs "llm.complete" on
//     the plugin's own connections through the host ({"text"} answers the
//     completion; a model names the preferred row c1's model), and a failed
//     call answers its text as the error.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/searchfunction/searchfunction.h"
#include "plugin/sdk/searchsource/searchsource.h"
#include "plugin/sdk/server/api.h"
#include "plugin/sdk/server/server.h"

namespace {

namespace sdk = quorl::plugin::sdk;
namespace ss = sdk::searchsource;
namespace sf = sdk::searchfunction;
namespace llm = sdk::contracts::llm;
namespace acp = sdk::contracts::acp;
using quorl::base::Context;
using quorl::base::Result;

class Source final : public ss::Handler {
 public:
  Result<ss::Description> Describe(const Context&) override { return ss::Description{"SDK source", "sdk-v1", 3, 128, 0, 0, 0.25}; }
  Result<std::vector<ss::Vector>> EmbedQueries(const Context&, const std::vector<std::string>& queries) override {
    std::vector<ss::Vector> out;
    for (const auto& q : queries) out.push_back({float(q.size()), 0, 1});
    return out;
  }
  Result<std::vector<ss::Vector>> IndexTexts(const Context&, const ss::Place&, const std::vector<ss::Text>& texts) override {
    std::vector<ss::Vector> out;
    for (const auto& t : texts) out.push_back({float(t.Text.size()), 1, 0});
    return out;
  }
  Result<std::vector<ss::Match>> SearchChunks(const Context&, const ss::Place&, const ss::Query& q) override {
    return std::vector<ss::Match>{{"q:" + q.Text, 0.5}, {"p:" + q.PathPrefix, double(q.Limit)}};
  }
};

Result<void> AddFunctions(sf::Registry& registry) {
  return registry.Add(
      "hasWord",
      sf::Function{
          .Match = [](const Context&, const sf::Call& call, const std::vector<std::string>& paths) -> Result<sf::Matched> {
            auto word = call.Arguments.GetString("word");
            if (!word) return quorl::base::Fail(quorl::base::Errorf("%w: word must be text", sf::ErrInvalidArguments()));
            sf::Matched matched{{"not-offered.md"}, "read " + call.VaultID};
            for (const auto& p : paths) {
              if (p.find(*word) != std::string::npos) matched.Paths.push_back(p);
            }
            return matched;
          },
          .Find = [](const Context&, const sf::Call&, int64_t) -> Result<sf::Found> {
            return sf::Found{{"a.md", "b.md", "c.md", "d.md", "e.md"}, 3, ""};
          }});
}

struct Model final : llm::Completer, llm::ModelLister {
  Result<llm::pb::CompleteResult> Complete(const Context&, const llm::Call& call,
                                           const llm::pb::CompleteRequest& request) override {
    llm::pb::CompleteResult result;
    std::string model = call.Options && call.Options->contains("model") ? call.Options->at("model") : "";
    const std::string last = request.messages().empty() ? "" : request.messages().rbegin()->text();
    result.set_text("echo " + last + " model=" + model);
    return result;
  }
  Result<sdk::connection::ListedOptions> ListModels(const Context&, const llm::Call&,
                                                    const sdk::connection::OptionsQuery&) override {
    return sdk::connection::ListedOptions{{{"m1", "Model 1", ""}, {"m2", "Model 2", ""}}, false};
  }
};

struct Agent final : acp::Runner {
  Result<acp::pb::TaskDone> RunTask(const Context&, const sdk::connection::Call&, const acp::pb::TaskRequest& request,
                                    const acp::Emit& emit) override {
    if (request.prompt() == "refuse") {
      return quorl::base::Fail(sdk::connection::NewStopError(sdk::connection::Reason::kKeyRejected));
    }
    acp::pb::TaskFrame frame;
    frame.mutable_agent_message_chunk()->set_message_id("m1");
    frame.mutable_agent_message_chunk()->set_text("on it: " + request.prompt());
    QUORL_RETURN_IF_ERROR(emit(frame));
    acp::pb::TaskDone done;
    done.set_stop_reason(acp::pb::STOP_REASON_END_TURN);
    return done;
  }
};

struct CompleteAsk {
  std::string text;
  std::string model;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CompleteAsk, text, model)
struct CompleteAnswer {
  std::string text;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CompleteAnswer, text)

Result<CompleteAnswer> CompleteThroughTheHost(const Context& ctx, const CompleteAsk& ask) {
  QUORL_ASSIGN_OR_RETURN(auto client, sdk::connection::NewClientFromEnv());
  llm::pb::CompleteRequest request;
  request.add_messages()->set_text(ask.text);
  std::unique_ptr<sdk::connection::Caller> preferring;
  if (!ask.model.empty()) {
    preferring = client->Prefer({.ConnectionID = "c1", .Options = std::map<std::string, std::string>{{"model", ask.model}}});
  }
  const sdk::connection::Caller& caller = preferring ? *preferring : *client;
  auto done = llm::Complete(ctx, caller, request, sdk::connection::Priority::kInteractive);
  if (!done) return quorl::base::Fail(sdk::server::NewAPIError("unavailable", done.error().Message()));
  return CompleteAnswer{done->text()};
}

}  // namespace

int main(int argc, char** argv) {
  return sdk::server::Run(argc, argv, [](sdk::server::Server& s) -> Result<void> {
    ss::Mount(s, std::make_shared<Source>());
    auto functions = std::make_shared<sf::Registry>();
    QUORL_RETURN_IF_ERROR(AddFunctions(*functions));
    sf::Mount(s, functions);
    auto model = std::make_shared<Model>();
    auto provider = llm::Provide({}, llm::Roles{.Completer = model, .Models = model});
    provider = acp::Provide(std::move(provider), std::make_shared<Agent>());
    provider["connections.detected"] = sdk::connection::ServeDetected(
        [](const Context&, const sdk::connection::Call&) -> Result<std::vector<sdk::connection::DetectedConnection>> {
          const char* home = std::getenv("HOME");
          return std::vector<sdk::connection::DetectedConnection>{
              {"Local agent", {{"bin", "agent"}}, std::string(home ? home : "") + "/.agent/config"}};
        });
    sdk::connection::Mount(s, std::move(provider));
    auto api = s.NewAPI("sdk");
    sdk::server::Handle<CompleteAsk, CompleteAnswer>(api, "complete", CompleteThroughTheHost);
    return quorl::base::Ok();
  });
}
