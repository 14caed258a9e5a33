// Outside agent programs run as children: standard input fed from a text,
// standard output read by the caller, the last bytes of standard error kept
// for messages, and the whole process tree killed when the run's context
// ends. Waiting always ends: once the context has ended or the program has
// exited, the pipes are given up after the wait delay.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace quorl::plugin::agents::process {

// Tails of standard error: an ACP agent's and a command's.
inline constexpr size_t kAgentTail = 8192;
inline constexpr size_t kCommandTail = 65536;
// How long waiting goes on for the pipes once the run has ended.
inline constexpr std::chrono::seconds kWaitDelay{2};
// How long WaitForExit lets a child end by itself before stopping it.
inline constexpr std::chrono::seconds kExitGrace{1};

// Keeps only the last bytes written to it; safe from any thread.
class TailBuffer {
 public:
  explicit TailBuffer(size_t limit) : limit_(limit) {}
  void Write(std::string_view bytes);
  std::string String() const;

 private:
  const size_t limit_;
  mutable std::mutex mu_;
  std::string data_;
};

// A program that ended with a failure status or by a signal: "exit status 1",
// "signal: killed".
class ExitError : public base::ErrorNode {
 public:
  ExitError(int code, int signal) : Code(code), Signal(signal) {}
  std::string Message() const override;
  int Code;
  int Signal;
};

struct Command {
  std::string program;            // a path, never searched for
  std::vector<std::string> args;  // after the program
  std::string dir;                // working folder; empty keeps ours
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  std::string input;              // standard input, then its end
  bool keep_input_open = false;   // a pipe the caller writes with Send instead
  size_t tail = kCommandTail;     // bytes of standard error kept
  bool keep_stderr = true;        // false: standard error goes nowhere
  std::chrono::nanoseconds wait_delay = kWaitDelay;
};

class Child {
 public:
  virtual ~Child() = default;
  // Standard output; reads end (0) once the output closes or is given up.
  virtual base::Reader& Output() = 0;
  // Gives up reading standard output: a read under way returns 0.
  virtual void CloseOutput() = 0;
  // Writes to standard input (keep_input_open only); one write per call.
  virtual base::Result<void> Send(std::string_view bytes) = 0;
  virtual base::Result<void> CloseInput() = 0;
  // The kept tail of standard error.
  virtual std::string Stderr() const = 0;
  // Waits, at most max, until standard error has been read to its end, so
  // that Stderr holds all of it.
  virtual void AwaitStderr(std::chrono::nanoseconds max) = 0;
  // Waits for the end of the program: none for a clean exit, ExitError for
  // a failure status. Any number of calls see the same answer.
  virtual base::Result<void> Wait() = 0;
  // Kills the program with its whole tree (as the context's end does).
  virtual base::Result<void> Kill() = 0;
  virtual int Pid() const = 0;
};

// Starts the program; its tree is killed when ctx ends. Start failures are
// the platform's pipe and spawn errors.
base::Result<std::unique_ptr<Child>> Start(const base::Context& ctx, Command command);

// Waits for the child, stopping it (stop, usually the cancel of its
// context) when it has not ended within grace; the wait's error.
base::Result<void> WaitForExit(Child& child, const std::function<void()>& stop,
                               std::chrono::nanoseconds grace = kExitGrace);

// Whether err only says that the process has ended or was stopped: none, an
// exit status, a context's end, a process already finished, "no such process".
bool IsStopped(const base::Error& err);

}  // namespace quorl::plugin::agents::process
