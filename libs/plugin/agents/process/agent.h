// A long-lived agent that speaks one JSON-RPC message a line over its
// standard input and output, run in a session folder of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "plugin/agents/process/lines.h"
#include "plugin/agents/process/process.h"

namespace quorl::plugin::agents::process {

// The most bytes one message line takes with its "\n".
inline constexpr size_t kAgentLineLimit = kOutputLineLimit;

struct AgentOptions {
  std::vector<std::string> env;   // the child environment
  std::string temp_root;          // where session folders go; empty: the system's
  std::chrono::nanoseconds grace = kExitGrace;
};

class Agent {
 public:
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // The message and one "\n" in a single write.
  base::Result<void> Send(std::string_view message);
  // The next line, valid until the next Receive; ErrEndOfOutput at the end
  // (by then Stderr holds what the agent wrote there before it ended),
  // and a line over kAgentLineLimit fails this and every later call.
  base::Result<std::string_view> Receive();
  std::string Stderr() const;
  const std::string& Dir() const { return dir_; }
  // Once: closes the input, gives the agent its grace to end and then kills
  // its tree, removes the session folder; the errors that are not only the
  // agent's end, joined.
  base::Result<void> Close();

 private:
  friend base::Result<std::unique_ptr<Agent>> Launch(const base::Context&, std::string_view,
                                                     const std::vector<std::string>&, AgentOptions);
  Agent() = default;

  std::unique_ptr<Child> child_;
  std::unique_ptr<LineReader> lines_;
  base::Context ctx_ = base::Context::Background();  // the child's own; its cancel is stop_
  base::CancelFunc stop_;
  std::string dir_;
  std::string program_;
  std::chrono::nanoseconds grace_ = kExitGrace;
  bool closed_ = false;
};

// "the output of the agent ended".
const base::Error& ErrEndOfOutput();

// Starts the agent named program (for messages) from command (its path
// first). Errors: "no command starts %s", "create the session folder: %w",
// "start %s: %w"; after a failure nothing of it is left.
base::Result<std::unique_ptr<Agent>> Launch(const base::Context& ctx, std::string_view program,
                                            const std::vector<std::string>& command, AgentOptions options);

// A new folder "<prefix><random>" with mode 0700 in root (the system's
// temporary folder when empty).
base::Result<std::string> MakeTempDir(std::string_view root, std::string_view prefix);
// The system's temporary folder: $TMPDIR, else /tmp.
std::string TempRoot();
// A new folder from a name pattern with one "*" for the random part (which
// goes last: the text before "*" is the prefix), as MakeTempDir.
base::Result<std::string> MakeTempDirFrom(std::string_view root, std::string_view pattern);
// The folder with all it holds; one already gone is no error. Errors:
// "remove %s: %s".
base::Result<void> RemoveTree(std::string_view dir);

}  // namespace quorl::plugin::agents::process
