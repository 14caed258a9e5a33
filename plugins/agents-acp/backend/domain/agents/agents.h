// The ACP agent programs this adapter knows, with the arguments that start
// each in protocol mode, and the command of a connection's program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorl::plugins::agents_acp::backend::domain::agents {

// A resolved agent: the connection type and the command (path, arguments).
struct Agent {
  std::string Type;
  std::vector<std::string> Command;
  // Type, NUL, the command's elements joined by NUL: the identity of the
  // agent for kept conversations and listings.
  std::string GetKey() const;
};

struct Known {
  std::string Name;     // shown to the user
  std::string Program;  // the executable's name
  std::vector<std::string> Arguments;
};

// Finds a program by name on the search path: its path, or an error.
using LookPath = std::function<base::Result<std::string>(std::string_view name)>;

// The 33 known agents, freshly built, in table order.
std::vector<Known> ListKnown();

// The arguments of the first row whose program is the base name of program
// without its extension, letter case counting; none otherwise.
std::vector<std::string> GetArguments(std::string_view program);

// The command of a connection's program text (a bare name or a path): the
// path found, then the arguments of the text as given. Errors: "the
// connection names no program" (ErrNoProgram), "the program of the
// connection is not on the machine"; the Agent then holds only the type.
base::Result<Agent> Find(std::string_view type, std::string_view program, const LookPath& look_path);

const base::Error& ErrNoProgram();
const base::Error& ErrProgramMissing();

}  // namespace quorl::plugins::agents_acp::backend::domain::agents
