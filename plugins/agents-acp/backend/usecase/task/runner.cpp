/*
 * Runs one agent task from the host's request to its stop reason. RunTask finds the agent program,
 * acquires a conversation from the pool, lets Open list the tools, serve them and start a session
 * if the conversation is new, and then has RunTurn send the prompt. Once acquired, a conversation
 * is released on success and failure alike, with a flag saying whether it must be dropped. Close
 * fires a shared signal that cancels the tasks under way before it closes the pool. Errors are
 * turned into a cancellation, a stop or a try-next before they leave.
 */
#include "agents-acp/backend/usecase/task/runner.h"

#include <algorithm>
#include <set>

#include "agents-acp/backend/usecase/task/turn.h"
#include "base/scope_exit.h"
#include "plugin/agents/runner/runner.h"
#include "plugin/agents/settings/settings.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {

namespace tools = plugin::sdk::tools;

namespace {

base::Error Unavailable() { return connection::NewStopError(connection::Reason::kUnavailable); }
base::Error TryNext() { return connection::NewTryNextError(connection::Reason::kUnavailable, {}); }

// What reaches the host of an acquire, open or model-switch failure: only
// the kind and the reason, never the agent's own texts.
base::Error ReadFailure(const base::Context& ctx, const base::Error& err) {
  // The order matters: the caller's own cancellation wins over whatever error it caused, and
  // errors already sorted by Open keep their kind. What remains becomes a try-next.
  if (ctx.Done()) return ctx.Err();
  if (connection::IsTryNext(err) || connection::IsStop(err)) return err;
  if (base::Is(err, ErrStopping())) return Unavailable();
  return TryNext();
}

// The result refers into options or to a static string, so it is valid only as long as options is.
// A missing option and an empty one look the same to the caller.
const std::string& Option(const std::optional<std::map<std::string, std::string>>& options, const std::string& key) {
  static const std::string kEmpty;
  if (!options) return kEmpty;
  auto it = options->find(key);
  return it != options->end() ? it->second : kEmpty;
}

}  // namespace

// The NUL separators keep different parts from running together: "ab" with "c" and "a" with "bc"
// would otherwise share a key. A changed connection or agent gives another key, and so another
// session.
std::string ConversationKey(std::string_view conversation, std::string_view connection_id,
                            const domain::agents::Agent& agent) {
  if (conversation.empty()) return {};
  std::string key(conversation);
  key.push_back('\0');
  key += connection_id;
  key.push_back('\0');
  key += agent.GetKey();
  return key;
}

std::string WriteInstructions(const std::vector<tools::ToolInfo>& listed) {
  std::set<std::string> seen;
  std::string out;
  for (const tools::ToolInfo& tool : listed) {
    for (const std::string& line : tool.Instructions) {
      // Repeats are dropped across tools by exact text: the lines A, B of one tool and B, C of the
      // next give "A B C".
      if (!seen.insert(line).second) continue;
      if (!out.empty()) out.push_back(' ');
      out += line;
    }
  }
  return out;
}

std::vector<std::string> WritePrompt(const acppb::TaskRequest& request, std::string_view instructions, bool first) {
  std::vector<std::string> texts;
  if (first) texts.emplace_back(instructions);
  for (const auto& note : request.context_notes()) {
    // A note with path a.md and title Plan starts "The note a.md (Plan):", then a blank line and
    // its text; without a title the brackets are left out.
    std::string text = "The note " + note.path();
    if (!note.title().empty()) text += " (" + note.title() + ")";
    text += ":\n\n" + note.text();
    texts.push_back(std::move(text));
  }
  texts.push_back(request.prompt());
  return texts;
}

// A reason that is not known here becomes UNSPECIFIED, so a new one from an agent does not fail
// the task.
acppb::StopReason WriteStopReason(const domain::acp::StopReason& reason) {
  if (reason.IsCanceled()) return acppb::STOP_REASON_CANCELED;
  if (reason.Text == "refusal") return acppb::STOP_REASON_REFUSAL;
  if (reason.Text == "end_turn") return acppb::STOP_REASON_END_TURN;
  if (reason.Text == "max_tokens") return acppb::STOP_REASON_MAX_TOKENS;
  if (reason.Text == "max_turn_requests") return acppb::STOP_REASON_MAX_TURN_REQUESTS;
  return acppb::STOP_REASON_UNSPECIFIED;
}

base::Result<std::unique_ptr<Runner>> Runner::New(Dependencies deps) {
  // Checked before construction because the constructor already dereferences the clock for the
  // pool.
  if (deps.Launcher == nullptr || deps.ToolServer == nullptr || deps.Clock == nullptr || deps.Settings == nullptr) {
    return base::Fail(base::NewError("task: a launcher, a tool server, a clock and the settings are required"));
  }
  return std::unique_ptr<Runner>(new Runner(std::move(deps)));
}

// A destructor cannot report the error, so it is dropped. After an earlier Close the pool holds
// nothing more to close.
Runner::~Runner() { (void)Close(base::Context::Background()); }

base::Result<void> Runner::CloseIdle(const base::Context& ctx) { return pool_.CloseIdle(ctx); }

base::Context Runner::Closing() const {
  std::lock_guard lock(closing_mu_);
  return closing_;
}

base::Result<void> Runner::Close(const base::Context& ctx) {
  {
    std::lock_guard lock(closing_mu_);
    // Fired before the pool closes, because a conversation that found no room or has no key is not
    // in the pool's map and is reached only by this signal. Each task keeps a copy of the old
    // context, so replacing it here does not hide the end from them.
    fire_closing_();
    auto [closing, fire] = base::WithCancel(base::Context::Background());
    closing_ = closing;
    fire_closing_ = fire;
  }
  return pool_.Close(ctx);
}

base::Result<acppb::TaskDone> Runner::RunTask(const base::Context& ctx, const connection::Call& call,
                                              const acppb::TaskRequest& request,
                                              const plugin::sdk::contracts::acp::Emit& emit) {
  std::string program;
  if (call.Fields) {
    if (auto it = call.Fields->find("program"); it != call.Fields->end()) program = it->second;
  }
  auto agent = domain::agents::Find(call.Type, program, deps_.LookPath);
  if (!agent) {
    // A missing program is an invalid request and stops the host; other lookup failures let it go
    // on to its next connection.
    if (base::Is(agent.error(), domain::agents::ErrNoProgram())) {
      return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
    }
    return base::Fail(TryNext());
  }
  std::string key = ConversationKey(request.conversation(), call.ConnectionID, *agent);
  // The task's own context also ends when the plugin stops, so that an agent
  // still starting is stopped instead of waited for.
  auto [run, cancel] = base::WithCancel(ctx);
  // Copied once, so that the task watches the signal it started under even after Close has put a
  // new one in place.
  const base::Context closing = Closing();
  auto stopping = closing.OnDone([cancel = cancel] { cancel(); });
  const base::ScopeExit end_run([cancel = cancel] { cancel(); });
  // A failure the plugin's stop caused reads as its stop, not as the agent's.
  const auto failure = [&](const base::Error& err) {
    if (!ctx.Done() && closing.Done()) return Unavailable();
    return ReadFailure(ctx, err);
  };
  // Waits under run, so a task queued behind a busy conversation also gives up when the plugin
  // stops.
  auto acquired = pool_.Acquire(run, key);
  if (!acquired) return base::Fail(failure(acquired.error()));
  auto& conversation = acquired->conversation;
  if (acquired->is_new) {
    if (auto opened = Open(run, conversation, *agent); !opened) {
      // Releasing as failed also marks a conversation that never opened as gone, so tasks waiting
      // for its key start over with a new one. The caller's ctx is passed because run may already
      // be canceled by the stop.
      pool_.Release(ctx, conversation, acquired->is_kept, true);
      return base::Fail(failure(opened.error()));
    }
  }
  auto [result, failed] = RunTurn(run, *conversation, call, request, emit);
  pool_.Release(ctx, conversation, acquired->is_kept, failed);
  // Only a failed result is replaced; a turn that finished before the stop reached it keeps its
  // answer.
  if (!result && !ctx.Done() && closing.Done()) return base::Fail(Unavailable());
  return std::move(result);
}

// The callback shares ownership of the conversation, which in turn holds the endpoint that serves
// it; CloseConversation moves the endpoint out and so ends this mutual hold. The client is not
// null here, since Open serves tools only after listing them through it.
plugin::sdk::mcpendpoint::Invoke Runner::InvokeWith(std::shared_ptr<Conversation> conversation) {
  tools::Client* client = deps_.Tools;
  return [client, conversation](const base::Context& ctx, std::string_view name,
                                std::string_view arguments) -> base::Result<tools::CallResponse> {
    tools::Call call{.Name = std::string(name), .Arguments = std::string(arguments)};
    {
      // The scope of the turn that runs now.
      std::lock_guard lock(conversation->scope_mu);
      call.Context = conversation->tool_context;
      call.VaultID = conversation->vault_id;
      call.ConnectionID = conversation->connection_id;
    }
    // Called after the scope is copied and the lock released, so a slow tool does not block other
    // tool calls or the start of the next turn.
    return client->InvokeTool(ctx, call);
  };
}

// Lists the tools, serves them, starts the agent and only then stores the session. The endpoint
// stays in a local until the end, so each failure after Serve has to close it here; the pool
// cannot see it yet.
base::Result<void> Runner::Open(const base::Context& ctx, const std::shared_ptr<Conversation>& shared,
                                const domain::agents::Agent& agent) {
  Conversation& conversation = *shared;
  std::vector<tools::ToolInfo> listed;
  if (deps_.Tools != nullptr) {
    auto [limited, cancel] = base::WithTimeout(ctx, kListLimit);
    auto listing = deps_.Tools->ListTools(limited);
    cancel();
    if (!listing) {
      // Looks at ctx, not at limited: running out of the 10 seconds is a failure to report as
      // unavailable, while the end of ctx is the task's own cancellation.
      if (ctx.Done()) return base::Fail(ctx.Err());
      return base::Fail(Unavailable());
    }
    listed = std::move(listing->Tools);
  }
  // Of tools with the same name, emplace keeps the first.
  for (const tools::ToolInfo& tool : listed) conversation.listed.emplace(tool.Name, tool);
  conversation.instructions = WriteInstructions(listed);

  std::unique_ptr<plugin::sdk::mcpendpoint::ServedTools> served;
  std::vector<domain::acp::Server> servers;
  if (!listed.empty()) {
    std::vector<tools::ToolInfo> by_name = listed;
    // Sorting by name makes the served order independent of the host's listing order. The
    // instructions above still follow the host's order.
    std::stable_sort(by_name.begin(), by_name.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
    auto serving = deps_.ToolServer->Serve(ctx, by_name, InvokeWith(shared));
    if (!serving) {
      if (ctx.Done()) return base::Fail(ctx.Err());
      return base::Fail(Unavailable());
    }
    served = std::move(*serving);
    servers.push_back({"quorl", served->GetURL(), served->GetToken()});
  }

  auto limit = plugin::agents::settings::OrDefault(deps_.Settings->RequestTimeout());
  auto [limited, cancel] = base::WithTimeout(ctx, limit);
  auto session = domain::acp::Session::Open(limited, *deps_.Launcher, agent.Command, servers);
  cancel();
  if (!session) {
    base::Error closed;
    if (served) {
      if (auto done = served->Close(base::WithoutCancel(ctx)); !done) closed = done.error();
    }
    // The agent's own error is dropped in favour of a try-next, so the host can move on to another
    // connection.
    return base::Fail(base::Join({TryNext(), closed}));
  }
  std::shared_ptr<domain::acp::Session> opened = std::move(*session);
  {
    std::lock_guard lock(conversation.mu);
    // Checking and storing under one lock leaves no gap: a Pool::Close that came first is seen
    // here, and one that comes later finds the session and stops it.
    if (!conversation.is_closed) {
      conversation.session = opened;
      conversation.served = std::move(served);
      return base::Ok();
    }
  }
  // The plugin began to stop while the agent started: stopped at once, as a
  // busy conversation is.
  std::vector<base::Error> errs = {ErrStopping()};
  if (auto done = opened->Stop(); !done) errs.push_back(done.error());
  if (served) {
    if (auto done = served->Close(base::WithoutCancel(ctx)); !done) errs.push_back(done.error());
  }
  return base::Fail(base::Join(std::move(errs)));
}

std::pair<base::Result<acppb::TaskDone>, bool> Runner::RunTurn(const base::Context& ctx, Conversation& conversation,
                                                               const connection::Call& call,
                                                               const acppb::TaskRequest& request,
                                                               const plugin::sdk::contracts::acp::Emit& emit) {
  {
    // Set before the prompt, because InvokeWith reads it for the tool calls of this turn; a reused
    // conversation would otherwise still carry the previous task's vault and context.
    std::lock_guard lock(conversation.scope_mu);
    conversation.tool_context = {request.tool_context().begin(), request.tool_context().end()};
    conversation.vault_id = request.vault_id();
    conversation.connection_id = call.ConnectionID;
  }
  // This shared copy keeps the session alive through the turn even if the pool's stop takes it out
  // of the conversation. It is null when that happened before this line.
  std::shared_ptr<domain::acp::Session> session = conversation.GetSession();
  if (!session) return {base::Fail(ReadFailure(ctx, ErrStopping())), true};
  // Model and reasoning are set on each turn, since a kept session may have been used with other
  // options. A failure drops the conversation.
  if (auto set = session->SetModel(ctx, Option(call.Options, "model")); !set) {
    return {base::Fail(ReadFailure(ctx, set.error())), true};
  }
  if (auto set = session->SetReasoning(ctx, Option(call.Options, "reasoning")); !set) {
    return {base::Fail(ReadFailure(ctx, set.error())), true};
  }
  std::vector<std::string> texts = WritePrompt(request, conversation.instructions, !conversation.is_prompted);
  // The agent knows the endpoint's token; whatever it echoes of it is masked.
  std::string token;
  {
    // Taken under the lock because CloseConversation may move the endpoint out at the same moment.
    std::lock_guard lock(conversation.mu);
    if (conversation.served) token = conversation.served->GetToken();
  }
  Turn turn(conversation.listed, plugin::agents::runner::MaskingEmit(emit, std::move(token)),
            request.asks_user() ? UserQuestions{questions_.get(), &ctx, Asker{call.Caller, call.ConnectionID}}
                                : UserQuestions{});
  auto reason = session->Prompt(ctx, texts, turn);
  // Set whatever the outcome: a canceled turn can leave the conversation kept, and its next turn
  // must not repeat the instructions.
  conversation.is_prompted = true;
  // A canceled turn returns an error, but the conversation is dropped only if Prompt failed. When
  // the agent answered with a stop reason, the session can serve the next task.
  if (ctx.Done()) return {base::Fail(ctx.Err()), !reason.has_value()};
  if (!reason) {
    // A SendError passes its cause on unchanged. Other failures become a stop, not a try-next as
    // before the turn: updates may already have gone out through emit.
    if (auto* sent = base::As<SendError>(reason.error())) return {base::Fail(sent->Cause()), true};
    return {base::Fail(Unavailable()), true};
  }
  acppb::TaskDone done;
  done.set_stop_reason(WriteStopReason(*reason));
  return {done, false};
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
