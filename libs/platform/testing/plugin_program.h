// A plugin program run the way the host runs it, for the tests of plugin
// programs: the one argument "--port=0", the environment given (a plugin's
// children's, say, and the test's entries), the token as the first line of
// its standard input, and the port read from its ready line. Ending its
// standard input is the host's way of stopping it.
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
  // The environment is base followed by extra.
  PluginProgram(std::string path, std::vector<std::string> base, std::vector<std::string> extra) {
    SpawnOptions options;
    options.program = std::move(path);
    options.args = {"--port=0"};
    options.env = std::move(base);
    for (auto& entry : extra) options.env.push_back(std::move(entry));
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
    const size_t at = line.find("port=");
    if (at == std::string::npos) return false;
    port = std::stoi(line.substr(at + 5));
    return true;
  }
  // Stops it the host's way, expects a clean exit, and answers what it wrote
  // to standard error.
  std::string Stop() {
    EXPECT_TRUE(spawned.stdin_writer.Close());
    auto status = spawned.process->Wait(base::Context::Background());
    EXPECT_TRUE(status && status->code == 0 && status->signal == 0);
    return spawned.stderr_reader.ReadAll().value_or("?");
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port); }

  Spawned spawned;
  int port = 0;
};

}  // namespace quorl::platform::testing
