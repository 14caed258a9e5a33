// Runs a program to its end for a test, with its output and errors caught.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/process.h"

namespace quorl::desktop::testing {

struct ProgramRun {
  int code = -1;    // the exit status; -1 when a signal ended it
  std::string out;  // standard output
  std::string err;  // standard error
};

// Starts program with args and exactly env (nothing else is inherited) in
// dir (empty: ours), standard input closed, and waits for it.
base::Result<ProgramRun> RunProgram(const std::string& program, const std::vector<std::string>& args,
                                    const std::vector<std::string>& env, const std::string& dir = "");

// The process is gone, or has exited and waits to be reaped.
bool Ended(pid_t pid);

// "NAME=value" of each of names this process has, and of the sanitizers'
// options, so that a sanitized build's children read the run's suppressions.
std::vector<std::string> PassedEnvironment(std::initializer_list<const char*> names);

// A program the test looks at while it runs: started like RunProgram, its
// output and errors gathered as they come. Ending the object kills what is
// still running.
//
//   StartedProgram app(QUORL_PROGRAM, {}, env);
//   ASSERT_TRUE(app.Started()) << app.Started().error().Message();
//   ::kill(app.Pid(), SIGINT);
//   EXPECT_EQ(app.Wait().code, 0);
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env);
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  const base::Result<void>& Started() const { return started_; }
  pid_t Pid() const;
  // Everything written so far.
  std::string Out();
  std::string Err();
  // True once the program has exited (not yet reaped, so the children it
  // had are still its own to list).
  bool Exited() const;
  // Waits for the end: the status, all of the output and errors.
  ProgramRun Wait();

 private:
  base::Result<void> started_;
  std::optional<platform::Spawned> spawned_;
  std::mutex mu_;
  std::string out_;
  std::string err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace quorl::desktop::testing
