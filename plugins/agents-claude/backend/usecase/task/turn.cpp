/*
 * Turns the program's tool activity into task frames, keyed by the call's id. The first
 * SendToolCall for an id opens the call, SendToolInput may add previews while the input streams
 * in, a later SendToolCall fills in the subject, and SendToolResult ends it. The shared map of
 * calls decides which of these a frame is sent for.
 */
#include "agents-claude/backend/usecase/task/turn.h"

#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::plugins::agents_claude::backend::usecase::task {

namespace toolcall = plugin::agents::toolcall;
using plugin::sdk::tools::Effect;

// A preview is sent each time the streamed input has grown by this much.
constexpr size_t kPreviewStep = 200;

base::Result<void> Turn::SendToolCall(std::string_view id, std::string_view name, std::string_view input) {
  // Runs even if no frame follows, so text after a tool call starts a new message.
  EndMessage();
  auto shown = calls_.find(id);
  if (shown != calls_.end() && shown->second.finished) return base::Ok();
  const auto described = Describe(name);
  auto fill = [&](auto* message) { AddSubject(*message, input, described.listed); };
  acppb::TaskFrame frame;
  if (shown != calls_.end()) {
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(std::string(id));
    update->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
    fill(update);
    return SendFrame(frame);
  }
  calls_.emplace(std::string(id), Shown{described.title, described.kind, false, 0});
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(std::string(id));
  call->set_title(described.title);
  call->set_kind(described.kind);
  call->set_status(input.empty() ? acppb::TOOL_CALL_STATUS_PENDING : acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  fill(call);
  call->set_raw_input_json(std::string(input));
  return SendFrame(frame);
}

base::Result<void> Turn::SendToolInput(std::string_view id, std::string_view name, std::string_view partial) {
  auto shown = calls_.find(id);
  if (shown == calls_.end() || shown->second.finished) return base::Ok();
  const auto host = Listed().find(name);
  if (host == Listed().end() || host->second.Effect != Effect::kReadWrite) return base::Ok();
  // The partial text is the whole input so far, not the newest piece. After a preview at 200 bytes
  // the next waits for 400; after one at 230, for 430.
  if (partial.size() < shown->second.previewed + kPreviewStep) return base::Ok();
  const std::string path = toolcall::ReadPartialText(partial, "path");
  const std::string text = toolcall::ReadPartialText(partial, "text");
  if (path.empty() || text.empty()) return base::Ok();
  // Moved only once a path and a text were both read, so a skipped preview is tried again with the
  // next piece.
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
  return EndCall(calls_, id, is_error);
}

}  // namespace quorl::plugins::agents_claude::backend::usecase::task
