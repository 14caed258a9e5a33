/*
 * Turns the updates of one agent turn into frames for the host, and puts the agent's permission
 * questions to the user. HandleUpdate hands each update to one sender, which builds a frame and
 * passes it to send_. Tool calls are remembered by id in calls_, so the first update of a call is
 * sent as a start and later ones as changes to what was shown. Questions holds the open questions
 * under a mutex: AskUser opens one, sends its frame and waits, while Answer, coming in on another
 * call, records the option and wakes it.
 */
#include "agents-acp/backend/usecase/task/turn.h"

#include <random>

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {

namespace tools = plugin::sdk::tools;

namespace {

// A missing kind and an unknown one differ: missing gives unspecified, which SendToolUpdate takes
// as no change, while an unknown word gives "other" and is shown.
acppb::ToolKind ReadKind(const std::optional<std::string>& kind) {
  if (!kind) return acppb::TOOL_KIND_UNSPECIFIED;
  static const std::map<std::string, acppb::ToolKind, std::less<>> kKinds = {
      {"read", acppb::TOOL_KIND_READ},       {"edit", acppb::TOOL_KIND_EDIT},     {"delete", acppb::TOOL_KIND_DELETE},
      {"move", acppb::TOOL_KIND_MOVE},       {"search", acppb::TOOL_KIND_SEARCH}, {"execute", acppb::TOOL_KIND_EXECUTE},
      {"think", acppb::TOOL_KIND_THINK},     {"fetch", acppb::TOOL_KIND_FETCH},
  };
  auto it = kKinds.find(*kind);
  return it != kKinds.end() ? it->second : acppb::TOOL_KIND_OTHER;
}

// An absent status equals none of the words and ends as unspecified, as an unknown one does. Both
// mean that the status has not changed.
acppb::ToolCallStatus ReadStatus(const std::optional<std::string>& status) {
  if (status == "pending") return acppb::TOOL_CALL_STATUS_PENDING;
  if (status == "in_progress") return acppb::TOOL_CALL_STATUS_IN_PROGRESS;
  if (status == "completed") return acppb::TOOL_CALL_STATUS_COMPLETED;
  if (status == "failed") return acppb::TOOL_CALL_STATUS_FAILED;
  return acppb::TOOL_CALL_STATUS_UNSPECIFIED;
}

acppb::PlanEntryPriority ReadPriority(std::string_view priority) {
  if (priority == "high") return acppb::PLAN_ENTRY_PRIORITY_HIGH;
  if (priority == "medium") return acppb::PLAN_ENTRY_PRIORITY_MEDIUM;
  if (priority == "low") return acppb::PLAN_ENTRY_PRIORITY_LOW;
  return acppb::PLAN_ENTRY_PRIORITY_UNSPECIFIED;
}

acppb::PlanEntryStatus ReadPlanStatus(std::string_view status) {
  if (status == "pending") return acppb::PLAN_ENTRY_STATUS_PENDING;
  if (status == "in_progress") return acppb::PLAN_ENTRY_STATUS_IN_PROGRESS;
  if (status == "completed") return acppb::PLAN_ENTRY_STATUS_COMPLETED;
  return acppb::PLAN_ENTRY_STATUS_UNSPECIFIED;
}

// After one of these a call is closed for good, and SendTool ignores what still comes for it.
bool IsFinal(acppb::ToolCallStatus status) {
  return status == acppb::TOOL_CALL_STATUS_COMPLETED || status == acppb::TOOL_CALL_STATUS_FAILED;
}

}  // namespace

bool Turn::IsAllowed(std::string_view tool) const { return listed_.find(std::string(tool)) != listed_.end(); }

// The question must be registered before its frame is sent, or a quick answer would find nothing
// to answer.
std::string Questions::Open(Asker asker) {
  std::lock_guard lock(mu_);
  // Random per process, so an answer meant for an earlier run of the
  // plugin never reaches a question of this one.
  static const std::string kRun = [] {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
  }();
  std::string id = "q" + kRun + "-" + std::to_string(++next_);
  // Shared, so that Wait can keep hold of the entry without the lock even when it is erased from
  // the map meanwhile.
  auto waiting = std::make_shared<Waiting>();
  waiting->asker = std::move(asker);
  waiting_[id] = std::move(waiting);
  return id;
}

// Blocks until the question is answered or the context ends. An unknown or dropped id fails at
// once.
base::Result<std::string> Questions::Wait(const base::Context& ctx, const std::string& id) {
  std::shared_ptr<Waiting> waiting;
  {
    std::lock_guard lock(mu_);
    if (auto it = waiting_.find(id); it != waiting_.end()) waiting = it->second;
  }
  if (!waiting) return base::Fail(base::NewError("task: no such question"));
  // Waits without the lock, since Answer needs it to fire the event; holding it here would block
  // every answer until the context ended.
  auto answered = waiting->answered.Wait(ctx);
  std::lock_guard lock(mu_);
  // Erased whether answered or not, so a late answer finds no question and is refused.
  waiting_.erase(id);
  if (!answered) return base::Fail(answered.error());
  return waiting->option;
}

// For a question whose frame could not be sent and for which nobody will wait. An id that is
// already gone does no harm.
void Questions::Drop(const std::string& id) {
  std::lock_guard lock(mu_);
  waiting_.erase(id);
}

bool Questions::Answer(const plugin::sdk::connection::Call& call, const acppb::PermissionAnswer& answer) {
  std::lock_guard lock(mu_);
  auto it = waiting_.find(answer.request_id());
  // An answered question stays in the map until Wait wakes up, so the fired event is what refuses
  // a second answer in between.
  if (it == waiting_.end() || it->second->answered.Fired()) return false;
  // Only the caller and connection that were asked may answer. A refused attempt leaves the
  // question open for the right one.
  if (!(it->second->asker == Asker{call.Caller, call.ConnectionID})) return false;
  // The option is stored before the event fires, because the waiting task reads it once it wakes.
  it->second->option = answer.option_id();
  it->second->answered.Fire();
  return true;
}

// Returns the chosen option id, or nothing if there is no way to ask, the frame could not be sent,
// or the wait ended without an answer.
std::optional<std::string> Turn::AskUser(const domain::acp::PermissionQuestion& question) {
  if (user_.questions == nullptr || user_.ctx == nullptr) return std::nullopt;
  EndMessage();
  const std::string id = user_.questions->Open(user_.asker);
  acppb::TaskFrame frame;
  auto* asked = frame.mutable_permission_request();
  asked->set_request_id(id);
  asked->set_tool_call_id(question.ToolCallID);
  std::string title = question.Title;
  // A question without a title takes the one already shown for the same tool call, so the user
  // sees the same name in both places.
  if (auto it = calls_.find(question.ToolCallID); title.empty() && it != calls_.end()) title = it->second.title;
  asked->set_title(title);
  for (const auto& option : question.Options) {
    auto* out = asked->add_options();
    out->set_option_id(option.ID);
    out->set_name(option.Name);
    out->set_kind(option.Kind);
  }
  if (!send_(frame)) {
    user_.questions->Drop(id);
    return std::nullopt;
  }
  auto chosen = user_.questions->Wait(*user_.ctx, id);
  if (!chosen) return std::nullopt;
  return *chosen;
}

// Takes the first part that is set. An update with none of them is accepted and ignored, so kinds
// not handled here do not end the turn.
base::Result<void> Turn::HandleUpdate(const domain::acp::Update& update) {
  if (update.Chunk) return SendChunk(*update.Chunk);
  if (update.Thought) return SendThought(*update.Thought);
  if (update.Plan) return SendPlan(*update.Plan);
  if (update.Tool) return SendTool(*update.Tool);
  return base::Ok();
}

// Raises the counter only for the first thing after a text chunk. Chunk, thought, tool, chunk
// gives the texts m1 and m2, not m3.
void Turn::EndMessage() {
  if (!is_after_chunk_) return;
  ++message_;
  is_after_chunk_ = false;
}

base::Result<void> Turn::SendFrame(const acppb::TaskFrame& frame) {
  // The wrapper marks the failure as the sender's, so it can be told from an error of the agent.
  if (auto sent = send_(frame); !sent) return base::Fail(base::Error(std::make_shared<SendError>(sent.error())));
  return base::Ok();
}

base::Result<void> Turn::SendChunk(const domain::acp::Chunk& chunk) {
  acppb::TaskFrame frame;
  auto* out = frame.mutable_agent_message_chunk();
  // An id from the agent wins; the counter only serves chunks that come without one.
  out->set_message_id(chunk.MessageID.empty() ? "m" + std::to_string(message_) : chunk.MessageID);
  out->set_text(chunk.Text);
  is_after_chunk_ = true;
  return SendFrame(frame);
}

base::Result<void> Turn::SendThought(const domain::acp::Chunk& chunk) {
  EndMessage();
  acppb::TaskFrame frame;
  auto* out = frame.mutable_agent_thought_chunk();
  // Shares the counter with the messages: after text m1 a thought is t2, further thoughts stay t2,
  // and the next text is m2.
  out->set_message_id(chunk.MessageID.empty() ? "t" + std::to_string(message_) : chunk.MessageID);
  out->set_text(chunk.Text);
  return SendFrame(frame);
}

base::Result<void> Turn::SendPlan(const domain::acp::Plan& plan) {
  EndMessage();
  acppb::TaskFrame frame;
  auto* out = frame.mutable_plan();
  for (const domain::acp::PlanEntry& e : plan.Entries) {
    auto* entry = out->add_entries();
    entry->set_content(e.Content);
    entry->set_priority(ReadPriority(e.Priority));
    entry->set_status(ReadPlanStatus(e.Status));
  }
  return SendFrame(frame);
}

base::Result<void> Turn::SendTool(const domain::acp::ToolUpdate& update) {
  EndMessage();
  // The insertion itself tells a start from a change: only the first update with an id finds no
  // entry.
  auto [it, is_new] = calls_.try_emplace(update.ID);
  ShownCall& call = it->second;
  if (call.is_finished) return base::Ok();
  // Later updates often leave out the name, so it is kept. Without it a lent tool would lose its
  // host title and kind halfway through.
  if (!update.Name.empty()) call.name = update.Name;
  const tools::ToolInfo* host = nullptr;
  if (!call.name.empty()) {
    if (auto found = listed_.find(call.name); found != listed_.end()) host = &found->second;
  }
  ToolChange change;
  // For a lent tool the host's own title and effect are shown, whatever the agent calls it. Other
  // tools show what the agent reports.
  if (host != nullptr) {
    change.title = host->Title.empty() ? host->Name : host->Title;
    change.kind = host->Effect == tools::Effect::kReadWrite ? acppb::TOOL_KIND_EDIT : acppb::TOOL_KIND_READ;
  } else {
    change.title = update.Title.value_or("");
    change.kind = ReadKind(update.Kind);
  }
  if (update.Arguments) {
    auto subject = plugin::agents::toolcall::ReadSubject(*update.Arguments);
    if (!subject.subject.empty()) change.content.push_back(subject.subject);
    // Only a lent tool's path becomes a location; for the agent's own tools the subject is still
    // shown, but not as a place.
    if (host != nullptr && !subject.path.empty()) {
      acppb::ToolCallLocation location;
      location.set_path(subject.path);
      location.set_line(0);
      change.locations.push_back(location);
    }
  }
  change.status = ReadStatus(update.Status);
  for (const domain::acp::Diff& d : update.Diffs) {
    acppb::Diff diff;
    diff.set_path(d.Path);
    diff.set_old_text(d.OldText);
    diff.set_new_text(d.NewText);
    change.diffs.push_back(diff);
  }
  if (!is_new) return SendToolUpdate(call, update, change);
  return SendToolStart(call, update, change);
}

base::Result<void> Turn::SendToolStart(ShownCall& call, const domain::acp::ToolUpdate& update,
                                       const ToolChange& change) {
  // Remembers what was shown, so that SendToolUpdate sends a title or kind only when it differs.
  call.title = change.title;
  call.kind = change.kind;
  acppb::TaskFrame frame;
  auto* out = frame.mutable_tool_call();
  out->set_tool_call_id(update.ID);
  out->set_title(change.title);
  out->set_kind(change.kind);
  // A start without a status is shown as pending, since the call has not reported any progress.
  out->set_status(change.status == acppb::TOOL_CALL_STATUS_UNSPECIFIED ? acppb::TOOL_CALL_STATUS_PENDING : change.status);
  for (const std::string& c : change.content) out->add_content(c);
  for (const auto& l : change.locations) *out->add_locations() = l;
  out->set_raw_input_json(update.Arguments.value_or(""));
  QUORL_RETURN_IF_ERROR(SendFrame(frame));
  // The start frame carries no diffs and no output. A call first seen as completed therefore gives
  // two frames, the start and at once an update, which also marks it finished.
  if (IsFinal(change.status) || !change.diffs.empty()) return SendToolUpdate(call, update, change);
  return base::Ok();
}

base::Result<void> Turn::SendToolUpdate(ShownCall& call, const domain::acp::ToolUpdate& update,
                                        const ToolChange& change) {
  acppb::TaskFrame frame;
  auto* out = frame.mutable_tool_call_update();
  out->set_tool_call_id(update.ID);
  for (const std::string& c : change.content) out->add_content(c);
  for (const auto& l : change.locations) *out->add_locations() = l;
  out->set_raw_output_json(update.Output.value_or(""));
  for (const auto& d : change.diffs) *out->add_diffs() = d;
  // An empty title means that the update did not mention it, so the shown one stays.
  if (!change.title.empty() && change.title != call.title) {
    call.title = change.title;
    out->set_title(change.title);
  }
  if (change.kind != acppb::TOOL_KIND_UNSPECIFIED && change.kind != call.kind) {
    call.kind = change.kind;
    out->set_kind(change.kind);
  }
  if (change.status != acppb::TOOL_CALL_STATUS_UNSPECIFIED) out->set_status(change.status);
  // Set before the frame goes out, so the call counts as finished even if sending fails.
  if (IsFinal(change.status)) call.is_finished = true;
  return SendFrame(frame);
}

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
