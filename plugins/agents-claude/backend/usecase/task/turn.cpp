#include "agents-claude/backend/usecase/task/turn.h"

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::agents_claude::backend::usecase::task {

namespace toolcall = plugin::agents::toolcall;
using plugin::sdk::tools::Effect;

// A preview is sent each time the streamed input has grown by this much.
constexpr size_t kPreviewStep = 200;

Turn::Turn(const std::vector<plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send)
    : send_(std::move(send)) {
  for (const auto& tool : listed) listed_.emplace(tool.Name, tool);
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

base::Result<void> Turn::SendToolCall(std::string_view id, std::string_view name, std::string_view input) {
  EndMessage();
  auto shown = calls_.find(id);
  if (shown != calls_.end() && shown->second.finished) return base::Ok();
  std::string title(name);
  acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
  const auto host = listed_.find(name);
  if (host != listed_.end()) {
    if (!host->second.Title.empty()) title = host->second.Title;
    kind = host->second.Effect == Effect::kReadWrite ? acppb::TOOL_KIND_EDIT : acppb::TOOL_KIND_READ;
  }
  std::vector<std::string> content;
  std::string path;
  if (!input.empty()) {
    toolcall::Subject subject = toolcall::ReadSubject(input);
    if (!subject.subject.empty()) content.push_back(subject.subject);
    if (host != listed_.end()) path = subject.path;
  }
  auto fill = [&](auto* message) {
    for (auto& c : content) message->add_content(c);
    if (!path.empty()) {
      auto* location = message->add_locations();
      location->set_path(path);
      location->set_line(0);
    }
  };
  acppb::TaskFrame frame;
  if (shown != calls_.end()) {
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(std::string(id));
    update->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
    fill(update);
    return SendFrame(frame);
  }
  calls_.emplace(std::string(id), Shown{title, kind, false, 0});
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(std::string(id));
  call->set_title(title);
  call->set_kind(kind);
  call->set_status(input.empty() ? acppb::TOOL_CALL_STATUS_PENDING : acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  fill(call);
  call->set_raw_input_json(std::string(input));
  return SendFrame(frame);
}

base::Result<void> Turn::SendToolInput(std::string_view id, std::string_view name, std::string_view partial) {
  auto shown = calls_.find(id);
  if (shown == calls_.end() || shown->second.finished) return base::Ok();
  const auto host = listed_.find(name);
  if (host == listed_.end() || host->second.Effect != Effect::kReadWrite) return base::Ok();
  if (partial.size() < shown->second.previewed + kPreviewStep) return base::Ok();
  const std::string path = toolcall::ReadPartialText(partial, "path");
  const std::string text = toolcall::ReadPartialText(partial, "text");
  if (path.empty() || text.empty()) return base::Ok();
  shown->second.previewed = partial.size();
  acppb::TaskFrame frame;
  auto* update = frame.mutable_tool_call_update();
  update->set_tool_call_id(std::string(id));
  auto* diff = update->add_diffs();
  diff->set_path(path);
  diff->set_new_text(text);
  return SendFrame(frame);
}

base::Result<void> Turn::SendToolResult(std::string_view id, bool is_error) {
  EndMessage();
  auto shown = calls_.find(id);
  if (shown == calls_.end() || shown->second.finished) return base::Ok();
  shown->second.finished = true;
  acppb::TaskFrame frame;
  auto* update = frame.mutable_tool_call_update();
  update->set_tool_call_id(std::string(id));
  update->set_status(is_error ? acppb::TOOL_CALL_STATUS_FAILED : acppb::TOOL_CALL_STATUS_COMPLETED);
  return SendFrame(frame);
}

}  // namespace quorl::agents_claude::backend::usecase::task
