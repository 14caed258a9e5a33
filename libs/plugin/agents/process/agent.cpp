/*
 * Runs an agent program in a temporary folder of its own and exchanges single lines with it.
 * Launch makes the folder, derives a cancellable context, starts the child and puts a LineReader
 * on its output; Send and Receive then work on that pair. Close undoes all of this in a fixed
 * order and also serves the destructor and a failed start.
 */
#include "plugin/agents/process/agent.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "platform/syserror.h"

namespace quorl::plugin::agents::process {

QUORL_DEFINE_ERROR(ErrEndOfOutput, kUnavailable, "the output of the agent ended")

std::string TempRoot() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the folders would land directly under "/".
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

base::Result<std::string> MakeTempDir(std::string_view root, std::string_view prefix) {
  // mkdtemp needs the six X at the very end and overwrites them in place, so pattern holds the
  // real path afterwards. With TMPDIR unset, an empty root and the prefix "run-" give
  // "/tmp/run-XXXXXX".
  std::string pattern = std::string(root.empty() ? TempRoot() : std::string(root)) + "/" + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return base::Fail(platform::MakeSysError("mkdtemp", pattern, errno));
  return pattern;  // mkdtemp makes it 0700
}

base::Result<std::string> MakeTempDirFrom(std::string_view root, std::string_view pattern) {
  // "run-*.d" gives the prefix "run-" and loses ".d". Without a "*", find returns npos and the
  // whole pattern is the prefix.
  return MakeTempDir(root, pattern.substr(0, pattern.find('*')));
}

base::Result<void> RemoveTree(std::string_view dir) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(dir), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Fail(base::Errorf("remove %s: %s", std::string(dir), ec.message()));
  }
  return base::Ok();
}

Agent::~Agent() { (void)Close(); }

base::Result<void> Agent::Send(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 1);
  line.append(message);
  line.push_back('\n');
  return child_->Send(line);
}

base::Result<std::string_view> Agent::Receive() {
  QUORL_ASSIGN_OR_RETURN(auto line, lines_->Next());
  if (!line) {
    // An agent that ended its output has usually said why on standard
    // error: its tail is complete before the end is reported.
    child_->AwaitStderr(kWaitDelay);
    return base::Fail(ErrEndOfOutput());
  }
  return *line;
}

std::string Agent::Stderr() const { return child_ ? child_->Stderr() : std::string(); }

base::Result<void> Agent::Close() {
  if (closed_) return base::Ok();
  // Set before any step can fail, so a second call, such as the destructor's after an explicit
  // Close, does nothing and reports no error again.
  closed_ = true;
  std::vector<base::Error> errs;
  if (child_) {
    // The end of its input is the agent's cue to finish; stop_ cancels its context only if the
    // grace runs out.
    if (auto closed = child_->CloseInput(); !closed) errs.push_back(closed.error());
    auto waited = WaitForExit(*child_, stop_, grace_);
    if (!waited && !IsStopped(waited.error())) errs.push_back(waited.error());
  }
  if (stop_) stop_();
  // The reader holds a reference to the child's output, so it goes first. The folder goes last,
  // after the child's destructor has killed what was still running.
  lines_.reset();
  child_.reset();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    if (ec) errs.push_back(base::Errorf("remove the session folder: %s", ec.message()));
  }
  base::Error joined = base::Join(std::move(errs));
  if (joined) return base::Fail(joined);
  return base::Ok();
}

base::Result<std::unique_ptr<Agent>> Launch(const base::Context& ctx, std::string_view program,
                                            const std::vector<std::string>& command, AgentOptions options) {
  if (command.empty()) return base::Fail(base::Errorf("no command starts %s", program));
  auto dir = MakeTempDir(options.temp_root, "quorl-acp-");
  if (!dir) return base::Fail(base::Errorf("create the session folder: %w", dir.error()));
  // From here on the agent owns the folder, so a failed start can clean up through Close.
  std::unique_ptr<Agent> agent(new Agent());
  agent->dir_ = *dir;
  agent->program_ = std::string(program);
  agent->grace_ = options.grace;
  auto [own, stop] = base::WithCancel(ctx);
  agent->ctx_ = own;
  agent->stop_ = stop;
  Command cmd;
  cmd.program = command.front();
  cmd.args.assign(command.begin() + 1, command.end());
  cmd.dir = *dir;
  cmd.env = std::move(options.env);
  cmd.keep_input_open = true;
  cmd.tail = kAgentTail;
  auto child = Start(own, std::move(cmd));
  if (!child) {
    base::Error err = base::Errorf("start %s: %w", program, child.error());
    // There is no child yet, so Close only cancels the context and removes the folder; its failure
    // is joined to the start error.
    auto closed = agent->Close();
    return base::Fail(base::Join({err, closed ? base::Error() : closed.error()}));
  }
  agent->child_ = std::move(*child);
  agent->lines_ = std::make_unique<LineReader>(agent->child_->Output(), kAgentLineLimit);
  return agent;
}

}  // namespace quorl::plugin::agents::process
