// The agent-task contract: a provider's Runner served as the connection
// operation "acp.task". The request is a quorl.acp TaskRequest, every
// streamed update one TaskFrame data frame, the end a TaskDone.
//
// The emit function a runner gets keeps the contract's order: an update
// without a variant, a second announcement of a tool call id, news about a
// call never announced, and anything after the task returned are refused;
// news about a call that already completed or failed is dropped.
#pragma once

#include <functional>
#include <memory>

#include "acp/acp.pb.h"
#include "base/context.h"
#include "base/result.h"
#include "plugin/sdk/connection/connection.h"
#include "plugin/sdk/connection/provider.h"

namespace quorl::plugin::sdk::contracts::acp {

namespace pb = ::quorl::acp;

inline constexpr char kTask[] = "acp.task";
inline constexpr char kPermission[] = "acp.permission";

using Emit = std::function<base::Result<void>(const pb::TaskFrame&)>;

class Runner {
 public:
  virtual ~Runner() = default;
  // Streams frames through emit while the agent works; the TaskDone when it
  // stops by itself, the context's error when the call was cancelled, or a
  // connection failure (try-next or stop). A runner stops when emit fails
  // and returns that error.
  virtual base::Result<pb::TaskDone> RunTask(const base::Context& ctx, const connection::Call& call,
                                             const pb::TaskRequest& request, const Emit& emit) = 0;
};

// The table with "acp.task" put in (replacing one of that name). The runner
// is shared by every copy of the operation the server makes.
connection::Provider Provide(connection::Provider table, std::shared_ptr<Runner> runner);

// The user's answers to the permission questions of running tasks.
class Answers {
 public:
  virtual ~Answers() = default;
  // Hands the choice to the task waiting for that question; false when none
  // waits (it ended, or the question was answered already), and when the
  // answer's call does not come from the task's caller through the task's
  // connection: a question is its task's, whoever else learns its id.
  virtual bool Answer(const connection::Call& call, const pb::PermissionAnswer& answer) = 0;
};

// The table with "acp.permission" put in: the payload a PermissionAnswer,
// the answer a PermissionAnswered.
connection::Provider ProvideAnswers(connection::Provider table, std::shared_ptr<Answers> answers);

}  // namespace quorl::plugin::sdk::contracts::acp
