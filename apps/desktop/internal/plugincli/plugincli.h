// The plugin developer command, `quorl plugin ...`: it will check a plugin
// folder and pack it for distribution. Until it does, it says so and names
// what it was given, and ends like a command given wrong arguments.
#pragma once

#include <ostream>
#include <span>
#include <string>

namespace quorl::desktop::internal::plugincli {

// Runs the command with the arguments after "plugin"; returns the exit status.
int Run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace quorl::desktop::internal::plugincli
