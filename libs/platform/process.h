// Child processes on Linux: posix_spawn into a process group of their own,
// pipes for standard input and output, and a pidfd taken at once so that
// signals and waits always reach this child, never a process that reused its
// id. The group is killed when the child ends, so helpers the child started
// in its group go with it. Helpers that left the group (setsid) are ended
// too: this process is a child subreaper, so orphaned descendants come to
// it, and a child spawned with a lineage mark has every process below it and
// every orphan carrying the mark in its environment ended with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "platform/rooted.h"

namespace quorl::platform {

// "process already finished": a signal or kill after the child was reaped.
const base::Error& ErrProcessDone();

struct ExitStatus {
  int code = 0;    // the exit code, when exited normally
  int signal = 0;  // the terminating signal, 0 when it exited normally
};

class Process {
 public:
  // lineage: the "NAME=value" entry of the child's environment that marks
  // its descendants; empty for none.
  Process(pid_t pid, int pidfd, std::string lineage = "") : pid_(pid), pidfd_(pidfd), lineage_(std::move(lineage)) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  // Sends sig to the child and to its process group while the child is not
  // reaped; ErrProcessDone() after. SIGKILL also ends every descendant.
  base::Result<void> Signal(int sig);
  base::Result<void> Kill();
  // Waits until the child ends, then kills what is left of its group and of
  // its descendants and reaps it. Any number of threads may wait; all see the same status. Fails
  // with the context's error when it ends first (the child keeps running).
  base::Result<ExitStatus> Wait(const base::Context& ctx);
  // Whether the child has been reaped.
  bool Reaped() const;

 private:
  base::Result<ExitStatus> ReapLocked();
  // exited: the child has ended and is not reaped yet (a zombie), so what
  // it left has come to us and nothing needs looking for when none has.
  void EndDescendants(bool exited);

  const pid_t pid_;
  const int pidfd_;
  const std::string lineage_;
  mutable std::mutex mu_;
  std::optional<ExitStatus> status_;
};

struct SpawnOptions {
  std::string program;            // run as given: no search of PATH
  std::vector<std::string> args;  // after argv[0], which is the program
  std::vector<std::string> env;   // "NAME=value"; of two equal names the later wins
  std::string dir;                // the working folder; empty keeps ours
  // An entry of env that marks the child's descendants (Process above).
  std::string lineage;
  bool capture_stderr = false;    // a pipe for standard error instead of /dev/null
};

struct Spawned {
  std::shared_ptr<Process> process;
  File stdin_writer;   // the child's standard input
  File stdout_reader;  // the child's standard output
  File stderr_reader;  // the child's standard error, when captured
};

// Starts the child: standard input and output are pipes (close-on-exec on our
// side), standard error is /dev/null unless captured, no other descriptor is inherited,
// signals are at their defaults and unblocked, and the child leads a new
// process group. SIGPIPE is ignored in this process from the first call on,
// so writing to a child that has gone fails instead of killing us, and the
// process becomes a child subreaper, so that orphans below a child come to
// us rather than to init.
base::Result<Spawned> Spawn(const SpawnOptions& options);

// A small file of /proc read with plain system calls; "" when it cannot be
// opened or read. A process that ends between the open and the read makes
// the read fail with ESRCH, which a stream buffer would throw.
std::string ReadProcFile(const std::string& path);

// The environment with equal names folded, the later entry winning at the
// place of the first; entries without "=" dropped.
std::vector<std::string> FoldEnvironment(const std::vector<std::string>& env);

// Caps the process's CPU time (RLIMIT_CPU, soft and hard); 0 leaves it.
base::Result<void> SetCPULimit(pid_t pid, uint64_t seconds);

// The process's scheduling priority (setpriority/getpriority).
base::Result<void> SetNice(pid_t pid, int nice);
base::Result<int> GetNice(pid_t pid);

}  // namespace quorl::platform
