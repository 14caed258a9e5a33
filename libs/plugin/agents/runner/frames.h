// What the task frame writers of the command-style agents share: numbered
// answer messages ("m" and the number) and thoughts ("t"), a message that
// ends at the next tool call or thought, the host's tools by name for a
// call's title and kind, the subject and place of a call's arguments, and
// the first failed send kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/agents/runner/runner.h"
#include "plugin/agents/toolcall/toolcall.h"

namespace quorl::plugin::agents::runner {

// Which of two listed tools of one name describes its calls.
enum class SameName { kFirstWins, kLaterWins };

// How a call of a tool is shown.
struct Described {
  std::string title;
  acppb::ToolKind kind = acppb::TOOL_KIND_OTHER;
  bool listed = false;
};

class Frames : public Turn {
 public:
  Frames(const std::vector<sdk::tools::ToolInfo>& listed, sdk::contracts::acp::Emit send,
         SameName same = SameName::kFirstWins);

  const base::Error& SendError() const override { return send_err_; }
  base::Result<void> SendMessage(std::string_view text) override;
  // Whether a frame was handed to the sender, delivered or not.
  bool IsSent() const { return is_sent_; }

 protected:
  base::Result<void> SendFrame(const acppb::TaskFrame& frame);
  base::Result<void> SendChunk(std::string_view text);
  base::Result<void> SendThoughtChunk(std::string_view text);
  // Counts the message on when a chunk of it was sent.
  void EndMessage();
  // A listed tool by its title (its name when untitled), edit or read by
  // its effect; another name as itself, of kind other.
  Described Describe(std::string_view name) const;
  // The arguments' subject as the call's content and, for a listed tool,
  // their path as its place; nothing for empty arguments.
  template <class M>
  static void AddSubject(M& message, std::string_view arguments, bool listed) {
    if (arguments.empty()) return;
    const toolcall::Subject subject = toolcall::ReadSubject(arguments);
    if (!subject.subject.empty()) message.add_content(subject.subject);
    if (listed && !subject.path.empty()) {
      auto* location = message.add_locations();
      location->set_path(subject.path);
      location->set_line(0);
    }
  }
  const std::map<std::string, sdk::tools::ToolInfo, std::less<>>& Listed() const { return listed_; }
  // The end of a shown call, once, completed or failed: the message in
  // progress ends first; a call never shown (no entry of calls) or ended
  // already (its entry's finished) sends nothing.
  template <class Calls>
  base::Result<void> EndCall(Calls& calls, std::string_view id, bool failed) {
    EndMessage();
    auto shown = calls.find(id);
    if (shown == calls.end() || shown->second.finished) return base::Ok();
    shown->second.finished = true;
    acppb::TaskFrame frame;
    auto* update = frame.mutable_tool_call_update();
    update->set_tool_call_id(std::string(id));
    update->set_status(failed ? acppb::TOOL_CALL_STATUS_FAILED : acppb::TOOL_CALL_STATUS_COMPLETED);
    return SendFrame(frame);
  }

 private:
  std::map<std::string, sdk::tools::ToolInfo, std::less<>> listed_;
  sdk::contracts::acp::Emit send_;
  int64_t message_ = 1;
  bool after_chunk_ = false;
  bool is_sent_ = false;
  base::Error send_err_;
};

}  // namespace quorl::plugin::agents::runner
