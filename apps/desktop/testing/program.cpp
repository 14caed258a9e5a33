#include "desktop/testing/program.h"

#include <thread>

#include "base/context.h"
#include "platform/process.h"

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
  QUORL_ASSIGN_OR_RETURN(auto status, spawned.process->Wait(base::Context::Background()));
  QUORL_RETURN_IF_ERROR(out);
  QUORL_RETURN_IF_ERROR(err);
  return ProgramRun{.code = status.signal == 0 ? status.code : -1, .out = std::move(*out), .err = std::move(*err)};
}

}  // namespace quorl::desktop::testing
