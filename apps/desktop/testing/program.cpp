/*
 * Runs child programs and catches their two output pipes, either to the end in one call or in the
 * background while a test looks on. Each pipe gets a reader of its own, and a child's input is
 * closed right after the start, so a child that reads it sees the end at once. StartedProgram's
 * threads append to strings under one mutex, and its Wait joins them before it copies the strings.
 * In both forms an end by signal is reported as code -1.
 */
#include "desktop/testing/program.h"

#include <cstdlib>

#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "base/context.h"

namespace quorl::desktop::testing {

base::Result<ProgramRun> RunProgram(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env, const std::string& dir) {
  QUORL_ASSIGN_OR_RETURN(auto spawned, platform::Spawn({.program = program,
                                                        .args = args,
                                                        .env = env,
                                                        .dir = dir,
                                                        .capture_stderr = true}));
  QUORL_RETURN_IF_ERROR(spawned.stdin_writer.Close());
  // Both pipes are read at once, so a child that fills one is never stuck.
  base::Result<std::string> err;
  std::thread errors([&] { err = spawned.stderr_reader.ReadAll(); });
  auto out = spawned.stdout_reader.ReadAll();
  errors.join();
  // Waiting comes after both pipes are drained, and the read results are checked only after that,
  // so the child is reaped even when a read failed.
  QUORL_ASSIGN_OR_RETURN(auto status, spawned.process->Wait(base::Context::Background()));
  QUORL_RETURN_IF_ERROR(out);
  QUORL_RETURN_IF_ERROR(err);
  return ProgramRun{.code = status.signal == 0 ? status.code : -1, .out = std::move(*out), .err = std::move(*err)};
}

bool Ended(pid_t pid) {
  const std::string text = ::quorl::platform::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (text.empty()) return true;
  // The name in parentheses may itself hold a ')', so the last one is looked for: in "42 (a) b) Z
  // 1" it is at 8 and the state letter at 10. Z is a zombie, exited but not yet reaped.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

StartedProgram::StartedProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  auto spawned = platform::Spawn({.program = program, .args = args, .env = env, .capture_stderr = true});
  if (!spawned) {
    started_ = std::unexpected(spawned.error());
    return;
  }
  spawned_ = std::move(*spawned);
  started_ = spawned_->stdin_writer.Close();
  // The lock is taken for the append alone, not for the blocking read, so Out and Err can answer
  // while the child is silent.
  const auto gather = [this](platform::File& from, std::string& into) {
    char buffer[4096];
    for (;;) {
      auto n = from.Read(buffer, sizeof buffer);
      if (!n || *n == 0) return;
      std::lock_guard lock(mu_);
      into.append(buffer, *n);
    }
  };
  out_reader_ = std::thread([this, gather] { gather(spawned_->stdout_reader, out_); });
  err_reader_ = std::thread([this, gather] { gather(spawned_->stderr_reader, err_); });
}

StartedProgram::~StartedProgram() {
  if (spawned_) {
    (void)spawned_->process->Kill();
    (void)spawned_->process->Wait(base::Context::Background());
  }
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

pid_t StartedProgram::Pid() const { return spawned_ ? spawned_->process->Pid() : -1; }

std::string StartedProgram::Out() {
  std::lock_guard lock(mu_);
  return out_;
}

std::string StartedProgram::Err() {
  std::lock_guard lock(mu_);
  return err_;
}

bool StartedProgram::Exited() const {
  if (!spawned_) return true;
  // Reaped is asked first, as the pid of a reaped child may since belong to another process.
  return spawned_->process->Reaped() || Ended(Pid());
}

ProgramRun StartedProgram::Wait() {
  ProgramRun run;
  if (!spawned_) return run;
  auto status = spawned_->process->Wait(base::Context::Background());
  // The readers are joined before mu_ is taken: they need it for their last appends, and joining
  // them while holding it could deadlock.
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  if (status) run.code = status->signal == 0 ? status->code : -1;
  std::lock_guard lock(mu_);
  run.out = out_;
  run.err = err_;
  // A run ended by a signal says which, where its own words say nothing.
  if (status && status->signal != 0) run.err += "\n(ended by signal " + std::to_string(status->signal) + ")";
  return run;
}

std::vector<std::string> PassedEnvironment(std::initializer_list<const char*> names) {
  std::vector<std::string> env;
  auto pass = [&env](const char* name) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  };
  for (const char* name : names) pass(name);
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) pass(name);
  return env;
}

}  // namespace quorl::desktop::testing
