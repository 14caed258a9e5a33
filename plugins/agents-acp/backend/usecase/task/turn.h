// One task's prompt turn as the host sees it: the agent's session updates
// become task frames, messages the agent sent without ids are numbered,
// each tool call is followed from its first sighting to its end, the lent
// host tools are shown with the host's titles and kinds, and only they are
// granted permission; the agent's other requests are refused, or put to the
// user when the task asks for that.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/signal.h"

#include "agents-acp/backend/domain/acp/session.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {

namespace acppb = ::quorl::acp;

// A failure of the frame sender; its text is the sender's, and it unwraps
// to it, so the task tells a lost host from a failed agent.
class SendError : public base::ErrorNode {
 public:
  explicit SendError(base::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::vector<base::Error> Unwrap() const override { return {cause_}; }
  const base::Error& Cause() const { return cause_; }

 private:
  base::Error cause_;
};

// Whose task asks: the host's caller of the task's call and the connection
// it runs on. Only an answer from the same caller through the same
// connection reaches the task's question.
struct Asker {
  std::string caller;
  std::string connection;
  friend bool operator==(const Asker&, const Asker&) = default;
};

// The permission questions the running tasks put to the user, each waiting
// for its answer, which comes in its own call.
class Questions final : public plugin::sdk::contracts::acp::Answers {
 public:
  // Waits for the answer to the question named id (registered by Open) or
  // for ctx to end; the chosen option id, or ctx's error.
  base::Result<std::string> Wait(const base::Context& ctx, const std::string& id);
  // A fresh question id of the asker's task, waiting from now on.
  std::string Open(Asker asker);
  // Forgets a question nobody will be asked (its frame did not go out).
  void Drop(const std::string& id);
  // Taken only from the asker of the question: an answer of another caller,
  // or through another connection, is told apart from no answer at all
  // neither by its result nor by what it does.
  bool Answer(const plugin::sdk::connection::Call& call, const acppb::PermissionAnswer& answer) override;

 private:
  struct Waiting {
    Asker asker;
    base::Signal answered;
    std::string option;
  };
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Waiting>> waiting_;
  uint64_t next_ = 0;
};

// Asks the user, when the task wants that: questions ask, ctx bounds the
// wait, asker is the task's.
struct UserQuestions {
  Questions* questions = nullptr;
  const base::Context* ctx = nullptr;
  Asker asker;
};

class Turn final : public domain::acp::Handler {
 public:
  Turn(const std::map<std::string, plugin::sdk::tools::ToolInfo>& listed, plugin::sdk::contracts::acp::Emit send,
       UserQuestions user = {})
      : listed_(listed), send_(std::move(send)), user_(user) {}

  base::Result<void> HandleUpdate(const domain::acp::Update& update) override;
  bool IsAllowed(std::string_view tool) const override;
  // Sends the question as a frame and waits for the user's choice; none
  // without a user to ask, when the task ends first or the frame fails.
  std::optional<std::string> AskUser(const domain::acp::PermissionQuestion& question) override;

 private:
  struct ShownCall {
    std::string name, title;
    acppb::ToolKind kind = acppb::TOOL_KIND_UNSPECIFIED;
    bool is_finished = false;
  };
  struct ToolChange {
    std::string title;
    acppb::ToolKind kind = acppb::TOOL_KIND_UNSPECIFIED;
    acppb::ToolCallStatus status = acppb::TOOL_CALL_STATUS_UNSPECIFIED;
    std::vector<std::string> content;
    std::vector<acppb::ToolCallLocation> locations;
    std::vector<acppb::Diff> diffs;
  };

  void EndMessage();
  base::Result<void> SendFrame(const acppb::TaskFrame& frame);
  base::Result<void> SendChunk(const domain::acp::Chunk& chunk);
  base::Result<void> SendThought(const domain::acp::Chunk& chunk);
  base::Result<void> SendPlan(const domain::acp::Plan& plan);
  base::Result<void> SendTool(const domain::acp::ToolUpdate& update);
  base::Result<void> SendToolStart(ShownCall& call, const domain::acp::ToolUpdate& update, const ToolChange& change);
  base::Result<void> SendToolUpdate(ShownCall& call, const domain::acp::ToolUpdate& update, const ToolChange& change);

  const std::map<std::string, plugin::sdk::tools::ToolInfo>& listed_;
  plugin::sdk::contracts::acp::Emit send_;
  UserQuestions user_;
  std::map<std::string, ShownCall> calls_;
  int message_ = 1;
  bool is_after_chunk_ = false;
};

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
