// The standard output of a shell command, for tests that check a file with
// a tool of the system (jq, sha256sum) rather than with the code under test.
#pragma once

#include <cstdio>
#include <string>

namespace quorl::base::testing {

// "" when the shell cannot be started.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

}  // namespace quorl::base::testing
