/*
 * Builds task frames and passes them through SendFrame, which records that something was sent and
 * the first failure. Answer chunks share a message id until EndMessage moves the number on, so a
 * writer calls it wherever the text is interrupted.
 */
#include "plugin/agents/runner/frames.h"

namespace quorl::plugin::agents::runner {

Frames::Frames(const std::vector<sdk::tools::ToolInfo>& listed, sdk::contracts::acp::Emit send, SameName same)
    : send_(std::move(send)) {
  for (const auto& tool : listed) {
    if (same == SameName::kLaterWins) {
      // For two tools of one name this replaces the entry, while emplace below leaves the first in
      // place.
      listed_.insert_or_assign(tool.Name, tool);
    } else {
      listed_.emplace(tool.Name, tool);
    }
  }
}

base::Result<void> Frames::SendFrame(const acppb::TaskFrame& frame) {
  is_sent_ = true;
  auto sent = send_(frame);
  // Later failures are returned but not stored, so SendError keeps the first.
  if (!sent && !send_err_) send_err_ = sent.error();
  return sent;
}

void Frames::EndMessage() {
  // Without a chunk since the last end the number stays, so repeated calls skip no ids.
  if (!after_chunk_) return;
  ++message_;
  after_chunk_ = false;
}

base::Result<void> Frames::SendChunk(std::string_view text) {
  after_chunk_ = true;
  acppb::TaskFrame frame;
  auto* chunk = frame.mutable_agent_message_chunk();
  chunk->set_message_id("m" + std::to_string(message_));
  chunk->set_text(std::string(text));
  return SendFrame(frame);
}

base::Result<void> Frames::SendThoughtChunk(std::string_view text) {
  EndMessage();
  acppb::TaskFrame frame;
  auto* chunk = frame.mutable_agent_thought_chunk();
  chunk->set_message_id("t" + std::to_string(message_));
  chunk->set_text(std::string(text));
  return SendFrame(frame);
}

base::Result<void> Frames::SendMessage(std::string_view text) {
  EndMessage();
  QUORL_RETURN_IF_ERROR(SendChunk(text));
  EndMessage();
  return base::Ok();
}

Described Frames::Describe(std::string_view name) const {
  const auto host = listed_.find(name);
  if (host == listed_.end()) return {std::string(name), acppb::TOOL_KIND_OTHER, false};
  const auto& tool = host->second;
  return {tool.Title.empty() ? tool.Name : tool.Title,
          tool.Effect == sdk::tools::Effect::kReadWrite ? acppb::TOOL_KIND_EDIT : acppb::TOOL_KIND_READ, true};
}

}  // namespace quorl::plugin::agents::runner
