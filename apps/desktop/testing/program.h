// Runs a program to its end for a test, with its output and errors caught.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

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

}  // namespace quorl::desktop::testing
