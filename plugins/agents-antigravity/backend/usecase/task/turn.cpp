#include "agents-antigravity/backend/usecase/task/turn.h"

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::agents_antigravity::backend::usecase::task {

using plugin::sdk::tools::Effect;

Turn::Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
    : send_(std::move(send)) {
  // A later tool of the same name wins.
  for (const auto& tool : listed) listed_.insert_or_assign(tool.Name, tool);
}

void Turn::EndMessage() {
  if (after_chunk_) {
    ++message_;
    after_chunk_ = false;
  }
}

base::Result<void> Turn::SendFrame(const acppb::TaskFrame& frame) {
  auto sent = send_(frame);
  if (!sent && !send_err_) send_err_ = sent.error();
  return sent;
}

base::Result<void> Turn::SendText(std::string_view text) {
  after_chunk_ = true;
  acppb::TaskFrame frame;
  auto* chunk = frame.mutable_agent_message_chunk();
  chunk->set_message_id("m" + std::to_string(message_));
  chunk->set_text(std::string(text));
  return SendFrame(frame);
}

base::Result<void> Turn::SendMessage(std::string_view text) {
  EndMessage();
  QUORL_RETURN_IF_ERROR(SendText(text));
  EndMessage();
  return base::Ok();
}

base::Result<void> Turn::SendToolCall(std::string_view name, std::string_view arguments) {
  EndMessage();
  const std::string id = "c" + std::to_string(++calls_);
  open_.push_back(id);
  std::string title(name);
  acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
  const auto host = listed_.find(name);
  if (host != listed_.end()) {
    title = host->second.Title.empty() ? host->second.Name : host->second.Title;
    kind = host->second.Effect == Effect::kReadWrite ? acppb::TOOL_KIND_EDIT : acppb::TOOL_KIND_READ;
  }
  acppb::TaskFrame frame;
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(id);
  call->set_title(title);
  call->set_kind(kind);
  call->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  if (!arguments.empty()) {
    const auto subject = plugin::agents::toolcall::ReadSubject(arguments);
    if (!subject.subject.empty()) call->add_content(subject.subject);
    if (host != listed_.end() && !subject.path.empty()) {
      auto* location = call->add_locations();
      location->set_path(subject.path);
      location->set_line(0);
    }
  }
  call->set_raw_input_json(std::string(arguments));
  return SendFrame(frame);
}

base::Result<void> Turn::FinishCalls() {
  size_t sent = 0;
  for (; sent < open_.size(); ++sent) {
    acppb::TaskFrame frame;
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(open_[sent]);
    update->set_status(acppb::TOOL_CALL_STATUS_COMPLETED);
    if (auto done = SendFrame(frame); !done) {
      open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(sent));
      return done;
    }
  }
  open_.clear();
  return base::Ok();
}

}  // namespace quorl::agents_antigravity::backend::usecase::task
