// The command bridge: carries one checked command call into the plugin that
// declares it, holding the plugin active under a lease for the call's length,
// and turns the plugin's answer into a result or an error callers can tell
// apart. It sets no time limit: the caller's context ends the call.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "core/kernel/domain/plugin/command.h"
#include "core/kernel/internal/adapter/plugin/bridge/lease.h"
#include "core/kernel/port/command/command.h"

namespace quorl::core::kernel::internal::adapter::plugin::commands {

using domain::plugin::CommandCall;
using domain::plugin::CommandResult;

// "the plugin runs no command of that id"
const base::Error& ErrPluginRunsNoCommand();
// "the plugin does not take those arguments"
const base::Error& ErrPluginRefusedArguments();

class Commands final : public port::command::PluginCommandRuns {
 public:
  explicit Commands(bridge::Activator* host) : host_(host) {}

  // Errors: unavailability (matches ErrUnavailable), the plugin's refusals,
  // CommandFailedError with the plugin's own words, or the context's error.
  base::Result<CommandResult> RunCommand(const base::Context& ctx, const CommandCall& call) const override;

 private:
  bridge::Activator* host_;
};

}  // namespace quorl::core::kernel::internal::adapter::plugin::commands
