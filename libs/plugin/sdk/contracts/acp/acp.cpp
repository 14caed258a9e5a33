/*
 * Wraps a Runner and an Answers object as operations in a provider table, turning payload bytes
 * into messages and results back into bytes. A task's frames pass from the runner through emit,
 * which checks each against a per-task Order, encodes it and hands it to the connection's send.
 * Emit and the operation share that Order under one mutex, and the operation marks it ended once
 * the runner returns. Permission answers take a single decode, call and encode, with no state kept
 * between calls.
 */
#include "plugin/sdk/contracts/acp/acp.h"

#include <mutex>
#include <set>
#include <string>

#include "base/format.h"

namespace quorl::plugin::sdk::contracts::acp {

namespace {

bool Ends(pb::ToolCallStatus status) {
  return status == pb::TOOL_CALL_STATUS_COMPLETED || status == pb::TOOL_CALL_STATUS_FAILED;
}

// The order of one task's frames. Shared with the emit function, which a
// runner may keep past the task's end: then the flag, not the stream, answers.
struct Order {
  std::mutex mu;
  bool ended = false;
  std::set<std::string> announced;
  std::set<std::string> finished;

  enum class Verdict { kSend, kDrop };

  // The caller holds mu, as this reads and changes the sets without locking. An id is recorded
  // before the frame is encoded or sent, so it stays recorded even if the send then fails.
  base::Result<Verdict> Check(const pb::TaskFrame& frame) {
    if (ended) return base::Fail(base::NewError("acp: the task has ended"));
    switch (frame.update_case()) {
      case pb::TaskFrame::kToolCall: {
        const std::string& id = frame.tool_call().tool_call_id();
        if (!announced.insert(id).second) {
          return base::Fail(base::Errorf("acp: the tool call %q was already announced", id));
        }
        return Verdict::kSend;
      }
      case pb::TaskFrame::kToolCallUpdate: {
        const auto& update = frame.tool_call_update();
        const std::string& id = update.tool_call_id();
        if (!announced.contains(id)) return base::Fail(base::Errorf("acp: the tool call %q was never announced", id));
        // Tested before the status is looked at, so the first ending wins: after COMPLETED for
        // "t1", a later FAILED for "t1" is dropped and emit still reports success.
        if (finished.contains(id)) return Verdict::kDrop;
        if (update.has_status() && Ends(update.status())) finished.insert(id);
        return Verdict::kSend;
      }
      case pb::TaskFrame::UPDATE_NOT_SET: return base::Fail(base::NewError("acp: the frame carries no update"));
      default: return Verdict::kSend;
    }
  }
};

}  // namespace

connection::Provider Provide(connection::Provider table, std::shared_ptr<Runner> runner) {
  table[kTask] = [runner = std::move(runner)](const base::Context& ctx, const connection::Call& call,
                                              std::string_view payload,
                                              const connection::Send& send) -> base::Result<std::string> {
    pb::TaskRequest request;
    if (!request.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) {
      return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
    }
    auto order = std::make_shared<Order>();
    // A plain pointer to the caller's send, which this operation does not own. It is followed only
    // after Check has passed, so never once ended is set.
    const connection::Send* out = &send;
    const Emit emit = [order, out](const pb::TaskFrame& frame) -> base::Result<void> {
      // Held across the send as well as the check, so frames from several threads go out in the
      // order they were checked, and the end below waits for a send in progress.
      std::lock_guard lock(order->mu);
      QUORL_ASSIGN_OR_RETURN(Order::Verdict verdict, order->Check(frame));
      if (verdict == Order::Verdict::kDrop) return base::Ok();
      std::string bytes;
      if (!frame.SerializeToString(&bytes)) return base::Fail(base::NewError("acp: the frame cannot be encoded"));
      return (*out)(bytes);
    };
    auto done = runner->RunTask(ctx, call, request, emit);
    {
      // Set before the result is looked at, so a failed task closes its emit too.
      std::lock_guard lock(order->mu);
      order->ended = true;
    }
    if (!done) return base::Fail(done.error());
    std::string bytes;
    if (!done->SerializeToString(&bytes)) return base::Fail(base::NewError("acp: the end of the task cannot be encoded"));
    return bytes;
  };
  return table;
}

connection::Provider ProvideAnswers(connection::Provider table, std::shared_ptr<Answers> answers) {
  table[kPermission] = [answers = std::move(answers)](const base::Context&, const connection::Call& call,
                                                      std::string_view payload,
                                                      const connection::Send&) -> base::Result<std::string> {
    pb::PermissionAnswer answer;
    // An answer without a request id parses but names no question, so it gets the same stop
    // failure as broken bytes.
    if (!answer.ParseFromArray(payload.data(), static_cast<int>(payload.size())) || answer.request_id().empty()) {
      return base::Fail(connection::NewStopError(connection::Reason::kInvalidRequest));
    }
    pb::PermissionAnswered out;
    out.set_is_taken(answers->Answer(call, answer));
    std::string bytes;
    if (!out.SerializeToString(&bytes)) return base::Fail(base::NewError("acp: the answer cannot be encoded"));
    return bytes;
  };
  return table;
}

}  // namespace quorl::plugin::sdk::contracts::acp
