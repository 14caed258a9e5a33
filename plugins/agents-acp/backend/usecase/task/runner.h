// The ACP adapter's agent tasks: for each task it resolves the agent program
// of the connection, reuses or opens the agent session of the task's
// conversation, lends the host's tools to the agent through an MCP endpoint
// of the conversation's own, runs the task as one prompt turn whose updates
// become task frames, and maps every failure to the connection failures
// that tell the host whether to try its next connection.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "agents-acp/backend/domain/acp/session.h"
#include "agents-acp/backend/domain/agents/agents.h"
#include "agents-acp/backend/domain/settings/settings.h"
#include "agents-acp/backend/usecase/task/pool.h"
#include "agents-acp/backend/usecase/task/turn.h"
#include "base/clock.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/contracts/acp/acp.h"
#include "plugin/sdk/mcpendpoint/mcpendpoint.h"
#include "plugin/sdk/tools/tools.h"

namespace quorl::plugins::agents_acp::backend::usecase::task {

namespace connection = plugin::sdk::connection;
namespace acppb = ::quorl::acp;

inline constexpr std::chrono::seconds kListLimit{10};

// Lent by reference; all but Tools and LookPath are required.
struct Dependencies {
  domain::acp::Launcher* Launcher = nullptr;
  domain::agents::LookPath LookPath;              // none: no program is found
  plugin::sdk::tools::Client* Tools = nullptr;    // none: no host tool is lent
  plugin::sdk::mcpendpoint::ToolServer* ToolServer = nullptr;
  base::Clock* Clock = nullptr;
  const domain::settings::Settings* Settings = nullptr;
};

class Runner final : public plugin::sdk::contracts::acp::Runner {
 public:
  // "task: a launcher, a tool server, a clock and the settings are required".
  static base::Result<std::unique_ptr<Runner>> New(Dependencies deps);
  ~Runner() override;

  base::Result<acppb::TaskDone> RunTask(const base::Context& ctx, const connection::Call& call,
                                        const acppb::TaskRequest& request,
                                        const plugin::sdk::contracts::acp::Emit& emit) override;
  // The sweep of idle conversations, every minute from the wiring.
  base::Result<void> CloseIdle(const base::Context& ctx);
  // When the plugin stops: idle conversations close gracefully, busy ones
  // hard; later tasks of a conversation fail as stopping.
  base::Result<void> Close(const base::Context& ctx);

  const Pool& GetPool() const { return pool_; }
  // The permission questions of the tasks that put them to the user.
  std::shared_ptr<Questions> GetQuestions() const { return questions_; }

 private:
  explicit Runner(Dependencies deps) : Runner(std::move(deps), base::WithCancel(base::Context::Background())) {}
  Runner(Dependencies deps, std::pair<base::Context, base::CancelFunc> closing)
      : deps_(std::move(deps)), pool_(*deps_.Clock), closing_(closing.first), fire_closing_(closing.second) {}
  // The stop signal of the tasks under way now.
  base::Context Closing() const;
  base::Result<void> Open(const base::Context& ctx, const std::shared_ptr<Conversation>& conversation,
                          const domain::agents::Agent& agent);
  plugin::sdk::mcpendpoint::Invoke InvokeWith(std::shared_ptr<Conversation> conversation);
  // The turn's result, and whether the conversation must be dropped.
  std::pair<base::Result<acppb::TaskDone>, bool> RunTurn(const base::Context& ctx, Conversation& conversation,
                                                         const connection::Call& call,
                                                         const acppb::TaskRequest& request,
                                                         const plugin::sdk::contracts::acp::Emit& emit);

  Dependencies deps_;
  Pool pool_;
  // Shared with the operation that takes the answers.
  std::shared_ptr<Questions> questions_ = std::make_shared<Questions>();
  // Ended by Close, then made anew: the tasks under way then end with it,
  // agents still starting included, which no conversation holds yet; later
  // tasks are the pool's to refuse or not.
  mutable std::mutex closing_mu_;
  base::Context closing_;
  base::CancelFunc fire_closing_;
};

// The conversation key: conversation, NUL, connection, NUL, the agent's key;
// empty without a conversation.
std::string ConversationKey(std::string_view conversation, std::string_view connection_id,
                            const domain::agents::Agent& agent);
// The prompt texts of a turn: the instructions only in a conversation's
// first turn, each context note, the request's prompt.
std::vector<std::string> WritePrompt(const acppb::TaskRequest& request, std::string_view instructions, bool first);
// Every distinct instruction of the tools, in order, joined by spaces.
std::string WriteInstructions(const std::vector<plugin::sdk::tools::ToolInfo>& tools);
acppb::StopReason WriteStopReason(const domain::acp::StopReason& reason);

}  // namespace quorl::plugins::agents_acp::backend::usecase::task
