#include "agents-codex/backend/usecase/task/turn.h"

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::agents_codex::backend::usecase::task {

namespace tools = plugin::sdk::tools;

Turn::Turn(const std::vector<tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
    : send_(std::move(send)) {
  for (const auto& tool : listed) listed_.emplace(tool.Name, tool);
}

void Turn::EndMessage() {
  if (!after_chunk_) return;
  ++message_;
  after_chunk_ = false;
}

base::Result<void> Turn::SendFrame(const acppb::TaskFrame& frame) {
  is_sent_ = true;
  auto sent = send_(frame);
  if (!sent) {
    if (!send_err_) send_err_ = sent.error();
    return sent;
  }
  return base::Ok();
}

base::Result<void> Turn::SendText(std::string_view text) {
  after_chunk_ = true;
  acppb::TaskFrame frame;
  auto* chunk = frame.mutable_agent_message_chunk();
  chunk->set_message_id(MessageID('m'));
  chunk->set_text(std::string(text));
  return SendFrame(frame);
}

base::Result<void> Turn::SendThought(std::string_view text) {
  EndMessage();
  acppb::TaskFrame frame;
  auto* chunk = frame.mutable_agent_thought_chunk();
  chunk->set_message_id(MessageID('t'));
  chunk->set_text(std::string(text));
  return SendFrame(frame);
}

base::Result<void> Turn::SendMessage(std::string_view text) {
  EndMessage();
  QUORL_RETURN_IF_ERROR(SendText(text));
  EndMessage();
  return base::Ok();
}

base::Result<void> Turn::SendToolCall(std::string_view id, std::string_view tool, std::string_view arguments) {
  EndMessage();
  auto shown = calls_.find(id);
  if (shown != calls_.end() && shown->second.finished) return base::Ok();
  auto listed = listed_.find(tool);
  const bool is_listed = listed != listed_.end();
  std::string title(tool);
  acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
  if (is_listed) {
    title = listed->second.Title.empty() ? listed->second.Name : listed->second.Title;
    kind = listed->second.Effect == tools::Effect::kReadWrite ? acppb::TOOL_KIND_EDIT : acppb::TOOL_KIND_READ;
  }
  // What the call is about; only a listed tool's path is shown as a place.
  plugin::agents::toolcall::Subject subject;
  if (!arguments.empty()) subject = plugin::agents::toolcall::ReadSubject(arguments);
  acppb::TaskFrame frame;
  if (shown != calls_.end()) {
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(std::string(id));
    update->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
    if (!subject.subject.empty()) update->add_content(subject.subject);
    if (is_listed && !subject.path.empty()) {
      auto* location = update->add_locations();
      location->set_path(subject.path);
      location->set_line(0);
    }
    return SendFrame(frame);
  }
  calls_.emplace(std::string(id), Shown{title, kind, false});
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(std::string(id));
  call->set_title(title);
  call->set_kind(kind);
  call->set_status(arguments.empty() ? acppb::TOOL_CALL_STATUS_PENDING : acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  if (!subject.subject.empty()) call->add_content(subject.subject);
  if (is_listed && !subject.path.empty()) {
    auto* location = call->add_locations();
    location->set_path(subject.path);
    location->set_line(0);
  }
  call->set_raw_input_json(std::string(arguments));
  return SendFrame(frame);
}

base::Result<void> Turn::SendToolResult(std::string_view id, bool failed) {
  EndMessage();
  auto shown = calls_.find(id);
  if (shown == calls_.end() || shown->second.finished) return base::Ok();
  shown->second.finished = true;
  acppb::TaskFrame frame;
  auto* update = frame.mutable_tool_call_update();
  update->set_tool_call_id(std::string(id));
  update->set_status(failed ? acppb::TOOL_CALL_STATUS_FAILED : acppb::TOOL_CALL_STATUS_COMPLETED);
  return SendFrame(frame);
}

}  // namespace quorl::agents_codex::backend::usecase::task
