// A plugin program run the way the host runs it, for the tests of plugin
// programs: its own process with the one argument "--port=0" and the
// environment given (a plugin's children's and the test's entries, say), the
// token as the first line of its standard input, and the port read from its
// ready line. Stop ends it as the host's shutdown does (the end of its
// standard input) and gives its exit status and standard error.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "platform/process.h"

namespace quorl::platform::testing {

class PluginProgram {
 public:
  // env is the whole environment of the child.
  PluginProgram(std::string path, std::vector<std::string> env) {
    SpawnOptions options;
    options.program = std::move(path);
    options.args = {"--port=0"};
    options.env = std::move(env);
    options.capture_stderr = true;
    auto started = Spawn(options);
    EXPECT_TRUE(started) << started.error().Message();
    if (started) spawned = std::move(*started);
  }
  ~PluginProgram() {
    if (spawned.process && !spawned.process->Reaped()) {
      (void)spawned.process->Kill();
      (void)spawned.process->Wait(base::Context::Background());
    }
  }
  // The environment is base followed by extra.
  PluginProgram(std::string path, std::vector<std::string> base, std::vector<std::string> extra)
      : PluginProgram(std::move(path), Joined(std::move(base), std::move(extra))) {}
  PluginProgram(const PluginProgram&) = delete;
  PluginProgram& operator=(const PluginProgram&) = delete;

  // Gives it the token and reads its ready line; false when it ended first.
  bool Start(const std::string& token) {
    if (!spawned.process || !spawned.stdin_writer.WriteAll(token + "\n")) return false;
    std::string line;
    for (char c = 0;;) {
      auto n = spawned.stdout_reader.Read(&c, 1);
      if (!n || *n == 0) return false;
      if (c == '\n') break;
      line += c;
    }
    ready_line = line;
    const size_t at = line.find("port=");
    if (at == std::string::npos) return false;
    port = std::stoi(line.substr(at + 5));
    return true;
  }

  struct Ended {
    int code = -1;
    int signal = 0;
    std::string stderr_text;
  };
  // Closes its standard input, reads what it printed and waits for it.
  Ended Stop() {
    Ended ended;
    if (!spawned.process) return ended;
    (void)spawned.stdin_writer.Close();
    ended.stderr_text = spawned.stderr_reader.ReadAll().value_or("");
    if (auto status = spawned.process->Wait(base::Context::Background())) {
      ended.code = status->code;
      ended.signal = status->signal;
    }
    return ended;
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port); }

  Spawned spawned;
  int port = 0;
  // The whole ready line, for the listeners it names beside the port.
  std::string ready_line;

 private:
  static std::vector<std::string> Joined(std::vector<std::string> base, std::vector<std::string> extra) {
    for (auto& entry : extra) base.push_back(std::move(entry));
    return base;
  }
};

}  // namespace quorl::platform::testing
