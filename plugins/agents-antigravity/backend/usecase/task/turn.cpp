/*
 * Announces each tool call under a fresh id and later completes the announced ones in the same
 * order. SendToolCall puts the id on a list before it sends, and FinishCalls walks that list and
 * empties it.
 */
#include "agents-antigravity/backend/usecase/task/turn.h"

namespace quorl::plugins::agents_antigravity::backend::usecase::task {

base::Result<void> Turn::SendToolCall(std::string_view name, std::string_view arguments) {
  EndMessage();
  const std::string id = "c" + std::to_string(++calls_);
  open_.push_back(id);
  const auto shown = Describe(name);
  acppb::TaskFrame frame;
  auto* call = frame.mutable_tool_call();
  call->set_tool_call_id(id);
  call->set_title(shown.title);
  call->set_kind(shown.kind);
  call->set_status(acppb::TOOL_CALL_STATUS_IN_PROGRESS);
  AddSubject(*call, arguments, shown.listed);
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
      // With c1 and c2 open and the send for c2 failing, sent is 1: c1 is dropped and c2 stays
      // first for the next try.
      open_.erase(open_.begin(), open_.begin() + static_cast<std::ptrdiff_t>(sent));
      return done;
    }
  }
  open_.clear();
  return base::Ok();
}

}  // namespace quorl::plugins::agents_antigravity::backend::usecase::task
