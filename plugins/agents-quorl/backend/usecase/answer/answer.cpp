/*
 * Answers a task by letting a model and the host's tools take turns. RunTask chooses the model,
 * lists the tools and builds the messages from the tools' instructions, the kept conversation and
 * the user's text; Run then loops until the model stops calling tools, its reply is cut or the
 * turns run out. Text and tool calls go to the host as frames along the way. History receives the
 * new messages after a run that succeeded, so a failed one adds nothing to the conversation.
 * History and Running are shared between tasks and lock their own mutex, while a Run belongs to a
 * single task.
 */
#include "agents-quorl/backend/usecase/answer/answer.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "base/format.h"
#include "base/scope_exit.h"
#include "plugin/sdk/connection/client.h"
#include "plugin/sdk/connection/connection.h"

namespace quorl::plugins::agents_quorl::backend::usecase::answer {

// These errors are matched with base::Is to choose the outcome: ErrNoModel asks the user to
// choose, ErrListing becomes a try-next failure, and ErrModelCall wraps what the chat returned so
// that it can be told from a failed send.
QUORL_DEFINE_ERROR(ErrModelCall, kUnavailable, "the model could not be asked")
QUORL_DEFINE_ERROR(ErrNoModel, kInvalidArgument, "the row names no model")
QUORL_DEFINE_ERROR(ErrListing, kUnavailable, "the connections of llm.chat could not be listed")

namespace {

namespace connection = plugin::sdk::connection;
namespace pb = acp::pb;
using conversation::Message;

constexpr char kChooseModel[] = "Choose a model.";

// Empty text counts as blank too, since all_of is true for an empty range.
bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// A stop failure of the code of the last failed row, or of the stopping row.
connection::Reason ReadChatReason(const base::Error& err) {
  if (const auto* all = base::As<connection::AllFailedError>(err); all && !all->Failures().empty()) {
    return all->Failures().back().Code;
  }
  if (const auto* stopped = base::As<connection::StoppedError>(err)) return stopped->ReasonCode();
  // Also reached by an AllFailedError that lists no failures, for which back() would be undefined.
  return connection::Reason::kUnavailable;
}

// The words of the rows that failed the model call, for the user: only the
// reason code reaches the host, which names the assistant's row alone.
std::string FailureWords(const base::Error& err) {
  std::string words;
  if (const auto* all = base::As<connection::AllFailedError>(err); all && !all->Failures().empty()) {
    words = all->Message();
  } else if (const auto* stopped = base::As<connection::StoppedError>(err)) {
    words = stopped->Message();
  } else {
    // An empty result tells RunTask to send no message and go straight to the stop failure.
    return "";
  }
  constexpr std::string_view kPrefix = "connection: ";
  // For example, "connection: no answer" becomes "The model could not be asked: no answer."
  if (words.starts_with(kPrefix)) words.erase(0, kPrefix.size());
  return "The model could not be asked: " + words + ".";
}

// Turns a failed model lookup into the task's error. Cancellation is checked first, so a cancelled
// lookup is not reported as a reason to try the next row. A missing model is a stop, sent after a
// message that tells the user what to do; if that message cannot be sent, the send error is
// returned instead.
base::Error ReadModelError(const base::Context& ctx, const base::Error& err, const acp::Emit& emit) {
  if (ctx.Done()) return ctx.Err();
  if (!base::Is(err, ErrNoModel())) return connection::NewTryNextError(connection::Reason::kUnavailable, {});
  pb::TaskFrame frame;
  frame.mutable_agent_message_chunk()->set_message_id("message-1");
  frame.mutable_agent_message_chunk()->set_text(kChooseModel);
  if (auto sent = emit(frame); !sent) return sent.error();
  return connection::NewStopError(connection::Reason::kInvalidRequest);
}

// While is_done is false the reason is meaningless: the turn ended with tool results that the
// model has yet to read.
struct Outcome {
  bool is_done = false;
  pb::StopReason reason = pb::STOP_REASON_UNSPECIFIED;
};

// One task's state, private to it.
class Run {
 public:
  Run(ports::Chat& chat, ports::Tools& tools, conversation::Model model, const domain::settings::Settings& settings,
      std::vector<conversation::Tool> offered, conversation::Scope scope, const acp::Emit& send)
      : chat_(chat),
        tools_(tools),
        model_(std::move(model)),
        temperature_(settings.Temperature),
        max_tokens_(settings.GetMaxTokens()),
        turns_(settings.GetMaxSteps()),
        offered_(std::move(offered)),
        scope_(std::move(scope)),
        send_(send) {
    // If two tools share a name, the later one is used for lookups, though both stay in offered_.
    for (const auto& tool : offered_) listed_.insert_or_assign(tool.Name, tool);
  }

  // The stop reason; the messages grow in place, also on failure.
  base::Result<pb::StopReason> Answer(const base::Context& ctx, std::vector<Message>& messages) {
    // With turns_ at 3 and a model that calls tools every time, the third turn's tools still run
    // and their results are in messages before the turn limit is returned.
    for (int64_t n = 1; n <= turns_; ++n) {
      QUORL_ASSIGN_OR_RETURN(Outcome outcome, Turn(ctx, messages, base::Sprintf("message-%d", n)));
      if (outcome.is_done) return outcome.reason;
    }
    return pb::STOP_REASON_MAX_TURN_REQUESTS;
  }

 private:
  base::Result<Outcome> Turn(const base::Context& ctx, std::vector<Message>& messages, const std::string& id) {
    conversation::Turn turn{.Messages = messages,
                            .Tools = offered_,
                            .Temperature = temperature_,
                            .MaxTokens = max_tokens_,
                            .Model = model_};
    base::Error send_err;
    auto reply = chat_.Stream(ctx, turn, [&](std::string_view piece) -> base::Result<void> {
      // An empty piece produces no frame.
      if (piece.empty()) return base::Ok();
      pb::TaskFrame frame;
      frame.mutable_agent_message_chunk()->set_message_id(id);
      frame.mutable_agent_message_chunk()->set_text(std::string(piece));
      auto sent = send_(frame);
      // Kept aside so that a failed send can be told from a failed model call once Stream has
      // returned.
      if (!sent) send_err = sent.error();
      return sent;
    });
    // The order matters: a cancellation or a broken send can also make the reply fail, and neither
    // may be wrapped as ErrModelCall, which RunTask would explain to the user as a model failure.
    if (ctx.Done()) return base::Fail(ctx.Err());
    if (send_err) return base::Fail(send_err);
    if (!reply) return base::Fail(base::Errorf("%w: %w", ErrModelCall(), reply.error()));

    Message message = std::move(reply->Message);
    if (reply->IsCut) {
      // A cut reply may end in the middle of a call, so none of its calls are run. Dropping them
      // also keeps the rule that a tool call in the kept messages is followed by its result.
      message.ToolCalls.clear();
      messages.push_back(std::move(message));
      return Outcome{true, pb::STOP_REASON_MAX_TOKENS};
    }
    for (auto& call : message.ToolCalls) {
      // Done before the copy below, so the kept message and the tool itself see the same
      // arguments: "" or " \n" becomes "{}".
      if (IsBlank(call.Arguments)) call.Arguments = "{}";
    }
    // A copy is needed because the message is moved away next, and pushing results may reallocate
    // messages and invalidate references into it.
    const std::vector<conversation::ToolCall> calls = message.ToolCalls;
    messages.push_back(std::move(message));
    if (calls.empty()) return Outcome{true, pb::STOP_REASON_END_TURN};
    for (const auto& call : calls) {
      // Calls run one at a time in the model's order. A tool that fails still yields text for the
      // model; an error here means cancellation or a failed send, and ends the task.
      QUORL_ASSIGN_OR_RETURN(std::string text, CallTool(ctx, call));
      messages.push_back(Message{.Role = "tool", .Text = std::move(text), .ToolCallID = call.ID});
    }
    return Outcome{};
  }

  // The id a call's frames carry: the model's own, unless the task has shown
  // it already or it is empty. Some models number their calls anew each turn
  // or give none, and the frame contract refuses a second announcement of an
  // id, which would end the task; the model still reads its own ids.
  std::string FrameID(const std::string& id) {
    // For ids "a", "a" and "" in that order, the frames carry "a", "a#1" and "#2". The counter
    // runs on through the whole task, so each retry tries a different suffix and the loop ends.
    std::string frame_id = id;
    while (frame_id.empty() || announced_.contains(frame_id)) frame_id = base::Sprintf("%s#%d", id, ++renamed_);
    announced_.insert(frame_id);
    return frame_id;
  }

  base::Result<std::string> CallTool(const base::Context& ctx, const conversation::ToolCall& call) {
    auto found = listed_.find(call.Name);
    // A name that was not offered leaves this null. The call is still announced, with kind OTHER,
    // and ends as FAILED with an error text that the model can read and recover from.
    const conversation::Tool* tool = found == listed_.end() ? nullptr : &found->second;
    const std::string frame_id = FrameID(call.ID);
    pb::TaskFrame start;
    auto* frame = start.mutable_tool_call();
    frame->set_tool_call_id(frame_id);
    frame->set_title(tool && !tool->Title.empty() ? tool->Title : call.Name);
    frame->set_kind(!tool ? pb::TOOL_KIND_OTHER : tool->IsReadOnly ? pb::TOOL_KIND_READ : pb::TOOL_KIND_EDIT);
    frame->set_status(pb::TOOL_CALL_STATUS_IN_PROGRESS);
    frame->add_content(call.About);
    if (!call.Path.empty()) {
      auto* location = frame->add_locations();
      location->set_path(call.Path);
      location->set_line(0);
    }
    frame->set_raw_input_json(call.Arguments);
    // Sent before the tool runs, so a call that cannot be announced is not carried out.
    QUORL_RETURN_IF_ERROR(send_(start));

    conversation::ToolResult result;
    if (tool) {
      result = tools_.CallTool(ctx, call.Name, call.Arguments, scope_);
    } else {
      result = {.Text = "error: there is no tool " + base::Quote(call.Name), .IsError = true};
    }
    // After a cancellation the result is dropped and no closing frame is sent, even if the tool
    // has finished its work.
    if (ctx.Done()) return base::Fail(ctx.Err());

    pb::TaskFrame end;
    end.mutable_tool_call_update()->set_tool_call_id(frame_id);
    end.mutable_tool_call_update()->set_status(result.IsError ? pb::TOOL_CALL_STATUS_FAILED
                                                              : pb::TOOL_CALL_STATUS_COMPLETED);
    // What the model reads of the call, so that the window can show the
    // result (an edit preview among them) beside the call.
    end.mutable_tool_call_update()->set_raw_output_json(result.Text);
    QUORL_RETURN_IF_ERROR(send_(end));
    // The frame above copies the text first, so this move has to come last.
    return std::move(result.Text);
  }

  ports::Chat& chat_;
  ports::Tools& tools_;
  conversation::Model model_;
  std::optional<double> temperature_;
  int64_t max_tokens_ = 0;
  int64_t turns_ = 0;
  std::vector<conversation::Tool> offered_;
  std::map<std::string, conversation::Tool, std::less<>> listed_;
  conversation::Scope scope_;
  // Borrowed from RunTask's caller, like the chat and tools references, so a Run must not outlive
  // the call that made it.
  const acp::Emit& send_;
  std::set<std::string, std::less<>> announced_;
  int64_t renamed_ = 0;
};

}  // namespace

// Returns a copy, so the caller can use it without the lock. Reading does not refresh used_at:
// idle time counts from the last Append. An empty id means the task has no conversation to
// remember.
std::vector<Message> History::Get(const std::string& id) {
  if (id.empty()) return {};
  std::lock_guard lock(mu_);
  DropExpired();
  auto it = conversations_.find(id);
  return it == conversations_.end() ? std::vector<Message>{} : it->second.messages;
}

void History::Append(const std::string& id, std::vector<Message> messages) {
  if (id.empty()) return;
  std::lock_guard lock(mu_);
  DropExpired();
  auto it = conversations_.find(id);
  if (it == conversations_.end()) {
    // Room is made only for a new id; adding to a known conversation evicts nothing. Expired
    // entries are already gone, so a live conversation is dropped only when the store is truly
    // full, and the one with the oldest used_at goes.
    if (conversations_.size() >= kMaxConversations) {
      auto oldest = conversations_.begin();
      for (auto candidate = conversations_.begin(); candidate != conversations_.end(); ++candidate) {
        if (candidate->second.used_at < oldest->second.used_at) oldest = candidate;
      }
      conversations_.erase(oldest);
    }
    it = conversations_.emplace(id, Kept{}).first;
  }
  auto& kept = it->second.messages;
  kept.insert(kept.end(), std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  // Set before the lock is released, so a new entry is not seen with its default time, which could
  // make it look expired.
  it->second.used_at = clock_.Now();
}

// The caller must hold mu_. An entry idle for exactly kConversationIdle is dropped too.
void History::DropExpired() {
  const base::Time now = clock_.Now();
  std::erase_if(conversations_, [&](const auto& entry) { return now.Sub(entry.second.used_at) >= kConversationIdle; });
}

// The closed check and the insertion share one lock, so a task is either refused or in the list
// that Close cancels; none slips between. On false the caller must not start work.
bool Running::Add(const Cancel& cancel) {
  std::lock_guard lock(mu_);
  if (is_closed_) return false;
  cancels_.push_back(cancel);
  return true;
}

void Running::Remove(const Cancel& cancel) {
  std::lock_guard lock(mu_);
  // Matches by pointer identity, and does nothing if Close has already taken the entry out.
  std::erase(cancels_, cancel);
}

void Running::Close() {
  // The swapped list shares ownership of the functions, so they stay alive even if a task leaves
  // while the loop runs. Close does not wait for the tasks to finish, and a second call finds an
  // empty list.
  std::vector<Cancel> cancels;
  {
    std::lock_guard lock(mu_);
    is_closed_ = true;
    cancels.swap(cancels_);
  }
  // Outside the lock: a cancellation runs the context's callbacks here.
  for (const auto& cancel : cancels) (*cancel)();
}

base::Result<std::unique_ptr<Answerer>> Answerer::New(Dependencies deps) {
  // The pointers are borrowed, so whoever passes them must keep the objects alive longer than the
  // answerer.
  if (!deps.store || !deps.chat || !deps.models || !deps.tools || !deps.clock) {
    return base::Fail(
        base::NewError("an answerer needs settings, a chat, the connections of llm.chat, the tools and a clock"));
  }
  return std::unique_ptr<Answerer>(new Answerer(deps));
}

base::Result<void> Answerer::Close() {
  running_.Close();
  return base::Ok();
}

// Resolves the row's "model" option to a connection that exists now. A choice that does not parse,
// a connection no longer listed and one without a model field all give ErrNoModel; a listing that
// fails gives ErrListing, as the choice may still be good.
base::Result<conversation::Model> Answerer::FindModel(const base::Context& ctx, const connection::Call& call) {
  std::string option;
  if (call.Options) {
    if (auto it = call.Options->find("model"); it != call.Options->end()) option = it->second;
  }
  auto choice = conversation::ParseChoice(option);
  if (!choice) return base::Fail(ErrNoModel());
  auto connections = deps_.models->ListConnections(ctx);
  if (!connections) return base::Fail(base::Errorf("%w: %w", ErrListing(), connections.error()));
  for (const auto& row : *connections) {
    if (row.ID == choice->ConnectionID && !row.ModelField.empty()) {
      return conversation::Model{.ConnectionID = row.ID, .Field = row.ModelField, .ID = choice->ModelID};
    }
  }
  return base::Fail(ErrNoModel());
}

base::Result<pb::TaskDone> Answerer::RunTask(const base::Context& parent, const connection::Call& call,
                                             const pb::TaskRequest& request, const acp::Emit& emit) {
  auto [ctx, cancel_fn] = base::WithCancel(parent);
  // Shared so that Running can hold the function and recognise it again by its pointer.
  auto cancel = std::make_shared<const std::function<void()>>(std::move(cancel_fn));
  bool registered = false;
  // Set up before Add, so the context is cancelled on every return, a refused task included. The
  // flag limits Remove to tasks that were registered.
  const base::ScopeExit leave([this, &cancel, &registered] {
    if (registered) running_.Remove(cancel);
    (*cancel)();
  });
  if (!running_.Add(cancel)) return base::Fail(connection::NewStopError(connection::Reason::kUnavailable));
  registered = true;

  auto model = FindModel(ctx, call);
  if (!model) return base::Fail(ReadModelError(ctx, model.error(), emit));

  auto tools = deps_.tools->ListTools(ctx);
  if (!tools) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    return base::Fail(base::Errorf("the tools of the host: %w", tools.error()));
  }
  // One copy serves the whole task, so a configuration change midway does not alter its turns.
  const auto settings = deps_.store->Get();

  std::vector<Message> messages;
  if (std::string system = SystemText(*tools); !system.empty()) {
    messages.push_back(Message{.Role = "system", .Text = std::move(system)});
  }
  // Get returned a copy, so moving the messages out leaves the stored conversation intact.
  for (auto& kept : history_.Get(request.conversation())) messages.push_back(std::move(kept));
  // Marks where this task's own messages begin. With one system message and four kept ones it is
  // 5, so Append stores from the user's message on; the system text is rebuilt for each task and
  // the kept messages are not stored twice.
  const size_t first_new = messages.size();
  messages.push_back(Message{.Role = "user", .Text = UserText(request)});

  conversation::Scope scope{.Context = {request.tool_context().begin(), request.tool_context().end()},
                            .VaultID = request.vault_id(),
                            .ConnectionID = call.ConnectionID};
  Run run(*deps_.chat, *deps_.tools, std::move(*model), settings, std::move(*tools), std::move(scope), emit);
  auto reason = run.Answer(ctx, messages);

  // Checked before the result, so a task cancelled at the last moment fails and is not added to
  // the history, even if the run succeeded.
  if (ctx.Done()) return base::Fail(ctx.Err());
  if (!reason) {
    const base::Error& err = reason.error();
    if (!base::Is(err, ErrModelCall())) return base::Fail(err);
    // The connection can vanish between FindModel and the model call; the user then gets the same
    // request to choose a model as when it was missing from the start.
    if (base::Is(err, connection::ErrNoConnection())) return base::Fail(ReadModelError(ctx, ErrNoModel(), emit));
    if (std::string words = FailureWords(err); !words.empty()) {
      pb::TaskFrame said;
      said.mutable_agent_message_chunk()->set_message_id("message-failure");
      said.mutable_agent_message_chunk()->set_text(std::move(words));
      QUORL_RETURN_IF_ERROR(emit(said));
    }
    return base::Fail(connection::NewStopError(ReadChatReason(err)));
  }
  // Replies that were cut or ran out of turns are kept as well, since those are stop reasons and
  // not errors.
  history_.Append(request.conversation(),
                  std::vector<Message>(std::make_move_iterator(messages.begin() + first_new),
                                       std::make_move_iterator(messages.end())));
  pb::TaskDone done;
  done.set_stop_reason(*reason);
  return done;
}

// Joins the tools' instruction lines with spaces, keeping the first of identical ones in order:
// {"A", "B"} and {"B", "C"} give "A B C". The views point into tools, which outlives them here. No
// lines give an empty string, and RunTask then adds no system message.
std::string SystemText(const std::vector<conversation::Tool>& tools) {
  std::vector<std::string_view> kept;
  for (const auto& tool : tools) {
    for (const auto& line : tool.Instructions) {
      if (std::find(kept.begin(), kept.end(), line) == kept.end()) kept.push_back(line);
    }
  }
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += ' ';
    text += kept[i];
  }
  return text;
}

// The prompt comes first and the notes follow in request order, each after a blank line, so a
// request without notes yields the bare prompt.
std::string UserText(const pb::TaskRequest& request) {
  std::string text = request.prompt();
  for (const auto& note : request.context_notes()) {
    text += base::Sprintf("\n\nAttached note %q (%s):\n%s", note.title(), note.path(), note.text());
  }
  return text;
}

}  // namespace quorl::plugins::agents_quorl::backend::usecase::answer
