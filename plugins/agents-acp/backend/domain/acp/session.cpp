/*
 * Talks to one agent process in JSON-RPC messages, from its launch to its end. Open launches it,
 * runs Initialize and then Create, and hands out the session only when both succeed; SetModel,
 * SetReasoning, Prompt and Close follow on that session. They all go through Call, which sends one
 * request and reads the output itself until the answer arrives, so calls must not overlap: one
 * would throw away the other's answer. A watcher thread beside each call handles cancellation, and
 * Halt closes the process exactly once, whoever asks first.
 */
#include "agents-acp/backend/domain/acp/session.h"

#include <condition_variable>
#include <thread>

#include "agents-acp/backend/domain/acp/json.h"
#include "base/format.h"
#include "base/json.h"

namespace quorl::plugins::agents_acp::backend::domain::acp {

namespace jsonrpc = plugin::agents::jsonrpc;
using nlohmann::json;

// ReadError looks for this value to tell an agent that has exited from a read that failed in
// another way.
QUORL_DEFINE_ERROR(ErrEndOfInput, kUnavailable, "the output of the agent ended")

namespace {

base::Error JoinErrors(base::Error a, base::Error b) { return base::Join({std::move(a), std::move(b)}); }

base::Error StopError(const base::Result<void>& stopped) { return stopped ? base::Error() : stopped.error(); }

std::string Trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(start, end - start + 1));
}

bool StartsWithErrorWord(std::string_view line) {
  static constexpr std::string_view kWord = "error:";
  if (line.size() < kWord.size()) return false;
  for (size_t i = 0; i < kWord.size(); ++i) {
    // The cast matters: tolower is undefined for a negative char, which bytes beyond ASCII can be.
    if (std::tolower(static_cast<unsigned char>(line[i])) != kWord[i]) return false;
  }
  return true;
}

// The choices of a select option, flattened depth first: a choice with a
// value, then the members of its group.
bool FlattenChoices(const json& options, std::vector<std::pair<std::string, std::string>>& out) {
  // No options at all is an empty list, which also ends the recursion at a choice without a group.
  if (options.is_null()) return true;
  if (!options.is_array()) return false;
  for (const json& choice : options) {
    std::string value, name;
    if (!wire::Text(choice, "value", value) || !wire::Text(choice, "name", name)) return false;
    // A group's own entry has no value and adds nothing itself. A choice "a" followed by a group
    // holding "b" gives a, b.
    if (!value.empty()) out.emplace_back(value, name);
    const json* nested = nullptr;
    if (!wire::Member(choice, "options", nested) || !FlattenChoices(*nested, out)) return false;
  }
  return true;
}

}  // namespace

// Drops the folders and the last extension: "/usr/bin/agent.sh" gives "agent", and "tool-1.2"
// gives "tool-1".
std::string GetProgramName(std::string_view command) {
  size_t slash = command.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? command : command.substr(slash + 1);
  size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

// Picks the most telling line of the agent's error output: the first one that begins with "error:"
// and says something after it, else the last line. "Loading\nError: no key\nbye" gives "no key".
// The text of err is used only when the output is blank.
base::Error WriteFailureMessage(const base::Error& err, std::string_view tail) {
  std::string trimmed = Trimmed(tail);
  if (trimmed.empty()) return base::NewError(err.Message());
  std::vector<std::string_view> lines;
  std::string_view rest = trimmed;
  while (true) {
    size_t nl = rest.find('\n');
    lines.push_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest = rest.substr(nl + 1);
  }
  for (std::string_view line : lines) {
    std::string t = Trimmed(line);
    // The line is already trimmed, so more than six characters means there is text after the word;
    // a bare "error:" is passed over.
    if (t.size() > 6 && StartsWithErrorWord(t)) return base::NewError(Trimmed(std::string_view(t).substr(6)));
  }
  return base::NewError(Trimmed(lines.back()));
}

std::string WriteListing(const Listing& listing) {
  json out = json::object();
  out["models"] = json::array();
  for (const Model& m : listing.Models) out["models"].push_back({{"id", m.ID}, {"name", m.Name}});
  out["current"] = listing.Current;
  // Levels and the current level are left out when empty; ReadListing takes a missing key as
  // empty, so the listing reads back the same.
  if (!listing.Levels.empty()) {
    out["levels"] = json::array();
    for (const Level& l : listing.Levels) out["levels"].push_back({{"name", l.Name}, {"title", l.Title}});
  }
  if (!listing.Level.empty()) out["level"] = listing.Level;
  return wire::Raw(out);
}

// A missing or null key leaves its field empty, but one value of the wrong type fails the whole
// listing, and what was read so far is dropped.
base::Result<Listing> ReadListing(std::string_view text) {
  auto value = wire::Parse(text);
  Listing listing;
  // The && chain keeps value from being dereferenced when the text was not JSON, and models and
  // levels from being used before Member has set them.
  bool ok = value.has_value() && wire::Text(*value, "current", listing.Current) &&
            wire::Text(*value, "level", listing.Level);
  const json* models = nullptr;
  const json* levels = nullptr;
  ok = ok && wire::Member(*value, "models", models) && wire::Member(*value, "levels", levels) &&
       (models->is_null() || models->is_array()) && (levels->is_null() || levels->is_array());
  if (ok && models->is_array()) {
    for (const json& m : *models) {
      Model model;
      ok = ok && wire::Text(m, "id", model.ID) && wire::Text(m, "name", model.Name);
      listing.Models.push_back(std::move(model));
    }
  }
  if (ok && levels->is_array()) {
    for (const json& l : *levels) {
      Level level;
      ok = ok && wire::Text(l, "name", level.Name) && wire::Text(l, "title", level.Title);
      listing.Levels.push_back(std::move(level));
    }
  }
  if (!ok) return base::Fail(base::NewError("the listing is not readable"));
  return listing;
}

// Goes through the text form, so that WriteListing and ReadListing alone define the format.
// nlohmann::json finds this pair by its names in the namespace of Listing.
void to_json(json& out, const Listing& listing) {
  auto parsed = base::ParseJson(WriteListing(listing));
  out = parsed ? std::move(*parsed) : json();
}

void from_json(const json& in, Listing& listing) {
  auto read = ReadListing(wire::Raw(in));
  // An unreadable value becomes an empty listing; the failure is not reported to the caller.
  listing = read ? std::move(*read) : Listing{};
}

Session::Session(std::unique_ptr<Process> proc, std::string program)
    : proc_(std::move(proc)), program_(std::move(program)) {}

// Ends the process without sending session/close, and an error from closing is lost here; callers
// who want it use Close or Stop.
Session::~Session() { Halt(); }

base::Result<std::unique_ptr<Session>> Session::Open(const base::Context& ctx, Launcher& launcher,
                                                     const std::vector<std::string>& command,
                                                     const std::vector<Server>& servers) {
  if (command.empty()) return base::Fail(base::NewError("no command starts the agent"));
  std::string program = GetProgramName(command.front());
  // The program outlives the request that opened it.
  QUORL_ASSIGN_OR_RETURN(auto proc, launcher.Launch(base::WithoutCancel(ctx), program, command));
  std::unique_ptr<Session> session(new Session(std::move(proc), program));
  // From here on the process is running, so each failure stops it first and reports a stopping
  // error along with its own.
  auto fail = [&](base::Error err) -> base::Result<std::unique_ptr<Session>> {
    return base::Fail(JoinErrors(std::move(err), StopError(session->Stop())));
  };
  if (auto done = session->Initialize(ctx); !done) return fail(done.error());
  // Has to come after Initialize, which reads has_http_servers_ from the reply.
  if (!servers.empty() && !session->has_http_servers_) {
    return fail(base::Errorf("the agent takes no MCP server over HTTP: %s", program));
  }
  if (auto done = session->Create(ctx, servers); !done) return fail(done.error());
  return session;
}

base::Result<void> Session::Initialize(const base::Context& ctx) {
  // Declares neither file access nor a terminal, in keeping with AnswerRequest, which turns down
  // every method but the permission request.
  json params = {{"protocolVersion", 1},
                 {"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
                 {"clientInfo", {{"name", "quorl"}, {"title", "Quorl"}, {"version", "1.0.0"}}}};
  QUORL_ASSIGN_OR_RETURN(std::string result, Call(ctx, "initialize", wire::Raw(params), nullptr));
  auto value = wire::Parse(result);
  const json *caps = nullptr, *session_caps = nullptr, *close = nullptr, *mcp = nullptr;
  // A missing member reads as null and a member of null is null again, so a reply of {} passes and
  // simply announces no capabilities.
  bool ok = value.has_value() && wire::Member(*value, "agentCapabilities", caps) &&
            wire::Member(*caps, "sessionCapabilities", session_caps) && wire::Member(*session_caps, "close", close) &&
            wire::Member(*caps, "mcpCapabilities", mcp) && wire::Bool(*mcp, "http", has_http_servers_);
  if (!ok) {
    return base::Fail(base::Errorf("read the initialize reply of %s: %w", program_,
                                   base::NewError("the reply does not have the shape of one")));
  }
  // Anything but null or false announces support, an empty object included.
  can_close_ = !close->is_null() && !(close->is_boolean() && !close->get<bool>());
  return base::Ok();
}

base::Result<void> Session::Create(const base::Context& ctx, const std::vector<Server>& servers) {
  // Starts as an array, so that no servers are sent as [] and not as null.
  json list = json::array();
  for (const Server& s : servers) {
    list.push_back({{"type", "http"},
                    {"name", s.Name},
                    {"url", s.URL},
                    {"headers", json::array({{{"name", "Authorization"}, {"value", "Bearer " + s.Token}}})}});
  }
  json params = {{"cwd", proc_->Dir()}, {"mcpServers", std::move(list)}};
  QUORL_ASSIGN_OR_RETURN(std::string result, Call(ctx, "session/new", wire::Raw(params), nullptr));
  auto unreadable = [&](std::string_view why) {
    return base::Fail(base::Errorf("read the session of %s: %w", program_, base::NewError(std::string(why))));
  };
  auto value = wire::Parse(result);
  if (!value) return unreadable("the answer is not JSON");
  std::string id;
  // These point into value, which therefore has to live until the end of the method.
  const json *options = nullptr, *models = nullptr;
  if (!wire::Text(*value, "sessionId", id) || !wire::Member(*value, "configOptions", options) ||
      !wire::Member(*value, "models", models) || !(options->is_null() || options->is_array())) {
    return unreadable("the answer does not have the shape of one");
  }
  // Read everything first, so that an unreadable answer changes nothing.
  struct Select {
    std::string id, category, type, current;
    std::vector<std::pair<std::string, std::string>> choices;
  };
  std::vector<Select> selects;
  if (options->is_array()) {
    for (const json& option : *options) {
      Select s;
      const json* choices = nullptr;
      if (!wire::Text(option, "id", s.id) || !wire::Text(option, "category", s.category) ||
          !wire::Text(option, "type", s.type) || !wire::Text(option, "currentValue", s.current) ||
          !wire::Member(option, "options", choices) || !FlattenChoices(*choices, s.choices)) {
        return unreadable("a configuration option does not have the shape of one");
      }
      selects.push_back(std::move(s));
    }
  }
  std::string legacy_current;
  std::vector<Model> legacy;
  const json* available = nullptr;
  if (!wire::Text(*models, "currentModelId", legacy_current) || !wire::Member(*models, "availableModels", available) ||
      !(available->is_null() || available->is_array())) {
    return unreadable("the models do not have the shape of a list");
  }
  if (available->is_array()) {
    for (const json& m : *available) {
      Model model;
      if (!wire::Text(m, "modelId", model.ID) || !wire::Text(m, "name", model.Name)) {
        return unreadable("a model does not have the shape of one");
      }
      legacy.push_back(std::move(model));
    }
  }
  // The last check before the session's fields are set.
  if (id.empty()) return base::Fail(base::Errorf("%s opened a session with no id", program_));
  id_ = id;
  for (Select& s : selects) {
    // Options of other types or categories are ignored. When two share a category, the later one
    // replaces the earlier.
    if (s.type != "select") continue;
    if (s.category == "thought_level") {
      thought_option_ = s.id;
      thought_current_ = s.current;
      thought_levels_.clear();
      // A level without a name shows its value as the title; a model keeps its empty name.
      for (auto& [v, n] : s.choices) thought_levels_.push_back({v, n.empty() ? v : n});
    } else if (s.category == "model") {
      model_option_ = s.id;
      current_ = s.current;
      models_.clear();
      for (auto& [v, n] : s.choices) models_.push_back({v, n});
    }
  }
  // The separate models list counts only when no select option took charge of the model. SetModel
  // later chooses its request by the same model_option_.
  if (model_option_.empty() && !models->is_null()) {
    current_ = legacy_current;
    models_ = std::move(legacy);
  }
  return base::Ok();
}

base::Result<void> Session::Write(const std::string& message) {
  // The thread that reads answers the agent's requests while the watcher may send a cancellation,
  // so the lock keeps the two messages apart.
  std::lock_guard lock(send_mu_);
  return proc_->Send(message);
}

// The end of one call, told to its watcher.
struct Session::Outcome {
  // Guards both flags, which are set by the reading thread and by the context's callback and
  // awaited by the watcher.
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
  bool ctx_done = false;
};

base::Result<std::string> Session::Call(const base::Context& ctx, std::string_view method, std::string params,
                                        Handler* handler) {
  // A call whose context has already ended is not sent: an answer that came
  // back before the end was noticed would report it done.
  if (ctx.Done()) return base::Fail(ctx.Err());
  const int64_t id = ids_.Next();
  const std::string id_text = std::to_string(id);
  // Sent before the watcher starts, so a failed send can return with no thread to join.
  if (auto sent = Write(jsonrpc::WriteCall(id, method, params)); !sent) {
    return base::Fail(base::Errorf("send %s to %s: %w", method, program_, sent.error()));
  }
  // Shared with the context's callback, which may still be running on the
  // cancelling thread when this call returns.
  auto outcome = std::make_shared<Outcome>();
  auto registration = ctx.OnDone([outcome] {
    std::lock_guard lock(outcome->mu);
    outcome->ctx_done = true;
    outcome->cv.notify_all();
  });
  const bool is_prompt = method == "session/prompt";
  // Sleeps until the call or its context ends. A cancelled prompt first gets session/cancel and
  // kCancelGrace to finish its turn; any other call, or a prompt that does not end in time, costs
  // the whole session, because the process is closed.
  std::thread watcher([this, outcome, is_prompt] {
    std::unique_lock lock(outcome->mu);
    outcome->cv.wait(lock, [&] { return outcome->ended || outcome->ctx_done; });
    if (outcome->ended) return;
    if (is_prompt) {
      // Released while sending, since the reading thread needs the mutex to report the end of the
      // call.
      lock.unlock();
      json cancel = {{"sessionId", id_}};
      bool sent = bool(Write(jsonrpc::WriteNotification("session/cancel", wire::Raw(cancel))));
      lock.lock();
      // The agent is expected to end the turn with a cancelled stop reason.
      if (sent && outcome->cv.wait_for(lock, kCancelGrace, [&] { return outcome->ended; })) return;
    }
    // Closing can take a while too and must not hold up the callback or the reader.
    lock.unlock();
    Halt();
  });
  auto result = [&]() -> base::Result<std::string> {
    while (true) {
      auto line = proc_->Receive();
      if (!line) return base::Fail(ReadError(ctx, line.error(), method));
      auto msg = jsonrpc::Parse(*line);
      // Output that is no message, such as a stray log line, is skipped.
      if (!msg) continue;
      if (msg->IsRequest()) {
        // Answered within the loop, because the agent may wait for this reply before it finishes
        // the call being read.
        QUORL_RETURN_IF_ERROR(AnswerRequest(*msg, handler));
        continue;
      }
      if (msg->IsNotification()) {
        // An error from the handler ends the call at once, though the agent may still be working
        // on it.
        if (msg->method == "session/update" && handler != nullptr) QUORL_RETURN_IF_ERROR(ReadUpdate(msg->params, handler));
        continue;
      }
      if (!msg->method.empty()) continue;
      // Passes over a late answer to an earlier call, for example one that its handler ended.
      if (msg->id != id_text) continue;
      if (msg->error) {
        return base::Fail(base::Errorf("%s answered %s with: %s", program_, method, msg->error->message));
      }
      return msg->result;
    }
  }();
  {
    std::lock_guard lock(outcome->mu);
    // Set under the mutex before waking the watcher, or the watcher could check the flag, miss the
    // signal and sleep on.
    outcome->ended = true;
    outcome->cv.notify_all();
  }
  // The watcher uses this session, and a thread destroyed without being joined would end the
  // program.
  watcher.join();
  registration.Stop();
  // A failure after cancellation is reported as the context's error, not as the broken read that
  // closing the process causes. An answer that did arrive is kept, so a prompt cancelled in time
  // still returns its stop reason.
  if (!result && ctx.Done()) return base::Fail(ctx.Err());
  return result;
}

base::Error Session::ReadError(const base::Context& ctx, const base::Error& err, std::string_view method) const {
  // Comes first because a cancelled call may have closed the process itself, and the end of output
  // would then look like a crash.
  if (ctx.Done()) return ctx.Err();
  if (base::Is(err, ErrEndOfInput())) {
    // What the agent wrote to its error output replaces this message; "exited before answering"
    // appears only when that is blank.
    return WriteFailureMessage(base::Errorf("%s exited before answering %s", program_, method), proc_->Stderr());
  }
  return base::Errorf("read %s: %w", program_, err);
}

base::Result<void> Session::AnswerRequest(const jsonrpc::Message& msg, Handler* handler) {
  // Starts from a refusal, so every request gets exactly one reply. A permission request that
  // AnswerPermission has no outcome for is refused with the second message.
  std::string answer = jsonrpc::WriteError(msg.id, jsonrpc::kMethodNotFound, "quorl serves no " + msg.method);
  if (msg.method == "session/request_permission") {
    answer = jsonrpc::WriteError(msg.id, jsonrpc::kServerError, "quorl grants no permission for this request");
    if (auto outcome = AnswerPermission(msg.params, handler)) answer = jsonrpc::WriteResult(msg.id, *outcome);
  }
  if (auto sent = Write(answer); !sent) {
    return base::Fail(base::Errorf("answer %s of %s: %w", msg.method, program_, sent.error()));
  }
  return base::Ok();
}

base::Result<void> Session::SetModel(const base::Context& ctx, std::string_view model) {
  // An empty name means no wish, and the model already in use needs no request.
  if (model.empty() || model == current_) return base::Ok();
  if (models_.empty()) return base::Fail(base::Errorf("the agent offers no choice of model: %s", program_));
  bool known = std::any_of(models_.begin(), models_.end(), [&](const Model& m) { return m.ID == model; });
  if (!known) return base::Fail(base::Errorf("%s offers no model %q", program_, model));
  if (!model_option_.empty()) {
    json params = {{"sessionId", id_}, {"configId", model_option_}, {"value", model}};
    QUORL_RETURN_IF_ERROR(Call(ctx, "session/set_config_option", wire::Raw(params), nullptr));
  } else {
    json params = {{"sessionId", id_}, {"modelId", model}};
    QUORL_RETURN_IF_ERROR(Call(ctx, "session/set_model", wire::Raw(params), nullptr));
  }
  // Changed only after the agent has accepted, so a failed request leaves the old choice in place.
  current_ = std::string(model);
  return base::Ok();
}

base::Result<void> Session::SetReasoning(const base::Context& ctx, std::string_view level) {
  if (level.empty() || level == thought_current_) return base::Ok();
  bool known = std::any_of(thought_levels_.begin(), thought_levels_.end(), [&](const Level& l) { return l.Name == level; });
  // Unlike an unknown model, an unknown level is passed over without an error, and nothing is
  // sent.
  if (!known) return base::Ok();
  json params = {{"sessionId", id_}, {"configId", thought_option_}, {"value", level}};
  QUORL_RETURN_IF_ERROR(Call(ctx, "session/set_config_option", wire::Raw(params), nullptr));
  thought_current_ = std::string(level);
  return base::Ok();
}

base::Result<StopReason> Session::Prompt(const base::Context& ctx, const std::vector<std::string>& texts,
                                         Handler& handler) {
  json blocks = json::array();
  for (const std::string& text : texts) {
    // Empty texts are left out; if all are empty, the prompt goes out with an empty list.
    if (!text.empty()) blocks.push_back({{"type", "text"}, {"text", text}});
  }
  json params = {{"sessionId", id_}, {"prompt", std::move(blocks)}};
  QUORL_ASSIGN_OR_RETURN(std::string result, Call(ctx, "session/prompt", wire::Raw(params), &handler));
  auto value = wire::Parse(result);
  StopReason reason;
  // A reply without stopReason is accepted and leaves the text at its default; a reason that is
  // not a string is an error.
  if (!value || !wire::Text(*value, "stopReason", reason.Text)) {
    return base::Fail(base::Errorf("read the end of the turn of %s: %w", program_,
                                   base::NewError("the answer does not have the shape of one")));
  }
  return reason;
}

base::Result<void> Session::Close(const base::Context& ctx) {
  base::Error close_err;
  // Skipped when the agent did not announce it, when no session was created or when the process is
  // already closed.
  if (can_close_ && !id_.empty() && !is_stopped_.load()) {
    // Detached from the caller's context, since Call sends nothing once that has ended. The time
    // limit takes its place, and when it runs out the watcher closes the process.
    auto [limited, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kCloseLimit);
    json params = {{"sessionId", id_}};
    auto closed = Call(limited, "session/close", wire::Raw(params), nullptr);
    cancel();
    if (!closed) close_err = closed.error();
  }
  // The process is closed whatever the agent answered, and both errors are reported together.
  Halt();
  return base::ToResult(JoinErrors(close_err, stop_err_));
}

// Ends the process without telling the agent first. Later calls close nothing more and return the
// same error.
base::Result<void> Session::Stop() {
  Halt();
  return base::ToResult(stop_err_);
}

void Session::Halt() {
  // The watcher, Stop, Close and the destructor can all get here. call_once lets one of them close
  // the process and makes the others wait, so stop_err_ is settled once Halt returns.
  std::call_once(stop_once_, [this] {
    is_stopped_.store(true);
    if (auto closed = proc_->Close(); !closed) stop_err_ = closed.error();
  });
}

Listing Session::GetListing() const { return {models_, current_, thought_levels_, thought_current_}; }

}  // namespace quorl::plugins::agents_acp::backend::domain::acp
