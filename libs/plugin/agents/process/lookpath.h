// The search of the program path for a program by name.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quorl::plugin::agents::process {

// name's path: a name with a "/" is taken as it stands when it is the full
// path of an executable file; a bare name is searched in the absolute folders
// of path_variable (a PATH value) in order, so nothing is found through the
// working folder. Fails when nothing is found.
base::Result<std::string> LookPathIn(std::string_view name, std::string_view path_variable);
// The same over this process's $PATH.
base::Result<std::string> LookPath(std::string_view name);

}  // namespace quorl::plugin::agents::process
