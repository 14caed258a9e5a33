/*
 * Connects the host's clients to the refresh runner and the note use case, and puts both behind
 * JSON handlers, two agent tools, a settings callback and an index event. Mount builds these parts
 * once through GetParts and then registers handlers that borrow raw pointers into them, so the App
 * has to outlive the server's use of the handlers. API requests act on the vault the window shows,
 * tool calls on the vault named in their context, and index events on the vault in their text.
 * Problems of a query travel inside a successful answer, while failures travel as errors.
 */
#include "tools-saved-search/backend/service/service.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/sdk/clock/clock.h"
#include "plugin/sdk/host/client.h"
#include "plugin/sdk/host/domain/errors.h"
#include "plugin/sdk/host/queue.h"
#include "plugin/sdk/host/search.h"
#include "plugin/sdk/host/store.h"
#include "plugin/sdk/server/api.h"
#include "tools-saved-search/backend/internal/adapter/logging/logging.h"
#include "tools-saved-search/backend/internal/adapter/random/random.h"
#include "tools-saved-search/backend/searchnote/searchnote.h"

namespace quorl::plugins::tools_saved_search::backend::service {

namespace host = sdk::host;
namespace server = sdk::server;
namespace tools = sdk::tools;
using nlohmann::json;

namespace {

constexpr std::string_view kCreateDescription =
    "Save a search query as a note of the vault, so the person can open it and see its results, which stay up to "
    "date as the vault changes. Try the query with library_query first and save the query that answers the "
    "request. The note holds the query in a quorl-query block. Reranking and the number of results are part of the "
    "query: .rerank(\"\u2026\") and .top(N). Returns the path of the note and how many results its first run "
    "found. A query that is not valid returns its problems and writes nothing.";
constexpr std::string_view kUpdateDescription =
    "Change the query of a saved search note. The search runs again at once with the new query. A query that is "
    "not valid returns its problems and changes nothing.";
// Both tools hand over this same list, so a sentence added here reaches the agent for create and
// update alike.
const std::vector<std::string> kInstructions = {
    "Write the string of a CEL condition in single quotes when the text holds double quotes, for example "
    "words('\"harbor master\" NEAR tides').",
    "Link the saved search note where you mention it, as a markdown link to the uri that saved_search_create "
    "returns."};

// The host's clients behind the plugin's ports.
class HostNotes final : public ports::Notes, public ports::NoteLookup {
 public:
  explicit HostNotes(host::Client c) : c_(std::move(c)) {}
  base::Result<host::FileContent> Read(const base::Context& ctx, std::string_view path) const override {
    return c_.Read(ctx, path);
  }
  // The baseline goes to the host with the content; Create has none, as there is no earlier state
  // of the file to compare with.
  base::Result<host::domain::FileStat> Write(const base::Context& ctx, std::string_view path, std::string content,
                                             const host::domain::FileStat& baseline) const override {
    return c_.Write(ctx, path, std::move(content), baseline);
  }
  base::Result<void> Create(const base::Context& ctx, std::string_view path, std::string content) const override {
    return c_.Create(ctx, path, std::move(content));
  }
  base::Result<void> Scan(const base::Context& ctx, std::vector<std::string> paths) const override {
    return c_.Scan(ctx, std::move(paths));
  }
  base::Result<std::vector<std::string>> GetPathsOfType(const base::Context& ctx,
                                                        std::string_view type) const override {
    // The port speaks plain strings, so the host's NoteType is made here and stays out of the use
    // cases.
    return c_.GetPathsOfType(ctx, host::domain::NoteType(type));
  }
  base::Result<std::map<std::string, host::domain::NoteRef>> GetNotes(const base::Context& ctx,
                                                                      std::vector<std::string> paths) const override {
    return c_.GetNotes(ctx, std::move(paths));
  }

 private:
  host::Client c_;
};

// Holds a client that is not bound to a vault, because its one question is which vault the window
// shows.
class HostWindow final : public ports::Window {
 public:
  explicit HostWindow(host::Client c) : c_(std::move(c)) {}
  base::Result<host::domain::Vault> GetVault(const base::Context& ctx) const override { return c_.GetVault(ctx); }

 private:
  host::Client c_;
};

// The id that StartSearch returns is what GetSearch and RemoveSearch take. It belongs to the vault
// this client was bound to, so all three calls must go through adapters of the same vault.
class HostSearch final : public ports::Search {
 public:
  explicit HostSearch(host::SearchClient c) : c_(std::move(c)) {}
  base::Result<std::string> StartSearch(const base::Context& ctx, const host::SearchStart& start) const override {
    return c_.StartSearch(ctx, start);
  }
  base::Result<host::SearchState> GetSearch(const base::Context& ctx, std::string_view id,
                                            const host::SearchRead& read) const override {
    return c_.GetSearch(ctx, id, read);
  }
  base::Result<void> RemoveSearch(const base::Context& ctx, std::string_view id) const override {
    return c_.RemoveSearch(ctx, id);
  }
  base::Result<host::SearchFunctions> ListSearchFunctions(const base::Context& ctx) const override {
    return c_.ListSearchFunctions(ctx);
  }

 private:
  host::SearchClient c_;
};

// Passes file names through unchanged; nothing here adds the vault to a name, the separation rests
// on the client that NewHosts binds with With(id).
class HostStore final : public ports::Store {
 public:
  explicit HostStore(host::StoreClient c) : c_(std::move(c)) {}
  base::Result<std::string> Read(const base::Context& ctx, std::string_view name) const override {
    return c_.Read(ctx, name);
  }
  base::Result<void> Write(const base::Context& ctx, std::string_view name, std::string content) const override {
    return c_.Write(ctx, name, std::move(content));
  }
  base::Result<void> Delete(const base::Context& ctx, std::string_view name) const override {
    return c_.Delete(ctx, name);
  }
  base::Result<std::vector<host::StoreFile>> List(const base::Context& ctx) const override { return c_.List(ctx); }

 private:
  host::StoreClient c_;
};

// One instance serves the runner for every vault: NewHosts gives it the queue client without
// binding it to a vault.
class HostTasks final : public ports::Tasks {
 public:
  explicit HostTasks(host::QueueClient c) : c_(std::move(c)) {}
  base::Result<void> ReportTask(const base::Context& ctx, const host::Task& task) const override {
    return c_.ReportTask(ctx, task);
  }
  base::Result<void> FinishTask(const base::Context& ctx, std::string_view id) const override {
    return c_.FinishTask(ctx, id);
  }

 private:
  host::QueueClient c_;
};

// Requests: one JSON object; keys are read without regard to case, as the
// SDK's pages spell them freely.
struct PathRequest {
  std::string path;
  std::string query;
};

// Found by nlohmann through argument-dependent lookup, so it has to stay in the namespace of
// PathRequest. A null request, a missing key and a null value all leave the empty defaults; a
// value of another type, such as {"path": 3}, makes get throw.
void from_json(const json& j, PathRequest& r) {
  if (j.is_null()) return;
  // 302 is the library's id for a value of the wrong type, the same one get<std::string>() throws,
  // so both mistakes surface as one kind of exception.
  if (!j.is_object()) throw json::type_error::create(302, "the request is not a JSON object", &j);
  if (const json* p = server::FindMember(j, "path"); p && !p->is_null()) r.path = p->get<std::string>();
  if (const json* q = server::FindMember(j, "query"); q && !q->is_null()) r.query = q->get<std::string>();
}

struct Empty {};
// Accepts any request body, since the handler that uses it needs no input.
void from_json(const json&, Empty&) {}

json ProblemJson(const resultcache::Problem& p) {
  json j = {{"line", p.Line}, {"column", p.Column}};
  if (p.EndLine != 0) j["endLine"] = p.EndLine;
  if (p.EndColumn != 0) j["endColumn"] = p.EndColumn;
  j["message"] = p.Message;
  return j;
}

json ProblemsJson(const std::vector<resultcache::Problem>& problems) {
  // Starts as an array because a default json is null; with no problems the answer holds [] and
  // not null.
  json list = json::array();
  for (const auto& p : problems) list.push_back(ProblemJson(p));
  return list;
}

// Leaves out what is not set, in two ways: numbers and strings such as page and chapter count as
// unset when 0 or empty, while the seconds and the score are tested for presence. A
// PositionSeconds that holds 0 is therefore still written, as the start of a recording is a real
// position.
json ResultJson(const resultcache::Result& r) {
  json j = {{"path", r.Path}, {"title", r.Title}, {"kind", r.Kind}};
  if (r.Place) {
    // An explicit object, so a Place with none of its fields set comes out as {} and not as null.
    json place = json::object();
    if (r.Place->Page != 0) place["page"] = r.Place->Page;
    if (r.Place->PositionSeconds) place["positionSeconds"] = *r.Place->PositionSeconds;
    if (r.Place->EndSeconds) place["endSeconds"] = *r.Place->EndSeconds;
    if (!r.Place->CFI.empty()) place["cfi"] = r.Place->CFI;
    if (!r.Place->Chapter.empty()) place["chapter"] = r.Place->Chapter;
    j["place"] = std::move(place);
  }
  if (!r.Text.empty()) j["text"] = r.Text;
  j["start"] = r.Start;
  j["length"] = r.Length;
  j["line"] = r.Line;
  j["uri"] = r.URI;
  if (r.Score) j["score"] = *r.Score;
  if (r.IsWholeFile) j["isWholeFile"] = true;
  return j;
}

// Writes every key in every answer, unlike ResultJson: a time that is not set becomes "" and an
// empty list becomes []. Problems come from the state and not from its record, so results of an
// earlier run can stand beside errors of the present query.
json NewResultsResponse(const std::string& path, const refresh::State& s) {
  json results = json::array();
  for (const auto& r : s.Record.Results) results.push_back(ResultJson(r));
  json warnings = json::array();
  for (const auto& w : s.Record.Warnings) warnings.push_back(w);
  return json{{"path", path},
              {"title", s.Title},
              {"query", s.Query},
              {"computedAt", FormatTime(s.Record.ComputedAt)},
              {"failedAt", s.Record.FailedAt ? FormatTime(*s.Record.FailedAt) : ""},
              {"failure", s.Record.Failure},
              {"isStale", s.IsStale},
              {"isRunning", s.IsRunning},
              {"order", s.Record.Order},
              {"results", std::move(results)},
              {"warnings", std::move(warnings)},
              {"errors", ProblemsJson(s.Problems)}};
}

// Gives the page a code it can act on for the expected failures of a note. The path in the message
// is the one the request sent. Any error not matched here goes back unchanged, so a new expected
// error of the use cases needs its own branch.
base::Error ConvertNoteError(const std::string& path, const base::Error& err) {
  if (base::Is(err, host::domain::ErrNotFound())) return server::NewAPIError("not_found", "there is no note at " + path);
  if (base::Is(err, searchnote::ErrNotSearch())) {
    return server::NewAPIError("invalid_argument", path + " is not a saved search");
  }
  // Keeps the message of the error itself, where the other branches write their own.
  if (base::Is(err, savedsearch::ErrNoteChanged())) return server::NewAPIError("failed_precondition", err.Message());
  if (base::Is(err, host::domain::ErrNoVault())) {
    return server::NewAPIError("failed_precondition", "the window shows no vault");
  }
  return err;
}

SavedOutput NewSavedOutput(const savedsearch::Output& o) {
  SavedOutput out;
  out.path = o.Path;
  out.uri = o.URI;
  out.resultCount = o.ResultCount;
  out.order = o.Order;
  out.computedAt = FormatTime(o.ComputedAt);
  out.warnings = o.Warnings;
  // Filled by position: the first four members are all int64_t, so reordering them in ToolProblem
  // would swap values here without a compile error.
  for (const auto& p : o.Errors) out.errors.push_back(ToolProblem{p.Line, p.Column, p.EndLine, p.EndColumn, p.Message});
  return out;
}

}  // namespace

std::string FormatTime(base::Time t) {
  // Checked before the conversion, which would otherwise turn an unset time into a printed date.
  if (t.IsZero()) return "";
  // ToRFC3339 writes UTC, and without fractions for whole seconds.
  return base::Time::FromUnixSeconds(t.UnixSeconds()).ToRFC3339();
}

// The order matters on destruction, which runs from the last member to the first: the use case
// borrows the runner, and the runner borrows the Tasks of hosts, so each goes before what it
// points to.
struct App::Parts {
  Hosts hosts;
  std::unique_ptr<refresh::Runner> runner;
  std::unique_ptr<savedsearch::UseCase> notes;
};

App::App(std::unique_ptr<settings::Store> settings, base::Clock& clock)
    : settings_(std::move(settings)),
      clock_(clock),
      // The runner's timers own a handle to their clock; this one is lent.
      sharedClock_(&clock, [](base::Clock*) {}),
      log_(std::make_unique<logging::Log>()),
      entropy_(std::make_unique<random::Entropy>()) {}

// Defined here and not in the header, because unique_ptr<Parts> needs the complete Parts to delete
// it.
App::~App() = default;

// Builds the parts on the first call and returns the same pointer afterwards. It needs open_,
// which Mount sets before calling this.
base::Result<App::Parts*> App::GetParts() {
  if (parts_) return parts_.get();
  // A failure returns here with parts_ still empty, so the next call tries to connect again.
  QUORL_ASSIGN_OR_RETURN(Hosts hosts, open_());
  auto parts = std::make_unique<Parts>();
  parts->hosts = std::move(hosts);
  // The closures below capture this raw pointer and ask the store at each call. That is how values
  // set by UpdateSettings take effect without building the runner or the use case anew.
  auto* store = settings_.get();
  parts->runner = std::make_unique<refresh::Runner>(refresh::Options{.open = parts->hosts.Open,
                                                                     .tasks = parts->hosts.Tasks.get(),
                                                                     .log = log_.get(),
                                                                     .settings = [store] { return store->GetSettings(); },
                                                                     .clock = sharedClock_});
  // A copy, so the closure of the use case does not refer back into the Parts that own it.
  auto open = parts->hosts.Open;
  parts->notes = std::make_unique<savedsearch::UseCase>(savedsearch::Options{
      .open = [open](const std::string& vault) { return std::move(open(vault).Notes); },
      .runner = parts->runner.get(),
      .settings = [store] { return savedsearch::Settings{store->GetDefaultFolder()}; },
      .clock = &clock_,
      .entropy = entropy_.get()});
  // Assigned last, so parts_ is either empty or complete and the check at the top of the method
  // can rely on it.
  parts_ = std::move(parts);
  return parts_.get();
}

// Asks the window anew on each request, so a request made after the person switches vaults acts on
// the new one. No shown vault is a failed precondition; other errors pass through as they are.
base::Result<std::string> App::GetShownVault(const base::Context& ctx) {
  QUORL_ASSIGN_OR_RETURN(Parts * parts, GetParts());
  auto vault = parts->hosts.Window->GetVault(ctx);
  if (!vault) {
    if (base::Is(vault.error(), host::domain::ErrNoVault())) {
      return base::Fail(server::NewAPIError("failed_precondition", "the window shows no vault"));
    }
    return base::Fail(vault.error());
  }
  return vault->ID.str();
}

base::Result<std::shared_ptr<tools::Registry>> App::NewRegistry() {
  auto registry = std::make_shared<tools::Registry>();
  QUORL_RETURN_IF_ERROR(tools::Add<CreateInput>(
      *registry,
      tools::Spec{.Name = "saved_search_create",
                  .Title = "Create a saved search",
                  .Description = std::string(kCreateDescription),
                  .Effect = tools::Effect::kReadWrite,
                  .Instructions = kInstructions,
                  .Requires = {"index:read"}},
      [this](const base::Context& ctx, const CreateInput& in) -> base::Result<SavedOutput> {
        const std::string vault = tools::GetVault(ctx);
        if (vault.empty()) return base::Fail(base::NewError("the call names no vault"));
        QUORL_ASSIGN_OR_RETURN(Parts * parts, GetParts());
        QUORL_ASSIGN_OR_RETURN(auto out, parts->notes->Create(ctx, vault, in.title, in.folder, in.query));
        return NewSavedOutput(out);
      }));
  QUORL_RETURN_IF_ERROR(tools::Add<UpdateInput>(
      *registry,
      tools::Spec{.Name = "saved_search_update",
                  .Title = "Update a saved search",
                  .Description = std::string(kUpdateDescription),
                  .Effect = tools::Effect::kReadWrite,
                  .Instructions = kInstructions,
                  .Requires = {"index:read"}},
      [this](const base::Context& ctx, const UpdateInput& in) -> base::Result<SavedOutput> {
        const std::string vault = tools::GetVault(ctx);
        if (vault.empty()) return base::Fail(base::NewError("the call names no vault"));
        QUORL_ASSIGN_OR_RETURN(Parts * parts, GetParts());
        // in.query is handed on as an optional, so the use case can tell a call without a query
        // from one with an empty string.
        QUORL_ASSIGN_OR_RETURN(auto out, parts->notes->Update(ctx, vault, in.path, in.query));
        return NewSavedOutput(out);
      }));
  return registry;
}

base::Result<void> App::UpdateSettings(const base::Context& ctx, const std::map<std::string, std::string>& values) {
  // Comes before the check for parts, so the values are kept even when no runner exists yet to act
  // on them.
  settings_->Update(values);
  if (!parts_) return base::Ok();
  for (const auto& vault : parts_->runner->ListVaults()) {
    // WithoutCancel lets the runs go on after the settings call has returned and its context has
    // ended.
    parts_->runner->StartRunDue(base::WithoutCancel(ctx), vault);
  }
  return base::Ok();
}

base::Result<void> App::Mount(server::Server& s, const sdk::host::Hosts& hosts) {
  // Captures hosts by value, because open_ stays with the App after this call and must not refer
  // to the caller's argument. It has to be set before GetParts, which calls it.
  open_ = [hosts] { return Connect(hosts); };
  QUORL_ASSIGN_OR_RETURN(Parts * parts, GetParts());
  QUORL_ASSIGN_OR_RETURN(auto registry, NewRegistry());
  s.SetConfigure([this](const base::Context& ctx, const server::ConfigValues& values) {
    return UpdateSettings(ctx, values);
  });
  tools::Mount(s, registry);
  auto api = s.NewAPI(kServiceName);
  // These pointers stay valid as long as the App does: parts_ is never replaced once it is set,
  // and the handlers capture them in place of calling GetParts again.
  refresh::Runner* runner = parts->runner.get();
  savedsearch::UseCase* notes = parts->notes.get();
  server::Handle<PathRequest, json>(
      api, "GetResults", [this, runner](const base::Context& ctx, const PathRequest& req) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(std::string vault, GetShownVault(ctx));
        auto state = runner->ReadState(ctx, vault, req.path);
        if (!state) return base::Fail(ConvertNoteError(req.path, state.error()));
        return NewResultsResponse(req.path, *state);
      });
  server::Stream<PathRequest, json>(
      api, "WatchResults",
      [this, runner](const base::Context& ctx, const PathRequest& req,
                     const server::Send<json>& send) -> base::Result<void> {
        QUORL_ASSIGN_OR_RETURN(std::string vault, GetShownVault(ctx));
        // The watch begins before the state is read, so a change that falls between the two waits
        // in the queue. In the other order it would be lost and the page would keep showing the
        // old state.
        auto [changes, stop] = runner->Watch(vault, req.path);
        // Ends the watch on every way out: a failed read, a failed send, or the end of the stream.
        const base::ScopeExit stopping([stop = stop] { stop(); });
        auto state = runner->ReadState(ctx, vault, req.path);
        if (!state) return base::Fail(ConvertNoteError(req.path, state.error()));
        // The first message tells the present state, with computedAt "" for a note without a
        // record. Messages carry only the time and the running flag; the results themselves come
        // from GetResults.
        QUORL_RETURN_IF_ERROR(send(json{{"computedAt", state->HasRecord ? FormatTime(state->Record.ComputedAt) : ""},
                                        {"isRunning", state->IsRunning}}));
        // Runs start only after the first message, so the page hears the state before the changes
        // they cause. The note being watched is asked for first, then whatever is due in the rest
        // of the vault.
        runner->StartRunIfDue(ctx, vault, req.path);
        runner->StartRunDue(ctx, vault);
        while (true) {
          auto change = changes->Pop(ctx);
          // The request ended, or the runner closed the watch.
          if (!change) return base::Ok();
          QUORL_RETURN_IF_ERROR(
              send(json{{"computedAt", FormatTime(change->ComputedAt)}, {"isRunning", change->IsRunning}}));
        }
      });
  server::Handle<PathRequest, json>(
      api, "UpdateSearch", [this, notes](const base::Context& ctx, const PathRequest& req) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(std::string vault, GetShownVault(ctx));
        auto problems = notes->Write(ctx, vault, req.path, req.query);
        if (!problems) return base::Fail(ConvertNoteError(req.path, problems.error()));
        // The request succeeds even when the query has problems; the caller has to look at errors,
        // which is [] when there are none.
        return json{{"errors", ProblemsJson(*problems)}};
      });
  server::Handle<Empty, json>(
      api, "ListSearchFunctions", [this, parts](const base::Context& ctx, const Empty&) -> base::Result<json> {
        QUORL_ASSIGN_OR_RETURN(std::string vault, GetShownVault(ctx));
        // Opens a fresh set of adapters for this request, which lives until the handler returns.
        auto services = parts->hosts.Open(vault);
        QUORL_ASSIGN_OR_RETURN(auto catalog, services.Search->ListSearchFunctions(ctx));
        json list = json::array();
        for (const auto& f : catalog.Functions) {
          list.push_back(json{{"name", f.Name},
                              {"kind", f.Kind},
                              {"summary", f.Summary},
                              {"description", f.Description},
                              {"example", f.Example},
                              {"signatures", f.Signatures}});
        }
        return json{{"functions", std::move(list)}};
      });
  // The registrations above return nothing that is checked, so the API's own error is what tells
  // the caller of a failed one.
  return api.Err();
}

// Takes the vault id from the event's text: "onIndexChanged:v1" has a prefix of 15 characters,
// which leaves "v1". Other events, and the prefix with no id after it, are ignored and count as
// success.
base::Result<void> App::HandleEvent(const base::Context& ctx, std::string_view event) {
  constexpr std::string_view kPrefix = "onIndexChanged:";
  if (!event.starts_with(kPrefix) || event.size() == kPrefix.size()) return base::Ok();
  const std::string vault(event.substr(kPrefix.size()));
  QUORL_ASSIGN_OR_RETURN(Parts * parts, GetParts());
  // Marks first, then starts: the runs that are due are looked for once the records are stale. If
  // marking fails, no run starts and the event reports the error.
  QUORL_RETURN_IF_ERROR(parts->runner->MarkStale(ctx, vault));
  parts->runner->StartRunDue(base::WithoutCancel(ctx), vault);
  return base::Ok();
}

namespace {

Hosts NewHosts(host::Client vaults, host::SearchClient search, host::StoreClient store, host::QueueClient queue) {
  Hosts hosts;
  // The closure holds its own copies of the clients and binds them on each call, so every Open
  // gives new adapters that their caller owns. Copyable captures are required by std::function,
  // and GetParts copies Open.
  hosts.Open = [vaults, search, store](const std::string& vault) {
    const host::domain::VaultID id(vault);
    // Filled by position. The two HostNotes stand for the two note ports; each unique_ptr needs an
    // object of its own.
    return refresh::Vault{std::make_unique<HostNotes>(vaults.With(id)), std::make_unique<HostNotes>(vaults.With(id)),
                          std::make_unique<HostSearch>(search.With(id)), std::make_unique<HostStore>(store.With(id))};
  };
  hosts.Window = std::make_unique<HostWindow>(vaults);
  hosts.Tasks = std::make_unique<HostTasks>(queue);
  return hosts;
}

}  // namespace

base::Result<Hosts> Connect(const sdk::host::Hosts& hosts) {
  QUORL_ASSIGN_OR_RETURN(host::Client vaults, hosts.Vaults());
  QUORL_ASSIGN_OR_RETURN(host::SearchClient search, hosts.Search());
  QUORL_ASSIGN_OR_RETURN(host::StoreClient store, hosts.Store());
  QUORL_ASSIGN_OR_RETURN(host::QueueClient queue, hosts.Queue());
  return NewHosts(std::move(vaults), std::move(search), std::move(store), std::move(queue));
}

base::Result<void> Mount(server::Server& s, const sdk::host::Hosts& hosts) {
  // Kept by the event handler, which the server holds for as long as it
  // serves; the App's handlers borrow it.
  auto app = std::make_shared<App>(std::make_unique<settings::Store>(refresh::Settings{10}, ""), sdk::clock::System());
  // Registered before the App mounts: this closure is the only lasting owner, and without it the
  // App would be destroyed on return while the handlers still point to it.
  s.OnEvent([app](const base::Context& ctx, std::string_view event) { return app->HandleEvent(ctx, event); });
  return app->Mount(s, hosts);
}

}  // namespace quorl::plugins::tools_saved_search::backend::service
