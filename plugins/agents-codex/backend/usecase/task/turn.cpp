/*
 * Shows tool calls and their results as task frames, tied together by the call id. The first sight
 * of an id sends a full call frame, later ones send updates, and a call marked finished sends
 * nothing more.
 */
#include "agents-codex/backend/usecase/task/turn.h"

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::plugins::agents_codex::backend::usecase::task {

namespace tools = plugin::sdk::tools;

base::Result<void> Turn::SendToolCall(std::string_view id, std::string_view tool, std::string_view arguments) {
  // Runs before the finished check, so even a call that sends no frame ends the current message.
  EndMessage();
  auto shown = calls_.find(id);
  if (shown != calls_.end() && shown->second.finished) return base::Ok();
  const auto described = Describe(tool);
  acppb::TaskFrame frame;
  if (shown != calls_.end()) {
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(std::string(id));
    update->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
    AddSubject(*update, arguments, described.listed);
    return SendFrame(frame);
  }
  // Stored before the frame is sent, so if the send fails, a repeat of this id still goes out as
  // an update.
  calls_.emplace(std::string(id), Shown{described.title, described.kind, false});
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(std::string(id));
  call->set_title(described.title);
  call->set_kind(described.kind);
  call->set_status(arguments.empty() ? acppb::TOOL_CALL_STATUS_PENDING : acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  AddSubject(*call, arguments, described.listed);
  call->set_raw_input_json(std::string(arguments));
  return SendFrame(frame);
}

base::Result<void> Turn::SendToolResult(std::string_view id, bool failed) {
  return EndCall(calls_, id, failed);
}

}  // namespace quorl::plugins::agents_codex::backend::usecase::task
