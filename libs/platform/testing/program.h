// A plugin program started as the host starts it: its own process with the
// environment given, the token line on standard input, and the ready line
// read back for the port. Stop ends it as the host's shutdown does (end of
// standard input) and gives its exit status and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "platform/process.h"

namespace quorl::platform::testing {

class Program {
 public:
  // env is the whole environment of the child.
  Program(std::string program, std::vector<std::string> env) {
    platform::SpawnOptions options;
    options.program = std::move(program);
    options.args = {"--port=0"};
    options.env = std::move(env);
    options.capture_stderr = true;
    auto started = platform::Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned_ = std::move(*started);
  }
  ~Program() {
    if (spawned_.process && !spawned_.process->Reaped()) {
      (void)spawned_.process->Kill();
      (void)spawned_.process->Wait(base::Context::Background());
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Gives the token and reads the ready line.
  bool Start(const std::string& token) {
    if (!spawned_.process) return false;
    if (!spawned_.stdin_writer.WriteAll(token + "\n")) return false;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned_.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    const size_t at = line.find("port=");
    if (at == std::string::npos) return false;
    port_ = std::stoi(line.substr(at + 5));
    return true;
  }

  struct Ended {
    int code = -1;
    std::string stderr_text;
  };
  // Closes standard input, waits for the process and reads what it printed.
  Ended Stop() {
    Ended ended;
    if (!spawned_.process) return ended;
    (void)spawned_.stdin_writer.Close();
    ended.stderr_text = spawned_.stderr_reader.ReadAll().value_or("");
    auto status = spawned_.process->Wait(base::Context::Background());
    if (status) ended.code = status->code;
    return ended;
  }

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  platform::Spawned spawned_;
  int port_ = 0;
};

}  // namespace quorl::platform::testing
