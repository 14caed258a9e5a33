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

}  // namespace quorl::plugin::sdk::contracts::acp
