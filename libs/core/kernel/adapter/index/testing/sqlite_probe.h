// Running the independent SQLite client of the tests (sqlite_probe.c), whose
// path the test target defines as QUORL_SQLITE_PROBE.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/sqlite/vector_extension.h"

namespace quorl::core::kernel::adapter::index::testing {

struct ProbeRun {
  std::string out;  // standard output and error
  int status = -1;  // the exit status; -1 when it could not run
};

// Runs the probe on the database at path with the extra queries, which pass
// through the shell and so must hold no single quote.
inline ProbeRun RunSqliteProbe(const std::string& path, const std::vector<std::string>& queries = {}) {
  std::string command = std::string(QUORL_SQLITE_PROBE) + " '" + platform::sqlite::DefaultVectorExtensionPath() +
                        "' '" + path + "'";
  for (const std::string& q : queries) command += " '" + q + "'";
  command += " 2>&1";
  ProbeRun run;
  FILE* probe = popen(command.c_str(), "r");
  if (probe == nullptr) return run;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, probe)) run.out.append(buf, n);
  const int status = pclose(probe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace quorl::core::kernel::adapter::index::testing
