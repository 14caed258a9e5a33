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
//   following the host (each a POST /sdk/<method>):
//     follow {"vault"}: one pass of the vault's file-change feed ("file.added",
//       "file.changed") from the cursor kept in "feed.cursor.json" of the
//       plugin's store; answers the changes handled ({"path", "event"}) and
//       how often the review ran. The host's "onFilesChanged:<vault>" event
//       runs the same pass; followed {} answers every pass of the process so
//       far, with how many the events ran.
//     holdTurn {}: takes a turn of the host's work queue that outlives the
//       call and keeps it; waitedTurn {} answers once the held turn is told
//       that other work waits; releaseTurn {} gives it back.
//     takeTurn {}: waits for a turn, gives it back at once and answers how
//       often the host said the request waits.
//     query {"query", "pageSize"}: a kept search of the shown vault, waited
//       for and paged to its end with its tokens, then removed; answers the
//       paths in order, the page count and the total.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/connection/provider.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/contracts/llm/llm.h"
#include "plugin/sdk/host/changes/changes.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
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

namespace host = sdk::host;

struct FollowAsk {
  std::string vault;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(FollowAsk, vault)
struct Handled {
  std::string path;
  std::string event;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Handled, path, event)
struct Followed {
  std::vector<Handled> changes;
  int reviews = 0;
  int events = 0;  // the passes the host's files-changed events started
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Followed, changes, reviews, events)

// One pass of the feed from the stored cursor.
Result<Followed> FollowOnce(const Context& ctx, const std::string& vaultID) {
  QUORL_ASSIGN_OR_RETURN(auto client, host::NewClientFromEnv());
  QUORL_ASSIGN_OR_RETURN(auto stores, host::NewStoreClientFromEnv());
  const host::domain::VaultID vault(vaultID);
  host::changes::StoreFiles store(stores.With(vault));
  Followed out;
  QUORL_RETURN_IF_ERROR(host::changes::Follow(
      ctx, client.With(vault), store, "feed.cursor.json", {"file.added", "file.changed"},
      [&out](const Context&, const std::vector<host::FileChange>& page) -> Result<void> {
        for (const auto& change : page) out.changes.push_back({change.Path, change.Event});
        return quorl::base::Ok();
      },
      [&out](const Context&) -> Result<void> {
        ++out.reviews;
        return quorl::base::Ok();
      }));
  return out;
}

// Every pass of this process, asked or started by the host's event, one at
// a time: two runs on one cursor would both store it.
class Follower {
 public:
  Result<Followed> Follow(const Context& ctx, const std::string& vault, bool byEvent) {
    std::lock_guard lock(mu_);
    QUORL_ASSIGN_OR_RETURN(auto once, FollowOnce(ctx, vault));
    all_.changes.insert(all_.changes.end(), once.changes.begin(), once.changes.end());
    all_.reviews += once.reviews;
    if (byEvent) ++all_.events;
    return once;
  }
  Result<Followed> Asked(const Context& ctx, const FollowAsk& ask) {
    auto once = Follow(ctx, ask.vault, false);
    if (!once) return quorl::base::Fail(sdk::server::NewAPIError("unavailable", once.error().Message()));
    return once;
  }
  Result<void> OnEvent(const Context& ctx, std::string_view event) {
    auto [vault, ok] = host::ReadFilesChangedEvent(event);
    if (!ok) return quorl::base::Ok();
    QUORL_RETURN_IF_ERROR(Follow(ctx, vault, true));
    return quorl::base::Ok();
  }
  Followed All() {
    std::lock_guard lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  Followed all_;
};

struct Empty {};
inline void to_json(nlohmann::json& j, const Empty&) { j = nlohmann::json::object(); }
inline void from_json(const nlohmann::json&, Empty&) {}
struct Waits {
  int waits = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Waits, waits)

// The one turn holdTurn keeps between calls.
class HeldTurn {
 public:
  Result<Empty> Hold(const Context& ctx) {
    // Asked before the queue too: a second ask would wait behind the turn
    // this plugin holds.
    if (Held()) return quorl::base::Fail(sdk::server::NewAPIError("already_exists", "a turn is held already"));
    auto queue = host::NewInferenceQueue([] { return sdk::server::hostcall::FromEnv(); });
    QUORL_ASSIGN_OR_RETURN(auto turn, queue.Acquire(ctx, {}));
    std::lock_guard lock(mu_);
    if (turn_) return quorl::base::Fail(sdk::server::NewAPIError("already_exists", "a turn is held already"));
    turn_ = std::move(turn);
    return Empty{};
  }
  bool Held() {
    std::lock_guard lock(mu_);
    return turn_ != nullptr;
  }
  Result<Empty> Waited(const Context& ctx) {
    quorl::base::Signal waiting;
    {
      std::lock_guard lock(mu_);
      if (!turn_) return quorl::base::Fail(sdk::server::NewAPIError("failed_precondition", "no turn is held"));
      waiting = turn_->WatchWaiting();
    }
    QUORL_RETURN_IF_ERROR(waiting.Wait(ctx));
    return Empty{};
  }
  Result<Empty> Release() {
    std::unique_ptr<host::Turn> turn;
    {
      std::lock_guard lock(mu_);
      turn = std::move(turn_);
    }
    if (!turn) return quorl::base::Fail(sdk::server::NewAPIError("failed_precondition", "no turn is held"));
    QUORL_RETURN_IF_ERROR(turn->Release());
    return Empty{};
  }

 private:
  std::mutex mu_;
  std::unique_ptr<host::Turn> turn_;
};

Result<Waits> TakeTurn(const Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(auto queue, host::NewQueueClientFromEnv());
  Waits out;
  QUORL_ASSIGN_OR_RETURN(auto turn, queue.EnqueueWork(ctx, {.IsUserStarted = false, .OnWaiting = [&out] { ++out.waits; }}));
  QUORL_RETURN_IF_ERROR(turn->Release());
  return out;
}

struct QueryAsk {
  std::string query;
  int64_t pageSize = 0;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(QueryAsk, query, pageSize)
struct Queried {
  std::vector<std::string> paths;
  int pages = 0;
  int64_t total = 0;
  std::vector<std::string> problems;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Queried, paths, pages, total, problems)

// The asks are bounded: a host that kept answering tokens, or kept running,
// would not keep the call forever.
constexpr int kMostPages = 1000;

Result<Queried> QueryToTheEnd(const Context& ctx, const QueryAsk& ask) {
  QUORL_ASSIGN_OR_RETURN(auto search, host::NewSearchClientFromEnv());
  QUORL_ASSIGN_OR_RETURN(std::string id, search.StartSearch(ctx, {.Query = ask.query,
                                                                  .Priority = host::SearchPriority::kInteractive,
                                                                  .IsBackground = true}));
  Queried out;
  std::string token;
  for (int asked = 0; asked < kMostPages; ++asked) {
    auto state = search.GetSearch(ctx, id, {.Wait = std::chrono::seconds(20), .PageSize = ask.pageSize, .PageToken = token});
    if (!state) {
      (void)search.RemoveSearch(ctx, id);
      return quorl::base::Fail(sdk::server::NewAPIError("unavailable", state.error().Message()));
    }
    for (const auto& problem : state->Errors) out.problems.push_back(problem.Message);
    if (state->IsRunning) continue;  // the wait ended first: ask again
    ++out.pages;
    for (const auto& r : state->Results) out.paths.push_back(r.Path);
    out.total = state->TotalResults;
    if (state->NextPageToken.empty()) break;
    token = state->NextPageToken;
  }
  QUORL_RETURN_IF_ERROR(search.RemoveSearch(ctx, id));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  return sdk::server::Run(argc, argv, [](sdk::server::Server& s, const sdk::host::Hosts&) -> Result<void> {
    auto follower = std::make_shared<Follower>();
    s.OnEvent([follower](const Context& ctx, std::string_view event) { return follower->OnEvent(ctx, event); });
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
    sdk::server::Handle<FollowAsk, Followed>(
        api, "follow", [follower](const Context& ctx, const FollowAsk& ask) { return follower->Asked(ctx, ask); });
    sdk::server::Handle<Empty, Followed>(
        api, "followed", [follower](const Context&, const Empty&) -> Result<Followed> { return follower->All(); });
    auto held = std::make_shared<HeldTurn>();
    sdk::server::Handle<Empty, Empty>(api, "holdTurn", [held](const Context& ctx, const Empty&) { return held->Hold(ctx); });
    sdk::server::Handle<Empty, Empty>(api, "waitedTurn",
                                      [held](const Context& ctx, const Empty&) { return held->Waited(ctx); });
    sdk::server::Handle<Empty, Empty>(api, "releaseTurn", [held](const Context&, const Empty&) { return held->Release(); });
    sdk::server::Handle<Empty, Waits>(api, "takeTurn", [](const Context& ctx, const Empty&) { return TakeTurn(ctx); });
    sdk::server::Handle<QueryAsk, Queried>(api, "query", QueryToTheEnd);
    return api.Err();
  });
}
